#include "SocketTestSupport.h"

#include "foundation/Config.h"
#include "net/SSLCrypt.h"

#include <string>

using namespace socket_test;
using slib::string;

namespace {

// The peers of tests/net/servers/tls_servers.py.
const uint16_t TrustedPort = 18443;
const uint16_t OtherHostPort = 18444;
const uint16_t SelfSignedPort = 18445;
const uint16_t NameSwitchPort = 18446;

// Answers [http] ca_file with whatever the test sets; every other key is left to the chain.
class CaFileSetting : public slib::CConfigurationProvider {
public:
    static CaFileSetting& Instance() {
        static CaFileSetting* setting = [] {
            CaFileSetting* created = new CaFileSetting();
            slib::AddConfigSource(created, false);
            return created;
        }();
        return *setting;
    }

    string GetValue(const string& section, const string& key, const string& defaultValue) override {
        if (section.Equals("http", true) && key.Equals("ca_file", true))
            return value;
        return defaultValue;
    }

    string value;
};

// The test CA written by the fixture, as the program sees the build tree.
string TestCaFile() {
    return string("Z:") + string(LAUNCHER_BINARY_DIR "/net_tls/ca.pem").Replace("/", "\\");
}

void TrustTestCa(bool trusted) {
    CaFileSetting::Instance().value = trusted ? TestCaFile() : string();
}

void ConnectTls(CSocketClient& client, const char* host, uint16_t port) {
    client.SetHost(host);
    client.SetPort(port);
    client.SetSsl(true);
    client.Connect(3000);
}

// Sends a request to s_server -www and returns its whole answer.
std::string Fetch(CSocketClient& client) {
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    client.SendAll(request, sizeof(request) - 1);
    std::string answer;
    char buffer[1024];
    for (;;) {
        if (!client.WaitReadable(5000))
            break;
        const int got = client.Receive(buffer, sizeof(buffer));
        if (got == 0)
            break;
        if (got > 0)
            answer.append(buffer, static_cast<size_t>(got));
    }
    return answer;
}

} // namespace

TEST(TlsTest, TalksToAServerWhoseCertificateChainsToTheConfiguredCa) {
    TrustTestCa(true);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        CSocketClient client;
        ConnectTls(client, host, TrustedPort);
        EXPECT_TRUE(LogHas(Text(string::Format("[socket] #%d connect to %s:%d, SSL=on",
                                               client.Number(), host, TrustedPort))));
        const std::string answer = Fetch(client);
        EXPECT_EQ(0u, answer.find("HTTP/1.0 200 ok")) << host << ": " << answer.substr(0, 200);
        // The general method negotiates the newest version both sides have.
        EXPECT_NE(std::string::npos, answer.find("TLSv1.3")) << host;
        client.Disconnect();
        EXPECT_FALSE(client.IsOpen());
    }
}

// One TLS record holds more than a small read takes: the rest waits inside the session,
// not on the socket, and must still count as readable.
TEST(TlsTest, SmallReadsTakeDataAlreadyDecrypted) {
    TrustTestCa(true);
    CSocketClient client;
    ConnectTls(client, "localhost", TrustedPort);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    client.SendAll(request, sizeof(request) - 1);
    std::string head;
    const uint64_t start = Now();
    for (int i = 0; i < 40; ++i) {
        char c;
        client.ReceiveAll(&c, 1);
        head += c;
    }
    EXPECT_LT(Now() - start, 2000u);
    EXPECT_EQ(0u, head.find("HTTP/1.0 200 ok\r\n")) << head;
    EXPECT_EQ(40, client.BytesReceived());
}

TEST(TlsTest, RefusesCertificatesItCannotVerify) {
    const struct {
        bool trustTestCa;
        const char* host;
        uint16_t port;
        const char* reason;
    } cases[] = {
        {false, "127.0.0.1", TrustedPort, "unable to get local issuer certificate"},
        {true, "127.0.0.1", SelfSignedPort, "self-signed certificate"},
        {true, "localhost", SelfSignedPort, "self-signed certificate"},
        {true, "localhost", OtherHostPort, "hostname mismatch"},
        {true, "127.0.0.1", OtherHostPort, "IP address mismatch"},
    };
    for (const auto& c : cases) {
        TrustTestCa(c.trustTestCa);
        CSocketClient client;
        const std::string message =
            MessageOf<slib::ssl_exception>([&] { ConnectTls(client, c.host, c.port); });
        EXPECT_EQ(std::string("The certificate of ") + c.host + " is not trusted: " + c.reason,
                  message)
            << c.port;
        EXPECT_FALSE(client.IsOpen()) << c.port;
        // The same object connects once the trust is right.
        if (c.port == TrustedPort) {
            TrustTestCa(true);
            client.Connect(3000);
            EXPECT_EQ(0u, Fetch(client).find("HTTP/1.0 200 ok"));
        }
    }
}

// The server on this port presents the right certificate only to a client that names
// "localhost" in its hello.
TEST(TlsTest, SendsTheServerName) {
    TrustTestCa(true);
    CSocketClient client;
    ConnectTls(client, "localhost", NameSwitchPort);
    EXPECT_EQ(0u, Fetch(client).find("HTTP/1.0 200 ok"));
}

TEST(TlsTest, AMissingCaFileIsReportedByName) {
    CaFileSetting::Instance().value = "Z:\\nonexistent\\ca.pem";
    CSocketClient client;
    const std::string message =
        MessageOf<slib::ssl_exception>([&] { ConnectTls(client, "localhost", TrustedPort); });
    EXPECT_EQ(0u, message.find("Cannot load trusted certificates from 'Z:\\nonexistent\\ca.pem'"))
        << message;
    EXPECT_FALSE(client.IsOpen());
}

TEST(TlsTest, APeerThatNeverAnswersTheHandshakeTimesOut) {
    Release release;
    LoopbackPeer peer(18430, [&](CSocketClient&) { release.Wait(); });
    TrustTestCa(true);
    CSocketClient client;
    const uint64_t start = Now();
    EXPECT_EQ("TLS handshake with 127.0.0.1 timed out",
              MessageOf<slib::ssl_exception>([&] { ConnectTls(client, "127.0.0.1", 18430); }));
    EXPECT_LT(Now() - start, 7000u);
    EXPECT_FALSE(client.IsOpen());
    release.Set();
}

TEST(TlsTest, APlainTextPeerFailsTheHandshake) {
    LoopbackPeer peer(18431, [](CSocketClient& connection) {
        const char answer[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
        connection.SendAll(answer, sizeof(answer) - 1);
        Sleep(200);
    });
    TrustTestCa(true);
    CSocketClient client;
    const std::string message =
        MessageOf<slib::ssl_exception>([&] { ConnectTls(client, "127.0.0.1", 18431); });
    EXPECT_NE(std::string::npos, message.find("wrong version number")) << message;
    EXPECT_FALSE(client.IsOpen());
}

// A refused connection is a connection failure with the system's code, not a TLS one.
TEST(TlsTest, ARefusedConnectionIsASocketError) {
    TrustTestCa(true);
    CSocketClient client;
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { ConnectTls(client, "127.0.0.1", 18432); });
    ASSERT_TRUE(error);
    EXPECT_EQ(10061, error->Code()) << Text(error->Message());
    EXPECT_EQ("Server connection failed (socket error 10061).", Text(error->Message()));
    EXPECT_FALSE(client.IsOpen());
}

namespace {

// Relays one connection to the trusted server, handing its answers on in small pieces with
// pauses, so that TLS records arrive a few bytes at a time.
void TricklingRelay(CSocketClient& client) {
    CSocketClient upstream;
    upstream.SetHost("127.0.0.1");
    upstream.SetPort(TrustedPort);
    upstream.Connect(3000);
    char buffer[4096];
    const uint64_t end = Now() + 20000;
    while (Now() < end) {
        if (client.WaitReadable(-1)) {
            const int got = client.Receive(buffer, sizeof(buffer));
            if (got == 0)
                return;
            if (got > 0)
                upstream.SendAll(buffer, got);
        }
        if (upstream.WaitReadable(-1)) {
            const int got = upstream.Receive(buffer, sizeof(buffer));
            if (got == 0)
                return;
            for (int sent = 0; sent < got; sent += 7) {
                client.SendAll(buffer + sent, got - sent < 7 ? got - sent : 7);
                Sleep(2);
            }
        }
        Sleep(1);
    }
}

} // namespace

// A record that has only partly arrived means "wait", not "the peer has gone".
TEST(TlsTest, RecordsArrivingInPiecesAreWaitedFor) {
    LoopbackPeer relay(18433, TricklingRelay);
    TrustTestCa(true);
    CSocketClient client;
    ConnectTls(client, "127.0.0.1", 18433);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    client.SendAll(request, sizeof(request) - 1);
    char head[17];
    client.ReceiveAll(head, 17);
    EXPECT_EQ("HTTP/1.0 200 ok\r\n", std::string(head, 17));
    client.Disconnect();
}
