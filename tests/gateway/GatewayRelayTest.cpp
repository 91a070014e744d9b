/*
 * End-to-end tests that run a Gateway against the simulators and talk to it through Client, which
 * sends and receives XML messages ending in a zero byte. Each test gives its gateway its own
 * listen port and picks a simulator port. Each then checks what the client receives, what the
 * simulator's log file says arrived, and what the gateway wrote to the memory log, where session
 * ids appear only as tags. RunningGateway starts the gateway, waits for its listen line and stops
 * it when the test ends.
 */
#include "GatewayTestSupport.h"

#include "foundation/Config.h"
#include "foundation/MemIniFile.h"
#include "gateway/GameServerProxy.h"
#include "gateway/Gateways.h"

#include <chrono>

using namespace gateway_test;

namespace {

// A connect with an empty session asks for a new game session. The simulators answer with ids
// whose prefix names them, such as relay-, web- or busy-, which the tests check to see which link
// served the session.
const std::string NewSessionRequest = "<client command=\"connect\" session=\"\"/>";

std::string ConnectWith(const std::string& session) {
    return "<client command=\"connect\" session=\"" + session + "\"/>";
}

// Opens a game session on the simulator directly, as another client would have.
std::string OpenSessionDirectly(uint16_t port) {
    Client direct(port);
    const std::string answer = direct.Ask(NewSessionRequest);
    // Attribute reads the first session="..." in the answer, so an answer without one gives an
    // empty id, which callers reject with ASSERT_FALSE.
    return Attribute(answer, "session");
}

} // namespace

// Settings leaves connectUrl unset and points TCP at RefusedPort, so neither link to the game
// server can be opened.
TEST(GatewayRelay, PingIsAnsweredWithoutAServerLinkAndNoLinkMeansAClosedConnection) {
    // Neither link can be opened: only the gateway itself can answer.
    GatewaySettings settings = Settings(18770, RefusedPort);
    RunningGateway running(settings);
    Client client(18770);
    EXPECT_EQ("<server command=\"ping\" status=\"ok\" />",
              client.Ask("<client command=\"ping\"/>"));
    EXPECT_EQ("<server command=\"ping\" status=\"ok\" />",
              client.Ask("<client command=\"ping\"/>"));
    // Checked before the connect: answering the two pings must not have made the gateway try the
    // server.
    EXPECT_EQ(std::string::npos, MemoryLogText().find("socket connection fail."));

    // A new-session request needs the server, so the gateway tries both links, logs each failure
    // and the missing connection, and closes the client within ten seconds.
    client.Send(NewSessionRequest);
    EXPECT_TRUE(client.ClosedByGateway(10000));
    const std::string log = MemoryLogText();
    EXPECT_NE(std::string::npos, log.find("socket connection fail."));
    EXPECT_NE(std::string::npos, log.find("http connection fail."));
    EXPECT_NE(std::string::npos, log.find("no connection to the game server"));
}

TEST(GatewayRelay, NewSessionGetsItsIdAndEveryLaterMessageCarriesIt) {
    RunningGateway running(Settings(18771, RelayPort));
    Client client(18771);
    const std::string answer = client.Ask(NewSessionRequest);
    const std::string session = Attribute(answer, "session");
    // A relay- prefix at position 0 shows that the id was made by the relay simulator and passed
    // back through the gateway.
    ASSERT_EQ(0u, session.find("relay-")) << answer;
    EXPECT_TRUE(LogShows("opened : session " + Tag(session)));

    // The bet carries no session. The simulator log must show it arriving with the session
    // inserted as the first attribute, and the answer names the session.
    const std::string bet = client.Ask("<client command=\"bet\"/>");
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>", bet);
    const std::string forwarded = "<client session=\"" + session + "\" command=\"bet\"/>";
    EXPECT_NE(std::string::npos, SimulatorLog("relay").find("recv " + forwarded));
    // Client::Send also writes the closing zero byte, so the gateway logs the forwarded text's
    // size plus one. Both numbers in the parentheses are that length here; for example, 42 bytes
    // of XML are logged as (42+1,42+1), that is (43,43).
    const std::string length = std::to_string(forwarded.size() + 1);
    const std::string logged = "<client session=\"" + Tag(session) + "\" command=\"bet\"/>";
    EXPECT_NE(std::string::npos,
              MemoryLogText().find(" : request (" + length + "," + length + ") >" + logged));
}

// Closing the first client, rather than the gateway closing it, is what leaves its server link
// held.
TEST(GatewayRelay, ClientThatClosesLeavesItsLinkHeldAndConnectRestoresIt) {
    RunningGateway running(Settings(18772, RelayPort));
    std::string session;
    {
        Client first(18772);
        session = Attribute(first.Ask(NewSessionRequest), "session");
        ASSERT_FALSE(session.empty());
        first.Close();
    }
    // The manager is polled for up to five seconds because the gateway notices the closed socket
    // on its own thread.
    ASSERT_TRUE(WaitUntil([&] { return running.gateway.Manager().IsHeld(session.c_str()); }, 5000));
    EXPECT_NE(std::string::npos, MemoryLogText().find("holded : session " + Tag(session)));

    // The second client connects with the held session's id; this request is answered from the
    // held link.
    Client second(18772);
    const std::string request = ConnectWith(session);
    EXPECT_EQ("<server command=\"connect\" status=\"ok\" session=\"" + session + "\"/>",
              second.Ask(request));
    EXPECT_TRUE(LogShows("restored : session " + Tag(session)));
    // The restored answer came from the gateway: the server never saw this connect.
    EXPECT_EQ(std::string::npos,
              SimulatorLog("relay").find("command=\"connect\" session=\"" + session + "\""));
    // Restoring takes the session out of the held set.
    EXPECT_FALSE(running.gateway.Manager().IsHeld(session.c_str()));
    // The restored link carries the game on.
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>",
              second.Ask("<client command=\"bet\"/>"));
}

// The session was opened by a separate direct connection, so the gateway holds no link for it. It
// opens a new link and forwards the connect, which the simulator sees with the gateway's session
// attribute before the client's own.
TEST(GatewayRelay, SessionThatIsNotHeldIsReopenedWithItsId) {
    RunningGateway running(Settings(18773, RelayPort));
    const std::string session = OpenSessionDirectly(RelayPort);
    ASSERT_FALSE(session.empty());
    Client client(18773);
    const std::string answer = client.Ask(ConnectWith(session));
    EXPECT_EQ(session, Attribute(answer, "session"));
    EXPECT_EQ("ok", Attribute(answer, "status"));
    EXPECT_TRUE(LogShows("reopened : session " + Tag(session)));
    EXPECT_NE(std::string::npos,
              SimulatorLog("relay").find("recv <client session=\"" + session +
                                         "\" command=\"connect\" session=\"" + session + "\"/>"));
}

// TCP is refused and connectUrl points at the web simulator. The session therefore comes from
// HTTP, shown by the web- prefix and the web log's session=... recv line, while the socket failure
// is still logged.
TEST(GatewayRelay, RefusedTcpFallsBackToHttp) {
    GatewaySettings settings = Settings(18774, RefusedPort);
    settings.connectUrl = "http://127.0.0.1:18768/game";
    RunningGateway running(settings);
    Client client(18774);
    const std::string session = Attribute(client.Ask(NewSessionRequest), "session");
    ASSERT_EQ(0u, session.find("web-"));
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>",
              client.Ask("<client command=\"bet\"/>"));
    EXPECT_NE(std::string::npos, MemoryLogText().find("socket connection fail."));
    EXPECT_NE(std::string::npos, SimulatorLog("web").find("session=" + session + " recv"));
}

// The auth-only simulator answers auth over TCP with http_auth_only. The gateway repeats that auth
// over HTTP and marks the session, so the later register goes straight to HTTP while the bet stays
// on TCP.
TEST(GatewayRelay, HttpAuthOnlySendsThisAndEveryLaterAuthenticationOverHttp) {
    GatewaySettings settings = Settings(18775, AuthOnlyPort);
    settings.connectUrl = "http://127.0.0.1:18764/game";
    RunningGateway running(settings);
    Client client(18775);
    const std::string session = Attribute(client.Ask(NewSessionRequest), "session");
    ASSERT_FALSE(session.empty());

    const std::string login = "<client command=\"auth\" login=\"bob\" password=\"hunter2\"/>";
    const std::string answer = client.Ask(login);
    EXPECT_EQ("ok", Attribute(answer, "status")) << answer;
    EXPECT_TRUE(running.gateway.Session(0)->AuthOverHttp());
    EXPECT_EQ("ok",
              Attribute(client.Ask("<client command=\"register\" password=\"x2\"/>"), "status"));
    EXPECT_EQ("ok", Attribute(client.Ask("<client command=\"bet\"/>"), "status"));

    const std::string serverLog = SimulatorLog("authonly");
    const std::string sent = "<client session=\"" + session + "\" command=\"auth\"";
    // Once refused over TCP, then over HTTP; the later register never touched TCP.
    std::istringstream lines(serverLog);
    std::string line;
    // Each simulator line with recv is counted by transport and command. sent includes the session
    // inserted first, so it matches only the forwarded auth lines.
    int tcpAuth = 0, httpAuth = 0, tcpRegister = 0, httpRegister = 0, tcpBet = 0;
    while (std::getline(lines, line)) {
        if (line.find(" recv ") == std::string::npos)
            continue;
        const bool tcp = line.find(" tcp ") != std::string::npos;
        if (line.find(sent) != std::string::npos)
            (tcp ? tcpAuth : httpAuth)++;
        if (line.find("command=\"register\"") != std::string::npos)
            (tcp ? tcpRegister : httpRegister)++;
        if (tcp && line.find("command=\"bet\"") != std::string::npos)
            tcpBet++;
    }
    EXPECT_EQ(1, tcpAuth);
    EXPECT_EQ(1, httpAuth);
    EXPECT_EQ(0, tcpRegister);
    EXPECT_EQ(1, httpRegister);
    EXPECT_EQ(1, tcpBet);
    // The relay's own log never shows the credentials.
    const std::string log = MemoryLogText();
    EXPECT_EQ(std::string::npos, log.find("hunter2"));
    EXPECT_EQ(std::string::npos, log.find("\"bob\""));
    EXPECT_NE(std::string::npos, log.find("password=\"***\""));
}

// With maxSessions 2 both sessions are taken, so the third request gets no answer within 1.5 s and
// the count stays 2.
TEST(GatewayRelay, WithMaxTwoAThirdClientWaitsForAFreeSession) {
    GatewaySettings settings = Settings(18776, RelayPort);
    settings.maxSessions = 2;
    RunningGateway running(settings);
    Client first(18776);
    Client second(18776);
    ASSERT_FALSE(first.Ask(NewSessionRequest).empty());
    ASSERT_FALSE(second.Ask(NewSessionRequest).empty());
    Client third(18776);
    third.Send(NewSessionRequest);
    EXPECT_EQ("", third.Receive(1500));
    EXPECT_EQ(2, running.gateway.SessionCount());

    // Once the first client closes, a session becomes free for the third client, and the count is
    // still 2.
    first.Close();
    const std::string answer = third.Receive(5000);
    EXPECT_EQ("ok", Attribute(answer, "status")) << answer;
    EXPECT_EQ(2, running.gateway.SessionCount());
}

TEST(GatewayRelay, StopWithBusySessionsAndMaxReachedEndsWithinAboutASecond) {
    GatewaySettings settings = Settings(18777, BusyPort);
    settings.maxSessions = 2;
    // Gateway is used directly instead of RunningGateway so the test can time Terminate and
    // WaitFor itself.
    Gateway gateway(settings);
    gateway.Start();
    ASSERT_TRUE(WaitUntil(
        [] { return MemoryLogText().find("listen 127.0.0.1:18777") != std::string::npos; }, 5000));
    Client first(18777);
    Client second(18777);
    const std::string firstSession = Attribute(first.Ask(NewSessionRequest), "session");
    const std::string secondSession = Attribute(second.Ask(NewSessionRequest), "session");
    ASSERT_EQ(0u, firstSession.find("busy-"));
    ASSERT_EQ(0u, secondSession.find("busy-"));
    // The server never answers a bet: both sessions wait inside a server request, and the
    // third connection keeps the gateway looking for a free session.
    first.Send("<client command=\"bet\"/>");
    second.Send("<client command=\"bet\"/>");
    Client third(18777);
    third.Send(NewSessionRequest);
    // The pause lets the gateway accept the third connection and start looking for a free session
    // before the stop begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto started = std::chrono::steady_clock::now();
    gateway.Terminate();
    ASSERT_TRUE(gateway.WaitFor(5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    // Even with both sessions blocked in server requests, the stop must end in under 1.8 s.
    EXPECT_LT(took, 1800);
    for (int i = 0; i < gateway.SessionCount(); ++i)
        EXPECT_FALSE(gateway.Session(i)->IsRunning());
    const std::string log = MemoryLogText();
    // No [thread] kill line means the stop ended without killing a thread, and each session must
    // be logged closed exactly once.
    EXPECT_EQ(std::string::npos, log.find("[thread] kill"));
    EXPECT_EQ(1, CountOf(log, "closed : session " + Tag(firstSession)));
    EXPECT_EQ(1, CountOf(log, "closed : session " + Tag(secondSession)));
    EXPECT_TRUE(first.ClosedByGateway(2000));
}

// With freezeLimitMs 1000, a client that connects and never sends is closed with client freeze
// logged. The 900 ms lower bound leaves room for timer slack.
TEST(GatewayRelay, ClientSilentForTheFreezeLimitIsDropped) {
    GatewaySettings settings = Settings(18778, RelayPort);
    settings.freezeLimitMs = 1000;
    RunningGateway running(settings);
    Client client(18778);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ClosedByGateway(5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    EXPECT_GE(took, 900);
    EXPECT_NE(std::string::npos, MemoryLogText().find("client freeze"));
}

TEST(GatewayRelay, ClientQuietPastTheInactivityLimitIsDroppedAndItsLinkClosed) {
    GatewaySettings settings = Settings(18785, RelayPort);
    settings.idleLimitMs = 2000;
    RunningGateway running(settings);
    Client client(18785);
    const std::string session = Attribute(client.Ask(NewSessionRequest), "session");
    ASSERT_FALSE(session.empty());
    // Messages closer together than the limit keep the session.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ("ok", Attribute(client.Ask("<client command=\"bet\"/>"), "status"));
    }
    const auto quietFrom = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ClosedByGateway(8000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - quietFrom)
                          .count();
    EXPECT_GE(took, 1500);
    const std::string log = MemoryLogText();
    // HasLine needs the session number prefix and the timeout text on one log line.
    EXPECT_TRUE(HasLine(log, {"[gateway] session #", " : connection timed out."})) << log;
    // Not a client close: the server link is closed, not held.
    EXPECT_TRUE(LogShows("closed : session " + Tag(session)));
    EXPECT_FALSE(running.gateway.Manager().IsHeld(session.c_str()));
}

// StartGateways reads the gateway.N sections of the chain. gateway.4 has a host but no ports, and
// the expected count of 2 shows that neither it nor gateway.3 was started.
TEST(GatewayRelay, GatewaysStartFromTheirSectionsAndStop) {
    slib::ConfigurationChain chain;
    slib::CMemIniFile* ini = new slib::CMemIniFile();
    ini->SetValue("gateway.1", "connect_host", "127.0.0.1");
    ini->SetValue("gateway.1", "connect_port", std::to_string(RelayPort).c_str());
    ini->SetValue("gateway.1", "listen_port", "18779");
    ini->SetValue("gateway.1", "min", "3");
    ini->SetValue("gateway.1", "max", "4");
    ini->SetValue("gateway.2", "connect_url", "http://127.0.0.1:18768/");
    ini->SetValue("gateway.2", "listen_port", "18780");
    ini->SetValue("gateway.2", "http_auth", "1");
    // Not read: gateway.3 names no server.
    ini->SetValue("gateway.3", "listen_port", "18781");
    ini->SetValue("gateway.4", "connect_host", "127.0.0.1");
    slib::AddConfigSource(chain, ini, false);

    StartGateways(chain);
    ASSERT_EQ(2, GatewayList().Count);
    const GatewaySettings& first = GatewayList().Get(0)->Settings();
    EXPECT_EQ(RelayPort, first.connectPort);
    EXPECT_EQ(3, first.minSessions);
    EXPECT_EQ(4, first.maxSessions);
    EXPECT_FALSE(first.httpAuth);
    EXPECT_TRUE(GatewayList().Get(1)->Settings().httpAuth);
    ASSERT_TRUE(WaitUntil(
        [] { return MemoryLogText().find("listen 127.0.0.1:18780") != std::string::npos; }, 5000));
    // gateway.2 has only connect_url, so its sessions come from the web simulator. The first
    // gateway already has 3 sessions, its min value, though no client connected to it.
    Client viaHttp(18780);
    EXPECT_EQ(0u, Attribute(viaHttp.Ask(NewSessionRequest), "session").find("web-"));
    EXPECT_EQ(3, GatewayList().Get(0)->SessionCount());

    // StopGateways must stop both gateways within 2 s, empty the list and close the open client
    // connection.
    const auto started = std::chrono::steady_clock::now();
    StopGateways();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count(),
              2000);
    EXPECT_EQ(0, GatewayList().Count);
    EXPECT_TRUE(viaHttp.ClosedByGateway(2000));
}

// Both gateways listen on 18784. The second fails to listen and ends with exit code -1 and an
// error text, while the first keeps running and still serves a client.
TEST(GatewayRelay, ListeningFailureEndsOnlyThatGateway) {
    RunningGateway first(Settings(18784, RelayPort));
    Gateway second(Settings(18784, RelayPort));
    second.Start();
    ASSERT_TRUE(second.WaitFor(5000));
    EXPECT_EQ(-1, second.ExitCode());
    EXPECT_FALSE(second.ErrorText().IsEmpty());
    EXPECT_TRUE(first.gateway.IsRunning());
    Client client(18784);
    EXPECT_EQ("ok", Attribute(client.Ask(NewSessionRequest), "status"));
}
