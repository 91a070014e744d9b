#pragma once

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/String.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayProtocol.h"
#include "gateway/GatewaySettings.h"
#include "gateway/GatewayTrafficObserverArgs.h"
#include "net/Socket.h"
#include "streams/MemoryStream.h"
#include "support/TestLog.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

// The simulators of SimulatorFixture.py, a client that speaks to a gateway like the casino
// client does, and what the link and relay tests need around them.
namespace gateway_test {

using testing_support::Text;

using testing_support::LogHas;
using testing_support::MemoryLogText;

// Link tests.
const uint16_t PlainPort = 18720;
const uint16_t PlainHttpPort = 18721;
const uint16_t PlainControl = 18722;
const uint16_t TlsPort = 18723;
const uint16_t TlsControl = 18724;
const uint16_t SilentPort = 18725;
const uint16_t SilentControl = 18726;
const uint16_t PingErrorPort = 18728;
const uint16_t PingErrorControl = 18729;
const uint16_t ClosePort = 18731;
const uint16_t CloseControl = 18732;
const uint16_t FaultsPort = 18734;
const uint16_t SweepPort = 18737;
const uint16_t SweepControl = 18738;
// Relay tests; their gateways listen on 18770-18788 (those of GatewayGuardTest on
// 18740-18754 and 18758).
const uint16_t RelayPort = 18760;
const uint16_t RelayHttpPort = 18761;
const uint16_t AuthOnlyPort = 18763;
const uint16_t AuthOnlyHttpPort = 18764;
const uint16_t BusyPort = 18766;
const uint16_t WebHttpPort = 18768;
// Inside the reserved range, never listened on.
const uint16_t RefusedPort = 18759;

// What this process's log shows for a game session id.
inline std::string Tag(const std::string& sessionId) {
    return Text(GatewayProtocol::SessionTag(slib::string(sessionId.c_str())));
}

// A file of the simulators' working folder as this Windows program sees it.
inline std::string FixturePath(const std::string& name) {
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/gateway_simulators/" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// The traffic log of one simulator ("plain", "relay", ...).
inline std::string SimulatorLog(const std::string& name) {
    std::ifstream file(FixturePath(name + ".log"), std::ios::binary);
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

// Whether one line of the log holds every part.
inline bool HasLine(const std::string& log, std::initializer_list<std::string> parts) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// Polls the condition every 20 ms for at most ms milliseconds.
inline bool WaitUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the memory log shows the text within five seconds. A session logs what it did with
// a message after it has passed the message on, so the client may see the answer first.
inline bool LogShows(const std::string& text) {
    return WaitUntil([&] { return MemoryLogText().find(text) != std::string::npos; }, 5000);
}

// One command on a simulator's control port; returns the answer line.
inline std::string Control(uint16_t port, const std::string& command) {
    CSocketClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.Connect(3000);
    const std::string line = command + "\n";
    client.SendAll(line.data(), static_cast<int>(line.size()));
    std::string answer;
    char c = 0;
    while (answer.size() < 1000) {
        client.ReceiveAll(&c, 1);
        if (c == '\n')
            break;
        answer += c;
    }
    client.Disconnect();
    return answer;
}

// The value of attribute name in the first element that has it, or "" when absent.
inline std::string Attribute(const std::string& xml, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return xml.substr(start, xml.find('"', start) - start);
}

inline GatewayTrafficObserverArgs Message(const std::string& text) {
    GatewayTrafficObserverArgs buffer;
    buffer.SetText(text.c_str());
    return buffer;
}

inline GatewaySettings Settings(uint16_t listenPort, uint16_t serverPort) {
    GatewaySettings settings;
    settings.connectHost = "127.0.0.1";
    settings.connectPort = serverPort;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = listenPort;
    return settings;
}

// Answers [http] ca_file with the fixture's test CA while trusted is set; every other key is
// left to the rest of the chain.
class TestCaSetting : public slib::CConfigurationProvider {
public:
    static TestCaSetting& Instance() {
        static TestCaSetting* setting = [] {
            TestCaSetting* created = new TestCaSetting();
            slib::AddConfigSource(created, false);
            return created;
        }();
        return *setting;
    }

    slib::string GetValue(const slib::string& section, const slib::string& key,
                          const slib::string& defaultValue) override {
        if (trusted && section.Equals("http", true) && key.Equals("ca_file", true))
            return slib::string(FixturePath("ca.pem").c_str());
        return defaultValue;
    }

    bool trusted = false;
};

// A gateway thread for the length of a test.
class RunningGateway {
public:
    explicit RunningGateway(const GatewaySettings& settings) : gateway(settings) {
        gateway.Start();
        // The listening socket exists once the log says so.
        const std::string line = "listen 127.0.0.1:" + std::to_string(settings.listenPort);
        WaitUntil([&] { return MemoryLogText().find(line) != std::string::npos; }, 5000);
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
    // closed the connection. Answers that arrive together are returned one per call.
    std::string Receive(int ms = 10000) {
        char chunk[4096];
        size_t zero;
        while ((zero = pending.find('\0')) == std::string::npos) {
            if (!socket.WaitReadable(ms))
                return "";
            const int count = socket.Receive(chunk, sizeof(chunk));
            if (count <= 0) {
                closed = true;
                return "";
            }
            pending.append(chunk, count);
        }
        const std::string answer = pending.substr(0, zero);
        pending.erase(0, zero + 1);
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

private:
    // Bytes received after the last message returned.
    std::string pending;
};

} // namespace gateway_test
