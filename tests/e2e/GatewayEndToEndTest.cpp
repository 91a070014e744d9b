// Runs the real program under Wine with a gateway section pointing at the game server
// simulator, and talks to the gateway the way the casino client does: the gateway and its
// traffic watcher start with the program and stop with it, without holding up its end.
#include "support/ProgramRunner.h"

#include "foundation/Exception.h"
#include "net/Socket.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using testing_support::ProgramFolder;
using testing_support::RunningProgram;

namespace {

const uint16_t SimulatorPort = 18800;
const uint16_t GatewayPort = 18810;

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// Starts or stops the simulator of this test with the gateway tests' fixture script; Wine
// runs the host's Python as it is. Its process handle may signal before the script is done,
// so the caller looks at the port rather than at an exit code.
void RunSimulatorFixture(const char* action) {
    const std::string command = std::string("/usr/bin/python3 ") + LAUNCHER_SOURCE_DIR +
                                "/tests/gateway/SimulatorFixture.py " + action + " " +
                                LAUNCHER_SOURCE_DIR + " " + LAUNCHER_BINARY_DIR + " e2e";
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(WinePath("/usr/bin/python3").c_str(), line.data(), nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// A connection to a loopback port, or none when it is refused.
bool TryConnect(CSocketClient& socket, uint16_t port) {
    socket.SetHost("127.0.0.1");
    socket.SetPort(port);
    try {
        socket.Connect(2000);
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

bool WaitForListener(uint16_t port, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        CSocketClient probe;
        if (TryConnect(probe, port)) {
            probe.Disconnect();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// One zero-terminated message out, the next one back (without its zero byte); "" when
// nothing complete came within ten seconds.
std::string Ask(CSocketClient& socket, const std::string& message) {
    socket.SendAll(message.c_str(), static_cast<int>(message.size()) + 1);
    std::string answer;
    char chunk[4096];
    while (answer.empty() || answer.back() != 0) {
        if (!socket.WaitReadable(10000))
            return "";
        const int count = socket.Receive(chunk, sizeof(chunk));
        if (count <= 0)
            return "";
        answer.append(chunk, count);
    }
    answer.pop_back();
    return answer;
}

bool ClosedByPeer(CSocketClient& socket, int ms) {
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

std::string Attribute(const std::string& xml, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return xml.substr(start, xml.find('"', start) - start);
}

class GatewayEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RunSimulatorFixture("start");
        simulatorStarted = WaitForListener(SimulatorPort, 30000);
    }
    static void TearDownTestSuite() { RunSimulatorFixture("stop"); }

    static bool simulatorStarted;
};

bool GatewayEndToEndTest::simulatorStarted = false;

} // namespace

TEST_F(GatewayEndToEndTest, GatewayRelaysWhileTheProgramRunsAndStopsWithItPromptly) {
    ASSERT_TRUE(simulatorStarted) << "tests/gateway/SimulatorFixture.py start ... e2e failed";
    ProgramFolder folder("gateway");
    folder.WriteFile("setup.ini", "[log]\r\nlevel=15\r\n"
                                  "[gateway.1]\r\nconnect_host=127.0.0.1\r\nconnect_port=" +
                                      std::to_string(SimulatorPort) +
                                      "\r\nlisten_port=" + std::to_string(GatewayPort) +
                                      "\r\n"
                                      "[traffic_watcher.1]\r\nkeywords=jackpot, bet\r\n");
    RunningProgram program(folder.Exe(), "");
    HWND invoker = program.WaitUntilStarted();
    ASSERT_NE(nullptr, invoker);
    ASSERT_TRUE(WaitForListener(GatewayPort, 20000));

    CSocketClient client;
    ASSERT_TRUE(TryConnect(client, GatewayPort));
    EXPECT_EQ("<server command=\"ping\" status=\"ok\" />",
              Ask(client, "<client command=\"ping\"/>"));
    const std::string opened = Ask(client, "<client command=\"connect\" session=\"\"/>");
    const std::string session = Attribute(opened, "session");
    EXPECT_EQ("ok", Attribute(opened, "status")) << opened;
    ASSERT_EQ(0u, session.find("e2e-")) << opened;
    const std::string bet = Ask(client, "<client command=\"bet\"/>");
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>", bet);

    // The client stays connected while the program is told to quit.
    const DWORD quitAt = GetTickCount();
    PostMessageA(invoker, WM_QUIT, 0, 0);
    EXPECT_TRUE(ClosedByPeer(client, 5000));
    EXPECT_EQ(0, program.WaitForExit(10000));
    EXPECT_LT(GetTickCount() - quitAt, 5000u);
    CSocketClient again;
    EXPECT_FALSE(TryConnect(again, GatewayPort));

    const std::string log = folder.ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("opened : session " + session)) << log;
    // The watcher saw the bet and its answer; "jackpot" never passed.
    EXPECT_NE(std::string::npos, log.find("[report] report requested : receive 'bet' (quiet)"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("receive 'jackpot'"));
    // Watchers stop before the gateway, whose session ends by itself rather than by force.
    const size_t watchersStop = log.find("WatchersStop();");
    const size_t sessionClosed = log.find("closed : session " + session);
    ASSERT_NE(std::string::npos, watchersStop) << log;
    ASSERT_NE(std::string::npos, sessionClosed) << log;
    EXPECT_LT(watchersStop, sessionClosed);
    EXPECT_NE(std::string::npos, log.find("[game_proxy] : stop"));
    EXPECT_EQ(std::string::npos, log.find("[thread] kill")) << log;
}
