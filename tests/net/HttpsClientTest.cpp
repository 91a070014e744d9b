// The client over TLS against the scripted peer of tests/net/servers/tls_servers.py, whose
// certificates come from a test CA made when the fixture starts.
#include "net/HttpClient.h"

#include "HttpTestSupport.h"
#include "support/ProgramRunner.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using http_test::MessageOf;
using http_test::Text;

namespace {

const int TrustedPort = 18580;   // test CA, for localhost and 127.0.0.1
const int OtherHostPort = 18581; // test CA, for other.example
const int SelfSignedPort = 18582;

// Answers [http] ca_file while a test of this file runs; otherwise it leaves the key to the
// rest of the chain.
class HttpsCaSetting : public slib::CConfigurationProvider {
public:
    static HttpsCaSetting& Instance() {
        static HttpsCaSetting* setting = [] {
            HttpsCaSetting* created = new HttpsCaSetting();
            slib::AddConfigSource(created, false);
            return created;
        }();
        return *setting;
    }

    slib::string GetValue(const slib::string& section, const slib::string& key,
                          const slib::string& defaultValue) override {
        if (active && section.Equals("http", true) && key.Equals("ca_file", true))
            return value;
        return defaultValue;
    }

    bool active = false;
    slib::string value;
};

class HttpsClientTest : public testing::Test {
protected:
    void SetUp() override { HttpsCaSetting::Instance().active = true; }
    void TearDown() override {
        HttpsCaSetting::Instance().active = false;
        HttpsCaSetting::Instance().value = slib::string();
    }

    // With the test CA trusted in addition to the system's roots, or with the system's only.
    static void TrustTestCa(bool trusted) {
        HttpsCaSetting::Instance().value =
            trusted ? slib::string("Z:") +
                          slib::string(LAUNCHER_BINARY_DIR "/net_tls/ca.pem").Replace("/", "\\")
                    : slib::string();
    }
};

slib::string Str(const std::string& text) {
    return slib::string(text.data(), static_cast<int>(text.size()));
}

std::string Url(const char* host, int port, const std::string& path) {
    return "https://" + std::string(host) + ":" + std::to_string(port) + path;
}

const http_test::RequestRecords Records("net_tls/records");

std::string ReadBody(CHttpClient& client) {
    return http_test::ReadToEnd(*client.Body());
}

// The body the peer's /deflate/ script sends, before compression.
std::string Sample() {
    std::string bytes(100000, '\0');
    for (int i = 0; i < 100000; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

} // namespace

// Through a certificate that chains to the configured CA, under both names the certificate
// holds: the head reaches the server as over plain HTTP, and a deflated body of many TLS
// records arrives whole.
TEST_F(HttpsClientTest, GetAndHeadThroughATrustedCertificate) {
    TrustTestCa(true);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string tag = Records.Fresh(std::string("https-get-") + host);
        CHttpClient client(Str(Url(host, TrustedPort, "/echo/" + tag)));
        client.Get();
        EXPECT_EQ("ok", ReadBody(client)) << host;
        const std::string record = Records.Read(tag);
        EXPECT_NE(std::string::npos, record.find("GET /echo/" + tag + " HTTP/1.1\r\n")) << record;
        EXPECT_NE(std::string::npos, record.find("\r\nHost: " + std::string(host) + ":" +
                                                 std::to_string(TrustedPort) + "\r\n"))
            << record;

        client.Head();
        EXPECT_EQ("2", Text(client.ResponseHeader("Content-Length"))) << host;
        EXPECT_NE(std::string::npos, Records.Read(tag).find("HEAD /echo/" + tag + " HTTP/1.1\r\n"));

        client.SetUrl(Str(Url(host, TrustedPort, "/deflate/" + tag)));
        client.Get();
        EXPECT_TRUE(Sample() == ReadBody(client)) << host;
    }
}

// A certificate the client cannot verify ends the request with an ssl_exception that says
// which host and why; the same client object then works against a trusted server.
TEST_F(HttpsClientTest, UnverifiableCertificatesAreRefusedAndTheClientStaysUsable) {
    const struct {
        bool trustTestCa;
        const char* host;
        int port;
        const char* reason;
    } cases[] = {
        {false, "127.0.0.1", TrustedPort, "unable to get local issuer certificate"},
        {false, "localhost", TrustedPort, "unable to get local issuer certificate"},
        {true, "localhost", SelfSignedPort, "self-signed certificate"},
        {true, "localhost", OtherHostPort, "hostname mismatch"},
        {true, "127.0.0.1", OtherHostPort, "IP address mismatch"},
    };
    for (const auto& c : cases) {
        const std::string tag = Records.Fresh("https-refused-" + std::to_string(c.port));
        TrustTestCa(c.trustTestCa);
        CHttpClient client(Str(Url(c.host, c.port, "/echo/" + tag)));
        EXPECT_EQ(std::string("The certificate of ") + c.host + " is not trusted: " + c.reason,
                  MessageOf<slib::ssl_exception>([&] { client.Get(); }))
            << c.host << ":" << c.port;
        // Nothing of the request reached the server.
        EXPECT_EQ("", Records.Read(tag)) << c.host << ":" << c.port;

        TrustTestCa(true);
        const std::string after = Records.Fresh("https-after-" + std::to_string(c.port));
        client.SetUrl(Str(Url(c.host, TrustedPort, "/echo/" + after)));
        client.Get();
        EXPECT_EQ("ok", ReadBody(client)) << c.host << ":" << c.port;
    }
}

namespace {

// Settings handed to a client by its owner: the test CA and, when given, a proxy (the
// scripted server on 18550, which tunnels CONNECT requests).
class GivenSettings {
public:
    explicit GivenSettings(bool throughProxy) {
        source.SetValue("http", "ca_file",
                        slib::string("Z:") +
                            slib::string(LAUNCHER_BINARY_DIR "/net_tls/ca.pem").Replace("/", "\\"));
        if (throughProxy) {
            source.SetValue("http", "proxy_host", "127.0.0.1");
            source.SetValue("http", "proxy_port", "18550");
        }
    }

    slib::CMemIniFile source;
};

const http_test::RequestRecords ProxyRecords("net_http/records");

} // namespace

// Through a proxy an https request asks for a tunnel and talks TLS to the target inside it:
// the certificate is checked against the target's name, and the proxy sees neither the
// request nor its headers. The name other.example is resolved by the proxy alone.
TEST_F(HttpsClientTest, HttpsThroughAProxyGoesThroughATunnel) {
    GivenSettings settings(true);
    const std::string tag = Records.Fresh("https-tunnel");
    const std::string connect = ProxyRecords.Fresh("connect-other.example-18581");
    CHttpClient client(Str(Url("other.example", OtherHostPort, "/echo/" + tag + "?x=1")),
                       settings.source);
    client.request.authorization = "Basic dHVubmVsOnMzY3JldA==";
    client.Get();
    EXPECT_EQ("ok", ReadBody(client));

    const std::string record = Records.Read(tag);
    EXPECT_EQ(0u, record.find("GET /echo/" + tag + "?x=1 HTTP/1.1\r\n")) << record;
    EXPECT_NE(std::string::npos, record.find("\r\nHost: other.example:18581\r\n")) << record;
    EXPECT_NE(std::string::npos, record.find("\r\nAuthorization: Basic dHVubmVsOnMzY3JldA==\r\n"))
        << record;
    const std::string proxied = ProxyRecords.Read(connect);
    EXPECT_EQ("CONNECT other.example:18581 HTTP/1.1\r\nHost: other.example:18581\r\n\r\n", proxied);

    // The body of a later request through the same client arrives the same way.
    client.SetUrl(Str(Url("other.example", OtherHostPort, "/deflate/" + tag)));
    client.Get();
    EXPECT_TRUE(Sample() == ReadBody(client));
}

TEST_F(HttpsClientTest, TunnelFailuresAreReported) {
    GivenSettings settings(true);
    const struct {
        const char* host;
        int port;
        bool tls; // the failure comes from TLS, else from the proxy's answer
        const char* message;
    } cases[] = {
        // the certificate is for other.example: checked against the target's name
        {"localhost", OtherHostPort, true,
         "The certificate of localhost is not trusted: "
         "hostname mismatch"},
        // nothing listens there: the proxy says so
        {"localhost", 18599, false,
         "http server return error (502) Bad Gateway [url=https://localhost:18599/echo/x]"},
    };
    for (const auto& c : cases) {
        CHttpClient client(Str(Url(c.host, c.port, "/echo/x")), settings.source);
        const std::string message = c.tls ? MessageOf<slib::ssl_exception>([&] { client.Get(); })
                                          : MessageOf<slib::http_exception>([&] { client.Get(); });
        EXPECT_EQ(c.message, message) << c.host << ":" << c.port;
    }
}

// A body without a length ends where the connection ends. Over TLS that end counts only
// with the server's close notification: a connection that simply stops may have been cut
// by anyone on the way, and the reader is told so however often it asks.
TEST_F(HttpsClientTest, BodyWithoutLengthNeedsTheCloseNotification) {
    GivenSettings settings(false);
    CHttpClient client(settings.source);
    client.SetUrl(Str(
        Url("127.0.0.1", TrustedPort, "/raw/no-length-notified/" + Records.Fresh("tls-notified"))));
    client.Get();
    EXPECT_TRUE(Sample().substr(0, 70000) == ReadBody(client));

    client.SetUrl(Str(Url("127.0.0.1", TrustedPort, "/raw/no-length/" + Records.Fresh("tls-cut"))));
    client.Get();
    const std::string expected =
        "The TLS connection to 127.0.0.1 ended without a close notification";
    EXPECT_EQ(expected, MessageOf<slib::socket_exception>([&] { ReadBody(client); }));
    char byte;
    EXPECT_EQ(expected,
              MessageOf<slib::socket_exception>([&] { client.Body()->ReadBuffer(&byte, 1); }));
}
