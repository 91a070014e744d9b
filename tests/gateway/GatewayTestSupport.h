#pragma once

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/String.h"
#include "gateway/Gateway.h"
#include "gateway/GatewaySettings.h"
#include "net/Socket.h"
#include "streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

// The simulators of GatewayFixture.py and a client that speaks to a gateway like the casino
// client does.
namespace gateway_test {

const uint16_t RelayPort = 18760;
const uint16_t RelayHttpPort = 18761;
const uint16_t AuthOnlyPort = 18763;
const uint16_t AuthOnlyHttpPort = 18764;
const uint16_t BusyPort = 18766;
const uint16_t WebHttpPort = 18768;
// Never listened on.
const uint16_t RefusedPort = 18789;

inline std::string MemoryLog() {
    slib::CMemoryStream stream;
    slib::SaveMemoryLog(stream);
    return std::string(stream.Memory() ? stream.Memory() : "", stream.size());
}

inline std::string SimulatorLog(const std::string& name) {
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/gateway_relay/" + name + ".log";
    for (char& c : path)
        if (c == '/')
            c = '\\';
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

inline bool WaitUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string Attribute(const std::string& xml, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return xml.substr(start, xml.find('"', start) - start);
}

inline GatewaySettings Settings(uint16_t listenPort, uint16_t serverPort) {
    GatewaySettings settings;
    settings.connectHost = "127.0.0.1";
    settings.connectPort = serverPort;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = listenPort;
    return settings;
}

// A gateway thread for the length of a test.
class RunningGateway {
public:
    explicit RunningGateway(const GatewaySettings& settings) : gateway(settings) {
        gateway.Start();
        // The listening socket exists once the log says so.
        const std::string line = "listen 127.0.0.1:" + std::to_string(settings.listenPort);
        WaitUntil([&] { return MemoryLog().find(line) != std::string::npos; }, 5000);
    }
    ~RunningGateway() { Stop(); }

    void Stop() {
        if (!gateway.IsRunning())
            return;
        gateway.Terminate();
        gateway.WaitFor(20000);
    }

    Gateway gateway;
};

// The casino client's side: XML messages that end with a zero byte.
class Client {
public:
    explicit Client(uint16_t port) {
        socket.SetHost("127.0.0.1");
        socket.SetPort(port);
        socket.Connect(3000);
    }

    void Send(const std::string& text) {
        socket.SendAll(text.c_str(), static_cast<int>(text.size()) + 1);
    }

    // The next message without its zero byte; "" when none came within ms or the gateway
    // closed the connection.
    std::string Receive(int ms = 10000) {
        std::string answer;
        char chunk[4096];
        while (answer.empty() || answer.back() != 0) {
            if (!socket.WaitReadable(ms))
                return "";
            const int count = socket.Receive(chunk, sizeof(chunk));
            if (count <= 0) {
                closed = true;
                return "";
            }
            answer.append(chunk, count);
        }
        answer.pop_back();
        return answer;
    }

    std::string Ask(const std::string& text) {
        Send(text);
        return Receive();
    }

    // Whether the gateway closed the connection within ms.
    bool ClosedByGateway(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            try {
                if (!socket.WaitReadable(100))
                    continue;
                char c;
                if (socket.Receive(&c, 1) <= 0)
                    return true;
            } catch (const slib::exception&) {
                return true;
            }
        }
        return false;
    }

    void Close() { socket.Disconnect(); }

    CSocketClient socket;
    bool closed = false;
};

} // namespace gateway_test
