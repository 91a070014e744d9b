#include "GatewayTestSupport.h"

#include "gateway/HttpGameServerProxy.h"
#include "gateway/SocketGameServerProxy.h"

#include <chrono>
#include <cstring>
#include <memory>

using namespace gateway_test;

namespace {

// The answer in the buffer, checked to be one complete message: text, then its zero byte,
// counted in length.
std::string CompleteAnswer(const GatewayTrafficObserverArgs& buffer) {
    EXPECT_GT(buffer.length, 0);
    if (buffer.length <= 0)
        return "";
    EXPECT_EQ(0, buffer.data[buffer.length - 1]);
    EXPECT_EQ(std::strlen(buffer.data) + 1, static_cast<size_t>(buffer.length));
    return buffer.data;
}

// Opens a game session over the link and returns its id.
std::string Connect(IGameServerProxy& link) {
    GatewayTrafficObserverArgs buffer = Message("<client command=\"connect\" session=\"\"/>");
    link.Request(buffer);
    const std::string answer = CompleteAnswer(buffer);
    EXPECT_NE(std::string::npos, answer.find("command=\"connect\" status=\"ok\"")) << answer;
    return Attribute(answer, "session");
}

std::string Bet(IGameServerProxy& link, const std::string& session) {
    GatewayTrafficObserverArgs buffer =
        Message("<client session=\"" + session + "\" command=\"bet\" amount=\"5\"/>");
    link.Request(buffer);
    return CompleteAnswer(buffer);
}

} // namespace

TEST(ServerLinkTest, TcpLinkOpensWithPingAndCarriesASession) {
    SocketGameServerProxy link("127.0.0.1", PlainPort, false);
    EXPECT_EQ("127.0.0.1:18720", Text(link.Describe()));
    link.Open();
    const int connection = link.Socket().Number();
    EXPECT_NE(-1, connection);

    const std::string session = Connect(link);
    ASSERT_EQ(0u, session.find("plain-")) << session;
    const std::string bet = Bet(link, session);
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>", bet);

    // Open sent its ping on the same connection, before the connect; its answer was read, so
    // the connect got its own answer and not the ping's.
    const std::string log = SimulatorLog("plain");
    const size_t ping = log.find("recv <client command=\"ping\"/>");
    const size_t connect = log.find("session=" + session + " send <server command=\"connect\"");
    ASSERT_NE(std::string::npos, ping);
    ASSERT_NE(std::string::npos, connect);
    EXPECT_LT(ping, connect);
    EXPECT_NE(std::string::npos,
              MemoryLogText().find(Text(slib::string::Format("[gateway] #%d request : <client "
                                                             "command=\"connect\" session=\"\"/>",
                                                             link.Number()))));

    link.Close();
    EXPECT_FALSE(link.Socket().IsOpen());
}

TEST(ServerLinkTest, RefusedTcpLinkRaisesOnOpen) {
    SocketGameServerProxy link("127.0.0.1", RefusedPort, false);
    EXPECT_THROW(link.Open(), slib::socket_exception);
}

// An answer longer than any message is cut to the buffer, still followed by a zero byte; an
// answer that arrives in several pieces is read whole.
TEST(ServerLinkTest, TcpLinkReadsLongAnswersInPlace) {
    SocketGameServerProxy link("127.0.0.1", PlainPort, false);
    link.Open();
    Connect(link); // answers of any size need a game session
    const struct {
        int size;
        int expected;
    } cases[] = {
        {200, 200}, {16000, 16000}, {16382, 16382}, {20000, GatewayTrafficObserverArgs::MaxText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        GatewayTrafficObserverArgs buffer =
            Message("<client command=\"blob\" size=\"" + std::to_string(c.size) + "\"/>");
        link.Request(buffer);
        EXPECT_EQ(0, buffer.data[c.expected]);
        EXPECT_EQ(static_cast<size_t>(c.expected), std::strlen(buffer.data));
        if (c.size == 20000)
            break; // the rest of that answer is still on the wire
    }
}

TEST(ServerLinkTest, TcpAnswerWithoutZeroByteTimesOut) {
    SocketGameServerProxy link("127.0.0.1", FaultsPort, false);
    link.SetAnswerTimeout(1000);
    link.Open();
    const std::string session = Connect(link);
    GatewayTrafficObserverArgs buffer =
        Message("<client session=\"" + session + "\" command=\"bet\"/>");
    const auto start = std::chrono::steady_clock::now();
    try {
        link.Request(buffer);
        FAIL() << "no time-out";
    } catch (const slib::exception& error) {
        EXPECT_EQ("server timed out.", Text(error.Message()));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

TEST(ServerLinkTest, TcpServerClosingInsteadOfAnsweringGivesEmptyAnswer) {
    SocketGameServerProxy link("127.0.0.1", FaultsPort, false);
    link.Open();
    GatewayTrafficObserverArgs buffer = Message("<client command=\"leave\"/>");
    link.Request(buffer);
    EXPECT_EQ(0, buffer.length);
    EXPECT_EQ(0, buffer.data[0]);
}

TEST(ServerLinkTest, HttpLinkPostsEachMessageAndResumesATcpSession) {
    SocketGameServerProxy tcp("127.0.0.1", PlainPort, false);
    tcp.Open();
    const std::string session = Connect(tcp);
    tcp.Close();

    const std::string url = "http://127.0.0.1:18721/game/relay?site=7";
    HttpGameServerProxy link(slib::string(url.c_str()));
    EXPECT_EQ(url, Text(link.Describe()));
    link.Open();
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>",
              Bet(link, session));
    const std::string fresh = Connect(link);
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(session, fresh);
    link.Close();

    // The message went out as the body of a post.
    EXPECT_TRUE(HasLine(
        SimulatorLog("plain"),
        {"http conn=", "recv <client session=\"" + session + "\" command=\"bet\" amount=\"5\"/>"}));
}

TEST(ServerLinkTest, HttpLinkToAMissingServerRaises) {
    HttpGameServerProxy link(slib::string("http://127.0.0.1:18759/game"));
    link.Open();
    GatewayTrafficObserverArgs buffer = Message("<client command=\"ping\"/>");
    EXPECT_THROW(link.Request(buffer), slib::exception);
    link.Close();
}

TEST(ServerLinkTest, TlsLinkTrustsOnlyAVerifiedServer) {
    {
        TestCaSetting::Instance().trusted = false;
        SocketGameServerProxy link("127.0.0.1", TlsPort, true);
        EXPECT_THROW(link.Open(), slib::exception);
    }
    TestCaSetting::Instance().trusted = true;
    SocketGameServerProxy link("localhost", TlsPort, true);
    EXPECT_EQ("localhost:18723 (ssl)", Text(link.Describe()));
    link.Open();
    const std::string session = Connect(link);
    ASSERT_EQ(0u, session.find("tls-")) << session;
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>",
              Bet(link, session));
    link.Close();
    EXPECT_NE(std::string::npos,
              SimulatorLog("tls").find("tls conn=")); // the simulator saw TLS, not plain text
    TestCaSetting::Instance().trusted = false;
}

// The link's log lines show authentication messages with their credentials masked.
TEST(ServerLinkTest, LinkLogMasksCredentials) {
    SocketGameServerProxy link("127.0.0.1", PlainPort, false);
    link.Open();
    GatewayTrafficObserverArgs buffer =
        Message("<client command=\"auth\" login=\"anna\" password=\"Secret-77\"/>");
    link.Request(buffer);
    EXPECT_NE(std::string::npos, std::string(buffer.data).find("command=\"auth\" status=\"ok\""));
    const std::string log = MemoryLogText();
    EXPECT_EQ(std::string::npos, log.find("Secret-77"));
    EXPECT_NE(std::string::npos,
              log.find(Text(slib::string::Format("[gateway] #%d request : <client "
                                                 "command=\"auth\"",
                                                 link.Number()))));
    // The simulator logs what really travelled: the password reached the server.
    EXPECT_NE(std::string::npos, SimulatorLog("plain").find("password=\"Secret-77\""));
}
