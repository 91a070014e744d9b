// Runs the real program under Wine with a gateway section pointing at the game server
// simulator, and talks to the gateway the way the casino client does: the gateway and its
// traffic watcher start with the program and stop with it, without holding up its end.
#include "gateway/GatewayTestSupport.h"
#include "support/HostCommand.h"
#include "support/ProgramRunner.h"
#include "support/UpdateWindow.h"

#include "foundation/Exception.h"
#include "net/Socket.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using gateway_test::Attribute;
using testing_support::ProgramFolder;
using testing_support::RunningProgram;

namespace {

const uint16_t SimulatorPort = 18800;
const uint16_t GatewayPort = 18810;

// Starts or stops the simulator of this test with the gateway tests' fixture script.
void RunSimulatorFixture(const char* action) {
    testing_support::RunHostPython(
        std::string(LAUNCHER_SOURCE_DIR) + "/tests/gateway/SimulatorFixture.py",
        std::string(action) + " " + LAUNCHER_SOURCE_DIR + " " + LAUNCHER_BINARY_DIR + " e2e",
        60000);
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

// The program's settings for one gateway in front of the simulator; this test's client is
// another process, so it is let in only with allowOthers.
std::string GatewaySetup(bool allowOthers) {
    return "[log]\r\nlevel=15\r\n"
           "[gateway.1]\r\nconnect_host=127.0.0.1\r\nconnect_port=" +
           std::to_string(SimulatorPort) + "\r\nlisten_port=" + std::to_string(GatewayPort) +
           "\r\n" + (allowOthers ? "allow_other_processes=1\r\n" : "");
}

} // namespace

TEST_F(GatewayEndToEndTest, GatewayRelaysWhileTheProgramRunsAndStopsWithItPromptly) {
    ASSERT_TRUE(simulatorStarted) << "tests/gateway/SimulatorFixture.py start ... e2e failed";
    ProgramFolder folder("gateway");
    folder.WriteFile("setup.ini",
                     GatewaySetup(true) + "[traffic_watcher.1]\r\nkeywords=jackpot, bet\r\n");
    RunningProgram program(folder.Exe(), "/skipupdate");
    HWND invoker = program.WaitUntilStarted();
    ASSERT_NE(nullptr, invoker);
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program.ProcessId()));
    ASSERT_TRUE(WaitForListener(GatewayPort, 20000));

    gateway_test::Client client(GatewayPort);
    EXPECT_EQ("<server command=\"ping\" status=\"ok\" />",
              client.Ask("<client command=\"ping\"/>"));
    const std::string opened = client.Ask("<client command=\"connect\" session=\"\"/>");
    const std::string session = Attribute(opened, "session");
    EXPECT_EQ("ok", Attribute(opened, "status")) << opened;
    ASSERT_EQ(0u, session.find("e2e-")) << opened;
    const std::string bet = client.Ask("<client command=\"bet\"/>");
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>", bet);

    // The client stays connected while the program is told to quit.
    const DWORD quitAt = GetTickCount();
    PostMessageA(invoker, WM_QUIT, 0, 0);
    EXPECT_TRUE(client.ClosedByGateway(5000));
    EXPECT_EQ(0, program.WaitForExit(10000));
    EXPECT_LT(GetTickCount() - quitAt, 5000u);
    CSocketClient again;
    EXPECT_FALSE(TryConnect(again, GatewayPort));

    // The log names the game session only by a tag of this run, never by its id.
    const std::string log = folder.ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("opened : session ~")) << log;
    EXPECT_EQ(std::string::npos, log.find(session)) << log;
    // The watcher saw the bet and its answer; "jackpot" never passed.
    EXPECT_NE(std::string::npos, log.find("[report] report requested : receive 'bet' (quiet)"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("receive 'jackpot'"));
    // Watchers stop before the gateway, whose session ends by itself rather than by force.
    const size_t watchersStop = log.find("WatchersStop();");
    const size_t sessionClosed = log.find("closed : session ~");
    ASSERT_NE(std::string::npos, watchersStop) << log;
    ASSERT_NE(std::string::npos, sessionClosed) << log;
    EXPECT_LT(watchersStop, sessionClosed);
    EXPECT_NE(std::string::npos, log.find("[game_proxy] : stop"));
    EXPECT_EQ(std::string::npos, log.find("[thread] kill")) << log;
}

// Without the setting the gateway serves only the program's own movie and plug-ins: a client
// in another process is closed unanswered, and the log says why.
TEST_F(GatewayEndToEndTest, OutsideClientIsRefusedWithoutTheSetting) {
    ASSERT_TRUE(simulatorStarted) << "tests/gateway/SimulatorFixture.py start ... e2e failed";
    ProgramFolder folder("gateway-refused");
    folder.WriteFile("setup.ini", GatewaySetup(false));
    RunningProgram program(folder.Exe(), "/skipupdate");
    HWND invoker = program.WaitUntilStarted();
    ASSERT_NE(nullptr, invoker);
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program.ProcessId()));
    ASSERT_TRUE(WaitForListener(GatewayPort, 20000));

    gateway_test::Client client(GatewayPort);
    try {
        client.Send("<client command=\"ping\"/>");
    } catch (const slib::exception&) {
        // The gateway may have closed the connection before the ping went out.
    }
    EXPECT_TRUE(client.ClosedByGateway(5000));

    PostMessageA(invoker, WM_QUIT, 0, 0);
    EXPECT_EQ(0, program.WaitForExit(10000));
    const std::string log = folder.ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("refused : not a connection of this program")) << log;
    EXPECT_EQ(std::string::npos, log.find("[gateway] session #")) << log;
}
