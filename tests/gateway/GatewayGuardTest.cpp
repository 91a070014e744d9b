// Hostile and careless clients against a gateway, and game servers that misbehave: who may
// connect, what reaches the server, what is held and for how long, what the log shows, and how
// long a stop takes. The gateways here listen on 18740-18754 and 18758 (18757 is a listener that
// never accepts); the simulator "held" (tcp 18755, control 18756) is this file's own.
#include "GatewayTestSupport.h"

#include "foundation/MemIniFile.h"
#include "gateway/GameServerProxy.h"
#include "gateway/Gateways.h"
#include "support/HostCommand.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using namespace gateway_test;

namespace {

const uint16_t HeldPort = 18755;
const uint16_t HeldControl = 18756;
const uint16_t NeverAcceptsPort = 18757;

const std::string NewSessionRequest = "<client command=\"connect\" session=\"\"/>";

std::string ConnectWith(const std::string& session) {
    return "<client command=\"connect\" session=\"" + session + "\"/>";
}

std::string RestoredAnswerText(const std::string& session) {
    return "<server command=\"connect\" status=\"ok\" session=\"" + session + "\"/>";
}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A word no earlier run has sent: the simulators' logs last for a whole test run.
std::string Unique(const std::string& word) {
    return word + "-" + std::to_string(GetCurrentProcessId());
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A client in a process of its own (a Python program of the host), as another program on the
// computer would be. Each message goes as it is (with its zero byte); the result is one line
// per message: "answer TEXT", "closed" or "silent".
std::vector<std::string> RunOutsideClient(uint16_t port, const std::vector<std::string>& messages) {
    static int serial = 0;
    const std::string name = "outside-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++serial) + ".txt";
    const std::string unixResult = std::string(LAUNCHER_BINARY_DIR) + "/gateway_simulators/" + name;
    std::string arguments = std::to_string(port) + " " + unixResult;
    for (const std::string& message : messages)
        arguments += " " + Hex(message + std::string(1, '\0'));
    testing_support::RunHostPython(
        std::string(LAUNCHER_SOURCE_DIR) + "/tests/gateway/outside_client.py", arguments, 30000);
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
            std::ifstream file(FixturePath(name));
            lines.clear();
            std::string line;
            while (std::getline(file, line))
                lines.push_back(line);
            return !lines.empty() && lines.back() == "done";
        },
        20000);
    DeleteFileA(FixturePath(name).c_str());
    if (!lines.empty() && lines.back() == "done")
        lines.pop_back();
    return lines;
}

// The threads this process has now.
int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The simulator's lines that received a message holding the text.
int ServerReceived(const std::string& server, const std::string& text) {
    std::istringstream lines(SimulatorLog(server));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.find(" recv ") != std::string::npos && line.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace

// The movie and the plug-ins run inside the program: a connection from another process (here
// a Python program) is refused with a log line, unless the setting lets other processes in.
TEST(GatewayGuard, OtherProcessesAreRefusedUnlessTheSettingLetsThemIn) {
    RunningGateway guarded(Settings(18740, RelayPort));
    GatewaySettings open = Settings(18741, RelayPort);
    open.allowOtherProcesses = true;
    RunningGateway opened(open);

    const std::string note = Unique("outside");
    const std::string marker = "<client command=\"connect\" session=\"\" note=\"" + note + "\"/>";
    const std::vector<std::string> refused = RunOutsideClient(18740, {marker});
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ("closed", refused[0]);
    EXPECT_TRUE(LogShows("refused : not a connection of this program"));
    EXPECT_EQ(0, ServerReceived("relay", note));
    EXPECT_EQ(0, guarded.gateway.SessionCount());

    // A client of this very process is served by the same gateway.
    Client own(18740);
    EXPECT_EQ("ok", Attribute(own.Ask(NewSessionRequest), "status"));

    const std::vector<std::string> let = RunOutsideClient(18741, {marker});
    ASSERT_EQ(1u, let.size());
    EXPECT_EQ(0u, let[0].find("answer <server command=\"connect\" status=\"ok\"")) << let[0];
    EXPECT_EQ(1, ServerReceived("relay", note));
}

// What a browser sends for a no-cors POST: an HTTP head, then a body of game messages. It is
// no game client, and nothing of it reaches the server.
TEST(GatewayGuard, WebPageRequestIsClosedUnrelayed) {
    GatewaySettings settings = Settings(18742, RelayPort);
    settings.allowOtherProcesses = true; // what stops it here is the request itself
    RunningGateway running(settings);
    Client page(18742);
    const std::string body = std::string(1, '\0') + "<client command=\"connect\" session=\"\"/>" +
                             std::string(1, '\0') + "<client command=\"bet\" note=\"" +
                             Unique("web") + "\"/>" + std::string(1, '\0');
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:18742\r\n"
                                "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    page.socket.SendAll(request.data(), static_cast<int>(request.size()));
    EXPECT_TRUE(page.ClosedByGateway(5000));
    EXPECT_TRUE(LogShows("refused : not a game message"));
    EXPECT_EQ(0, ServerReceived("relay", Unique("web")));
    EXPECT_EQ(0, running.gateway.SessionCount());
}

// Messages that arrive in one piece are relayed one by one, each with its own answer; the
// server never sees two messages, or a zero byte, in one request.
TEST(GatewayGuard, MessagesThatArriveTogetherGoOneAtATime) {
    RunningGateway running(Settings(18743, RelayPort));
    Client client(18743);
    const std::string zero(1, '\0');
    const std::string burst = NewSessionRequest + zero +
                              "<client command=\"bet\" amount=\"601\"/>" + zero +
                              "<client command=\"bet\" amount=\"602\"/>" + zero;
    client.socket.SendAll(burst.data(), static_cast<int>(burst.size()));
    const std::string opened = client.Receive();
    const std::string session = Attribute(opened, "session");
    ASSERT_EQ(0u, session.find("relay-")) << opened;
    const std::string bet = "<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>";
    EXPECT_EQ(bet, client.Receive());
    EXPECT_EQ(bet, client.Receive());
    EXPECT_TRUE(LogShows("amount=\"602\""));
    const std::string tagged = "<client session=\"" + session + "\" command=\"bet\" amount=\"60";
    EXPECT_EQ(1, ServerReceived("relay", tagged + "1\"/>"));
    EXPECT_EQ(1, ServerReceived("relay", tagged + "2\"/>"));
    // Each request the session logged is one message, of one message's length.
    const std::string first =
        "<client session=\"" + session + "\" command=\"bet\" amount=\"601\"/>";
    const std::string length = std::to_string(first.size() + 1);
    EXPECT_TRUE(LogShows(" : request (" + length + "," + length + ") ><client session=\"" +
                         Tag(session) + "\" command=\"bet\" amount=\"601\"/>"));
}

// A message whose zero byte has not come yet is neither relayed nor cut; it goes whole once
// complete. Meanwhile the session still sees its client leave.
TEST(GatewayGuard, PartOfAMessageWaitsForItsZeroByte) {
    RunningGateway running(Settings(18744, RelayPort));
    Client client(18744);
    const std::string session = Attribute(client.Ask(NewSessionRequest), "session");
    ASSERT_FALSE(session.empty());

    const std::string note = Unique("part");
    const std::string part = "<client command=\"bet\" note=\"" + note;
    client.socket.SendAll(part.data(), static_cast<int>(part.size()));
    EXPECT_EQ("", client.Receive(1500));
    EXPECT_EQ(0, ServerReceived("relay", note));
    client.Send("\"/>");
    EXPECT_EQ("ok", Attribute(client.Receive(), "status"));
    EXPECT_EQ(1, ServerReceived("relay", "<client session=\"" + session +
                                             "\" command=\"bet\" note=\"" + note + "\"/>"));

    client.socket.SendAll(part.data(), static_cast<int>(part.size()));
    const auto closedAt = std::chrono::steady_clock::now();
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return running.gateway.Manager().IsHeld(session.c_str()); }, 5000));
    EXPECT_LT(MsSince(closedAt), 2000);
}

// A client that names a session the server does not know gets the server's refusal, and its
// link is closed rather than kept alive for it when it leaves.
TEST(GatewayGuard, SessionTheServerDidNotConfirmIsNotHeld) {
    RunningGateway running(Settings(18745, RelayPort));
    const std::string invented = "invented-4711";
    {
        Client client(18745);
        const std::string answer = client.Ask(ConnectWith(invented));
        EXPECT_EQ("error", Attribute(answer, "status")) << answer;
        EXPECT_EQ("ok", Attribute(client.Ask("<client command=\"ping\"/>"), "status"));
        client.Close();
    }
    EXPECT_TRUE(LogShows("closed : session " + Tag(invented)));
    EXPECT_EQ(0, running.gateway.Manager().HeldCount());
    EXPECT_FALSE(HasLine(MemoryLogText(), {"holded : session"}));
}

// Only so many links are held; a new one pushes out the oldest, whose connection is closed.
TEST(GatewayGuard, HeldLinksAreBoundedOldestFirst) {
    GatewaySettings settings = Settings(18746, RelayPort);
    settings.maxHeldLinks = 2;
    RunningGateway running(settings);
    std::vector<std::string> sessions;
    for (int i = 0; i < 3; ++i) {
        Client client(18746);
        sessions.push_back(Attribute(client.Ask(NewSessionRequest), "session"));
        ASSERT_FALSE(sessions.back().empty());
        client.Close();
        ASSERT_TRUE(WaitUntil(
            [&] { return running.gateway.Manager().IsHeld(sessions.back().c_str()); }, 5000));
    }
    EXPECT_EQ(2, running.gateway.Manager().HeldCount());
    EXPECT_FALSE(running.gateway.Manager().IsHeld(sessions[0].c_str()));
    EXPECT_TRUE(running.gateway.Manager().IsHeld(sessions[1].c_str()));
    EXPECT_TRUE(LogShows("drop '" + Tag(sessions[0]) + "' (at most 2 held)"));
    // The server saw the dropped link's connection end.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return HasLine(SimulatorLog("relay"), {"session=" + sessions[0], "closed by client"});
        },
        5000));
}

// Connections that say nothing cost no thread while the gateway waits for their first
// message; pings are answered without one; at the first-message limit they are closed.
TEST(GatewayGuard, IdleConnectionsCostNoThreadAndEndAtTheFirstMessageLimit) {
    GatewaySettings settings = Settings(18747, RelayPort);
    settings.freezeLimitMs = 8000;
    RunningGateway running(settings);
    const int idleCount = 30;
    std::vector<std::unique_ptr<Client>> idle;
    idle.emplace_back(new Client(18747));
    ASSERT_TRUE(WaitUntil([&] { return running.gateway.WaitingCount() == 1; }, 10000));
    // Counted once the first connection is in, so that whatever the system sets up for the
    // first one is not taken for the cost of every one.
    const int threadsBefore = ThreadCount();
    // One at a time: the listening socket queues only one connection that is not accepted yet.
    while (static_cast<int>(idle.size()) < idleCount) {
        idle.emplace_back(new Client(18747));
        const int count = static_cast<int>(idle.size());
        ASSERT_TRUE(WaitUntil([&] { return running.gateway.WaitingCount() == count; }, 5000));
    }
    for (int i = 0; i < idleCount; i += 3)
        EXPECT_EQ("<server command=\"ping\" status=\"ok\" />",
                  idle[i]->Ask("<client command=\"ping\"/>"));
    EXPECT_EQ(0, running.gateway.SessionCount());
    EXPECT_EQ(threadsBefore, ThreadCount());

    for (const std::unique_ptr<Client>& client : idle)
        EXPECT_TRUE(client->ClosedByGateway(12000));
    EXPECT_EQ(0, running.gateway.WaitingCount());
    EXPECT_EQ(idleCount, CountOf(MemoryLogText(), " : client freeze"));
}

// However an authentication is written (spaces around "=", another attribute first, a ping in
// the same message), it goes where authentication goes (here HTTP, as configured) and neither
// it nor the server's answer shows its secrets in the log.
TEST(GatewayGuard, AuthenticationHoweverWrittenIsMaskedAndGoesOverHttp) {
    GatewaySettings settings = Settings(18748, RelayPort);
    settings.connectUrl = "http://127.0.0.1:18761/game";
    settings.httpAuth = true;
    RunningGateway running(settings);
    Client client(18748);
    const std::string session = Attribute(client.Ask(NewSessionRequest), "session");
    ASSERT_FALSE(session.empty());
    const std::string variants[] = {
        "<client command = \"auth\" login=\"carol\" password=\"" + Unique("pw-spaces") + "\"/>",
        "<client login=\"carol\" password=\"" + Unique("pw-order") + "\" command=\"auth\"/>",
        "<client command=\"ping\"/><client command=\"auth\" login=\"carol\" password=\"" +
            Unique("pw-both") + "\"/>",
    };
    for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        const std::string answer = client.Ask(variant);
        EXPECT_NE(std::string::npos, answer.find("token=\"relay-token-77\"")) << answer;
        const std::string password = Attribute(variant, "password");
        std::istringstream lines(SimulatorLog("relay"));
        std::string line;
        int overHttp = 0;
        int overTcp = 0;
        while (std::getline(lines, line)) {
            if (line.find(" recv ") == std::string::npos ||
                line.find(password) == std::string::npos)
                continue;
            (line.find(" http ") != std::string::npos ? overHttp : overTcp)++;
        }
        EXPECT_EQ(1, overHttp);
        EXPECT_EQ(0, overTcp);
        EXPECT_TRUE(LogShows(" : response ("));
        const std::string log = MemoryLogText();
        EXPECT_EQ(std::string::npos, log.find(password));
        EXPECT_EQ(std::string::npos, log.find("carol"));
        EXPECT_EQ(std::string::npos, log.find("relay-token-77"));
    }
    EXPECT_TRUE(HasLine(MemoryLogText(), {" : response (", "token=\"***\""}));
}

// A session whose server wants authentication over HTTP keeps that after its link was held
// and restored: the next login goes straight to HTTP, without a refused round over TCP.
TEST(GatewayGuard, RestoredLinkKeepsAuthenticationOverHttp) {
    GatewaySettings settings = Settings(18749, AuthOnlyPort);
    settings.connectUrl = "http://127.0.0.1:18764/game";
    RunningGateway running(settings);
    std::string session;
    {
        Client first(18749);
        session = Attribute(first.Ask(NewSessionRequest), "session");
        ASSERT_FALSE(session.empty());
        EXPECT_EQ("ok", Attribute(first.Ask("<client command=\"auth\" password=\"" +
                                            Unique("first") + "\"/>"),
                                  "status"));
        first.Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return running.gateway.Manager().IsHeld(session.c_str()); }, 5000));
    Client second(18749);
    ASSERT_EQ("ok", Attribute(second.Ask(ConnectWith(session)), "status"));
    EXPECT_TRUE(LogShows("restored : session " + Tag(session)));
    EXPECT_EQ("ok", Attribute(second.Ask("<client command=\"auth\" password=\"" + Unique("second") +
                                         "\"/>"),
                              "status"));

    const std::string log = SimulatorLog("authonly");
    EXPECT_TRUE(HasLine(log, {" tcp ", " recv ", Unique("first")}));
    EXPECT_TRUE(HasLine(log, {" http ", " recv ", Unique("first")}));
    EXPECT_TRUE(HasLine(log, {" http ", " recv ", Unique("second")}));
    EXPECT_FALSE(HasLine(log, {" tcp ", " recv ", Unique("second")}));
}

// From opening to holding, restoring and closing, the log names the session only by its tag.
TEST(GatewayGuard, SessionIdsStayOutOfTheLog) {
    RunningGateway running(Settings(18750, RelayPort));
    std::string session;
    {
        Client first(18750);
        session = Attribute(first.Ask(NewSessionRequest), "session");
        ASSERT_FALSE(session.empty());
        first.Ask("<client command=\"bet\"/>");
        first.Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return running.gateway.Manager().IsHeld(session.c_str()); }, 5000));
    {
        Client second(18750);
        EXPECT_EQ("ok", Attribute(second.Ask(ConnectWith(session)), "status"));
        EXPECT_EQ("ok", Attribute(second.Ask("<client command=\"bet\"/>"), "status"));
        running.Stop(); // the session ends with the gateway and closes its link
    }
    const std::string log = MemoryLogText();
    for (const char* line : {"opened : session ", "holded : session ", "restored : session ",
                             "closed : session ", " : find '"})
        EXPECT_TRUE(HasLine(log, {line, Tag(session)})) << line;
    EXPECT_EQ(std::string::npos, log.find(session)) << log;
}

// The listening address opens the relay to whoever can reach it: beyond loopback only when a
// setting of this computer says so.
TEST(GatewayGuard, ListenAddressMustBeLoopbackUnlessAllowedHere) {
    GatewaySettings wide = Settings(18751, RelayPort);
    wide.listenHost = "0.0.0.0";
    Gateway refused(wide);
    refused.Start();
    ASSERT_TRUE(refused.WaitFor(5000));
    EXPECT_EQ(-1, refused.ExitCode());
    EXPECT_NE(std::string::npos, Text(refused.ErrorText()).find("0.0.0.0"))
        << Text(refused.ErrorText());
    EXPECT_FALSE(LogHas("listen 0.0.0.0:18751"));

    wide.allowNetworkListen = true;
    Gateway allowed(wide);
    allowed.Start();
    EXPECT_TRUE(LogShows("listen 0.0.0.0:18751"));
    allowed.Terminate();
    EXPECT_TRUE(allowed.WaitFor(5000));

    GatewaySettings other = Settings(18752, RelayPort);
    other.listenHost = "127.0.0.2";
    RunningGateway loopback(other);
    EXPECT_TRUE(LogShows("listen 127.0.0.2:18752"));

    // The setting counts only from the sources of this computer.
    slib::ConfigurationChain chain;
    slib::CMemIniFile* downloaded = new slib::CMemIniFile();
    downloaded->SetValue("gateway.1", "connect_host", "127.0.0.1");
    downloaded->SetValue("gateway.1", "allow_network_listen", "1");
    downloaded->SetValue("gateway.1", "allow_other_processes", "1");
    downloaded->SetValue("gateway.1", "max_held", "5");
    slib::AddConfigSource(chain, downloaded, false);
    slib::ConfigurationChain local;
    slib::AddConfigSource(local, new slib::CMemIniFile(), false);
    GatewaySettings read;
    ASSERT_TRUE(ReadGatewaySettings(chain, local, 1, read));
    EXPECT_FALSE(read.allowNetworkListen);
    EXPECT_TRUE(read.allowOtherProcesses);
    EXPECT_EQ(5, read.maxHeldLinks);
    slib::CMemIniFile* here = new slib::CMemIniFile();
    here->SetValue("gateway.1", "allow_network_listen", "1");
    slib::AddConfigSource(local, here, false);
    ASSERT_TRUE(ReadGatewaySettings(chain, local, 1, read));
    EXPECT_TRUE(read.allowNetworkListen);
}

// A session connecting to a server that never accepts (a blocking connect would wait there for
// half a minute) does not hold up the program's end: the gateways stop within about a second,
// and cooperatively.
TEST(GatewayGuard, StopIsBoundedWhileASessionConnects) {
    CSocketServer neverAccepts;
    neverAccepts.SetPort(NeverAcceptsPort);
    neverAccepts.Listen();
    // Fill its queue, so that the next connect waits for an answer that never comes.
    std::vector<std::unique_ptr<CSocketClient>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(new CSocketClient());
        fillers.back()->SetPort(NeverAcceptsPort);
        try {
            fillers.back()->Connect(300);
        } catch (const slib::exception&) {
        }
    }
    slib::ConfigurationChain chain;
    slib::CMemIniFile* ini = new slib::CMemIniFile();
    ini->SetValue("gateway.1", "connect_host", "127.0.0.1");
    ini->SetValue("gateway.1", "connect_port", std::to_string(NeverAcceptsPort).c_str());
    ini->SetValue("gateway.1", "listen_port", "18753");
    slib::AddConfigSource(chain, ini, false);
    StartGateways(chain);
    ASSERT_TRUE(LogShows("listen 127.0.0.1:18753"));
    Client client(18753);
    client.Send(NewSessionRequest);
    ASSERT_TRUE(WaitUntil([] { return GatewayList().Get(0)->SessionCount() == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(GatewayList().Get(0)->Session(0)->IsRunning());

    const auto started = std::chrono::steady_clock::now();
    StopGateways();
    EXPECT_LT(MsSince(started), 2500);
    EXPECT_EQ(0, GatewayList().Count);
    EXPECT_FALSE(LogHas("[thread] kill"));
    EXPECT_TRUE(LogHas("closed : session"));
    EXPECT_TRUE(client.ClosedByGateway(2000));
}

// Held links whose server fell silent are pinged one at a time with the lock released: a
// player who comes back meanwhile gets the held session at once.
TEST(GatewayGuard, ResumeIsNotHeldUpBySilentHeldLinks) {
    ASSERT_EQ("ok", Control(HeldControl, "reset"));
    GatewaySettings settings = Settings(18754, HeldPort);
    Gateway gateway(settings);
    gateway.Manager().SetPingInterval(300);
    gateway.Start();
    ASSERT_TRUE(LogShows("listen 127.0.0.1:18754"));
    std::vector<std::string> sessions;
    for (int i = 0; i < 4; ++i) {
        Client client(18754);
        sessions.push_back(Attribute(client.Ask(NewSessionRequest), "session"));
        ASSERT_FALSE(sessions.back().empty());
        client.Close();
        ASSERT_TRUE(
            WaitUntil([&] { return gateway.Manager().IsHeld(sessions.back().c_str()); }, 5000));
    }
    ASSERT_EQ("ok", Control(HeldControl, "set silent ping").substr(0, 2));
    // A sweep is held up once one of the links waits for an answer that will not come; the
    // player returns to another held session meanwhile.
    int silentIndex = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string log = SimulatorLog("held");
            for (int i = 0; i < 4 && silentIndex < 0; ++i) {
                if (HasLine(log, {"session=" + sessions[i] + " ", "no answer (silent)"}))
                    silentIndex = i;
            }
            return silentIndex >= 0;
        },
        5000));
    const std::string returning = sessions[silentIndex == 0 ? 1 : 0];

    const auto started = std::chrono::steady_clock::now();
    Client back(18754);
    EXPECT_EQ(RestoredAnswerText(returning), back.Ask(ConnectWith(returning)));
    EXPECT_LT(MsSince(started), 1500);
    EXPECT_TRUE(LogShows("restored : session " + Tag(returning)));
    Control(HeldControl, "reset");
    gateway.Terminate();
    EXPECT_TRUE(gateway.WaitFor(5000));
}

// Players who open a game session and leave, one after another, are each answered while the
// links held for them come and go.
TEST(GatewayGuard, EveryPlayerOfAStreamThatComesAndLeavesIsAnswered) {
    GatewaySettings settings = Settings(18758, RelayPort);
    settings.maxHeldLinks = 4;
    RunningGateway running(settings);
    for (int i = 0; i < 120; ++i) {
        Client player(18758);
        const std::string answer = player.Ask(NewSessionRequest);
        if (Attribute(answer, "status") != "ok") {
            const std::string log = MemoryLogText();
            FAIL() << "player " << i << ": '" << answer << "'\n"
                   << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
        }
        player.Close();
    }
    EXPECT_TRUE(WaitUntil([&] { return running.gateway.Manager().HeldCount() == 4; }, 5000));
}
