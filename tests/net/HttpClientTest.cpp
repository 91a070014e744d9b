// The client against the scripted peer (tests/net/servers/http_script_server.py on 18550),
// which records every request byte for byte.
#include "net/HttpClient.h"

#include "HttpTestSupport.h"
#include "support/ProgramRunner.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "net/HttpAuth.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using http_test::MessageOf;
using http_test::Text;

namespace {

// The Host header built in HeadOf repeats this host and port.
const char* const Server = "http://127.0.0.1:18550";

// Each case asks for a tag that is passed in the URL path, and it reads back what the peer
// recorded under that tag; Fresh returns the name unchanged, as the silent test relies on.
const http_test::RequestRecords Records("net_http/records");

// The explicit length keeps embedded zero bytes.
slib::string Str(const std::string& text) {
    return slib::string(text.data(), static_cast<int>(text.size()));
}

std::string Url(const std::string& path) {
    return std::string(Server) + path;
}

std::string ReadBody(CHttpClient& client) {
    return http_test::ReadToEnd(*client.Body());
}

// The stream is rewound after writing, so the hash covers the bytes from the start.
std::string Md5(const std::string& bytes) {
    slib::CMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.set_position(0);
    return Text(slib::StreamMD5(stream));
}

// Byte i is (7i + 3) % 256: 3, 10, 17, and so on. Since 7 is odd, the values repeat every 256
// bytes and take every byte value, zero included (i = 219 gives 1536 % 256 = 0).
std::string Pattern(int n) {
    std::string bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    // The search resumes one byte past each hit, so overlapping hits count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// These are the first three lines the client writes: the request line, a Referer equal to the full
// URL, and Host.
std::string HeadOf(const std::string& path, const std::string& method) {
    return method + " " + path + " HTTP/1.1\r\nReferer: " + Url(path) +
           "\r\nHost: 127.0.0.1:18550\r\n";
}

} // namespace

TEST(HttpClientTest, FirstGetIsProbedAndTheHeadIsExact) {
    std::string tag = Records.Fresh("get-exact");
    CHttpClient client(Str(Url("/echo/" + tag + "?q=0")));
    client.request.userAgent = "launcher.exe;master/1.1";
    // The parameters are appended to the query with &, and the space is sent as %20, as the
    // expected GET shows.
    client.parameters.Add("a=1");
    client.parameters.Add("b=x y");
    client.Get();
    EXPECT_EQ("ok", ReadBody(client));
    // The stored URL keeps its own query; the parameters are added only on the wire.
    EXPECT_EQ("q=0", Text(client.Url().query));
    client.Get();

    // The probe is a HEAD of the path alone, with no query, no User-Agent and Content-Type
    // text/html.
    std::string probe = HeadOf("/echo/" + tag, "HEAD") +
                        "Accept: */*\r\nContent-Type: text/html\r\nConnection: close\r\n"
                        "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
    std::string get = HeadOf("/echo/" + tag + "?q=0&a=1&b=x%20y", "GET") +
                      "User-Agent: launcher.exe;master/1.1\r\nAccept: */*\r\n"
                      "Content-Type: multipart/form-data\r\nConnection: close\r\n"
                      "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n";
    // The probe runs once per client; a local server gets no compression offer.
    EXPECT_EQ(probe + get + get, Records.Read(tag));
    EXPECT_FALSE(client.IsBehindProxy());
}

TEST(HttpClientTest, PostSendsHeadAndBody) {
    std::string tag = Records.Fresh("post-exact");
    CHttpClient client(Str(Url("/echo/" + tag)));
    client.compressMode = HttpCompressNever;
    client.Post("name=value", 10);
    EXPECT_EQ("ok", ReadBody(client));
    std::string record = Records.Read(tag);
    std::string post = HeadOf("/echo/" + tag, "POST") +
                       "Accept: */*\r\nContent-Type: multipart/form-data\r\n"
                       "Content-Length: 10\r\nConnection: close\r\n"
                       "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\nname=value";
    // The record ends with the POST; the HEAD probe precedes it at offset 0.
    ASSERT_GE(record.size(), post.size());
    EXPECT_EQ(post, record.substr(record.size() - post.size()));
    EXPECT_EQ(0u, record.find("HEAD /echo/" + tag + " HTTP/1.1\r\n"));
}

// 1024 bytes stay plain and 1025 are deflated, so the size limit for compressing lies between
// them.
TEST(HttpClientTest, SmallUploadStaysPlainLargeUploadIsChunkedAndDeflated) {
    struct UploadCase {
        int length;
        bool deflated;
    } cases[] = {{1024, false}, {1025, true}, {300000, true}};
    for (const UploadCase& c : cases) {
        std::string tag = Records.Fresh("upload-" + std::to_string(c.length));
        CHttpClient client(Str(Url("/inflate/" + tag)));
        client.compressMode = HttpCompressAlways;
        std::string data = Pattern(c.length);
        // BeginPost takes the full length up front and returns the stream the body is written
        // into; EndPost finishes the request and reads the answer.
        slib::CStream* body = client.BeginPost(c.length);
        ASSERT_NE(nullptr, body);
        // Writes in 1000-byte pieces: 1025 bytes take two writes and 300000 take 300.
        for (size_t at = 0; at < data.size(); at += 1000) {
            size_t n = std::min<size_t>(1000, data.size() - at);
            slib::Write(*body, data.data() + at, static_cast<int32_t>(n));
        }
        client.EndPost();
        // The inflate path answers with the byte count and the MD5 of what it received after
        // inflating.
        EXPECT_EQ(std::to_string(c.length) + " " + Md5(data), ReadBody(client));

        std::string record = Records.Read(tag);
        // The head is cut from POST to the blank line, so the lines of the earlier probe don't
        // count.
        std::string head = record.substr(record.find("POST "));
        head = head.substr(0, head.find("\r\n\r\n") + 4);
        // With HttpCompressAlways, both sizes offer deflate for the answer.
        EXPECT_EQ(1, Count(head, "Accept-Encoding: deflate\r\n")) << c.length;
        std::string length = std::to_string(c.length);
        if (c.deflated) {
            EXPECT_EQ(0, Count(head, "Content-Length:"));
            EXPECT_EQ(1, Count(head, "Transfer-Encoding: chunked\r\n"));
            EXPECT_EQ(1, Count(head, "Content-Encoding: deflate\r\n"));
            // Original-Length is the last header, carrying the length before compression.
            EXPECT_EQ(1, Count(head, "\r\nOriginal-Length: " + length + "\r\n\r\n"));
            // The record ends with the one terminating chunk, "0\r\n\r\n", five bytes before its
            // end.
            EXPECT_EQ(record.size() - 5, record.rfind("0\r\n\r\n")); // one terminating chunk
        } else {
            EXPECT_EQ(1, Count(head, "Content-Length: 1024\r\n"));
            EXPECT_EQ(0, Count(head, "Transfer-Encoding"));
            EXPECT_EQ(0, Count(head, "Original-Length"));
            // The plain body is the last 1024 bytes, unchanged.
            EXPECT_EQ(data, record.substr(record.size() - data.size()));
        }
    }
}

TEST(HttpClientTest, CompressionIsOfferedOnlyWhenAllowed) {
    struct ModeCase {
        int mode;
        bool offered;
    } cases[] = {{HttpCompressAuto, false}, {HttpCompressNever, false}, {HttpCompressAlways, true}};
    for (const ModeCase& c : cases) {
        std::string tag = Records.Fresh("mode-" + std::to_string(c.mode));
        CHttpClient client(Str(Url("/echo/" + tag)));
        client.compressMode = c.mode;
        client.Get();
        std::string record = Records.Read(tag);
        EXPECT_EQ(c.offered ? 1 : 0, Count(record, "Accept-Encoding: deflate\r\n")) << c.mode;
    }
}

TEST(HttpClientTest, DeflatedAnswerIsInflatedWithItsOriginalLength) {
    CHttpClient client(Str(Url("/deflate/" + Records.Fresh("deflated"))));
    client.Get();
    // The size is the inflated size, not the size on the wire.
    EXPECT_EQ(100000, client.Body()->size());
    EXPECT_EQ(Pattern(100000).substr(0, 10), ReadBody(client).substr(0, 10));
    client.Get();
    EXPECT_EQ(Md5(Pattern(100000)), Md5(ReadBody(client)));
}

TEST(HttpClientTest, ConfiguredProxyGetsAbsoluteUriAndNoCompression) {
    std::string tag = Records.Fresh("proxy");
    // A .invalid host never resolves, so the request can only succeed through the proxy.
    CHttpClient client(Str("http://update.example.invalid/echo/" + tag + "?x=1"));
    client.proxyHost = "127.0.0.1";
    client.proxyPort = 18550;
    client.compressMode = HttpCompressAlways;
    client.Get();
    EXPECT_EQ("ok", ReadBody(client));
    EXPECT_TRUE(client.IsBehindProxy());
    // The proxy gets the absolute URI, and Host names the origin. No Accept-Encoding is sent
    // despite HttpCompressAlways, and no probe HEAD comes first.
    EXPECT_EQ("GET http://update.example.invalid/echo/" + tag +
                  "?x=1 HTTP/1.1\r\nReferer: http://update.example.invalid/echo/" + tag +
                  "?x=1\r\nHost: update.example.invalid\r\nAccept: */*\r\n"
                  "Content-Type: multipart/form-data\r\nConnection: close\r\n"
                  "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n",
              Records.Read(tag));
}

TEST(HttpClientTest, ViaHeaderInTheProbeAnswerTurnsCompressionOff) {
    std::string tag = Records.Fresh("via");
    CHttpClient client(Str(Url("/via/" + tag)));
    client.compressMode = HttpCompressAlways;
    // IsBehindProxy runs the probe itself; the later Get does not probe again, so the record holds
    // one HEAD.
    EXPECT_TRUE(client.IsBehindProxy());
    client.Get();
    // The Via header in the probe answer turns the mode into HttpCompressNever for good.
    EXPECT_EQ(HttpCompressNever, client.compressMode);
    std::string record = Records.Read(tag);
    EXPECT_EQ(1, Count(record, "HEAD "));
    EXPECT_EQ(1, Count(record, "GET "));
    EXPECT_EQ(0, Count(record, "Accept-Encoding"));
}

namespace {

// Answers with the next pair of the script, or refuses once it is used up.
class ScriptedHandler : public HttpAuthHandler {
public:
    // Each call records the host and realm it was asked about, then answers as alice with the next
    // password. When the passwords run out, it leaves the credentials unaccepted but still counts
    // the call, so calls is the number of questions. A second HttpAuthHandler would throw (see
    // SecondHandlerIsRefused), so each case builds one handler in its own scope.
    explicit ScriptedHandler(std::vector<std::string> passwords) : passwords(passwords) {}

    void RequestCredentials(CHttpClient* client, HttpCredentials& credentials) override {
        hosts.push_back(Text(credentials.host));
        realms.push_back(Text(credentials.realm));
        if (calls >= static_cast<int>(passwords.size())) {
            ++calls;
            return;
        }
        credentials.user = "alice";
        credentials.password = passwords[calls++].c_str();
        credentials.accepted = true;
    }

    std::vector<std::string> passwords;
    std::vector<std::string> hosts;
    std::vector<std::string> realms;
    int calls = 0;
};

// The value expected in the cache and on the wire once the handler has answered with "secret".
const char* const AliceValue = "Basic YWxcN1T6w3LerkR7";
// The credential cache's key of the scripted server.
const char* const ServerKey = "http://127.0.0.1:18550";

} // namespace

TEST(HttpClientTest, ChallengeIsAnsweredRepeatedAndCached) {
    ScriptedHandler handler({"secret"});
    std::string tag = Records.Fresh("auth-ok");
    CHttpClient client(Str(Url("/auth/" + tag)));
    client.Head();
    EXPECT_EQ(1, handler.calls);
    // The host comes without its port, and the realm keeps its quotes.
    EXPECT_EQ("127.0.0.1", handler.hosts[0]);
    EXPECT_EQ("\"test zone\"", handler.realms[0]);
    EXPECT_EQ(AliceValue, Text(handler.CachedValue(ServerKey)));
    // A list entry is the key, "=", then the value.
    EXPECT_EQ(std::string(ServerKey) + "=" + AliceValue, Text(handler.CachedList().Get(0)));

    // A second client sends the cached value unasked and is let in at once.
    CHttpClient second(Str(Url("/auth/" + tag)));
    second.Get();
    EXPECT_EQ("welcome", ReadBody(second));
    EXPECT_EQ(1, handler.calls);
    std::string record = Records.Read(tag);
    // HEAD refused, HEAD repeated; then the second client's probe and GET, both with it.
    EXPECT_EQ(4, Count(record, " HTTP/1.1\r\n"));
    EXPECT_EQ(3, Count(record, "Authorization: " + std::string(AliceValue) + "\r\n"));
}

TEST(HttpClientTest, WrongCredentialsAreForgottenAndAskedAgain) {
    ScriptedHandler handler({"wrong", "secret"});
    CHttpClient client(Str(Url("/auth/" + Records.Fresh("auth-retry"))));
    client.Head();
    // The wrong value is dropped, so the handler is asked again; only the accepted one is cached.
    EXPECT_EQ(2, handler.calls);
    EXPECT_EQ(AliceValue, Text(handler.CachedValue(ServerKey)));
    EXPECT_EQ(1, handler.CachedList().Count);
}

TEST(HttpClientTest, RefusedOrEndlessChallengesRaiseTheStatus) {
    std::string expected =
        "http server return error (401) Unauthorized [url=" + Url("/auth/auth-refused") + "]";
    {
        // With an empty script the first answer is a refusal, so the 401 is raised after one
        // question.
        ScriptedHandler refusing({});
        CHttpClient client(Str(Url("/auth/" + Records.Fresh("auth-refused"))));
        EXPECT_EQ(expected, MessageOf<slib::http_exception>([&] { client.Head(); }));
        EXPECT_EQ(1, refusing.calls);
    }
    {
        ScriptedHandler alwaysWrong({"w1", "w2", "w3", "w4", "w5", "w6"});
        CHttpClient client(Str(Url("/auth/" + Records.Fresh("auth-endless"))));
        EXPECT_THROW(client.Head(), slib::http_exception);
        // Every round is refused, so the client stops after MaxAuthenticationRounds questions and
        // caches nothing.
        EXPECT_EQ(CHttpClient::MaxAuthenticationRounds, alwaysWrong.calls);
        EXPECT_TRUE(alwaysWrong.CachedValue(ServerKey).IsEmpty());
    }
    {
        ScriptedHandler unused({"secret"});
        // A Digest challenge is never put to the handler.
        CHttpClient client(Str(Url("/auth-digest/" + Records.Fresh("auth-digest"))));
        EXPECT_THROW(client.Head(), slib::http_exception);
        EXPECT_EQ(0, unused.calls);
    }
}

TEST(HttpClientTest, SecondHandlerIsRefused) {
    HttpAuthHandler first;
    EXPECT_EQ(&first, HttpAuthHandler::Current());
    // The second handler throws in its constructor and the first stays current.
    EXPECT_EQ("multiple instances", MessageOf<slib::exception>([] { HttpAuthHandler second; }));
    EXPECT_EQ(&first, HttpAuthHandler::Current());
}

namespace {

enum Stage { AtHead, AtBody };
enum Outcome { Fine, Plain, Http, Socket, StreamTimeout, Zlib };

struct BadPeerCase {
    const char* script;
    Stage stage;
    Outcome outcome;
    const char* message; // the start of the message
};

// Runs the case on the client and checks the outcome; the client must then serve a normal
// request.
void CheckBadPeer(CHttpClient& client, const BadPeerCase& c) {
    std::string tag = Records.Fresh(std::string("bad-") + c.script);
    client.SetUrl(Str(Url(std::string("/raw/") + c.script + "/" + tag)));
    std::string message;
    Outcome outcome = Fine;
    DWORD start = GetTickCount();
    try {
        client.Get();
        if (c.stage == AtBody)
            ReadBody(client);
    } catch (const slib::http_exception& e) {
        outcome = Http, message = Text(e.Message());
    } catch (const slib::socket_exception& e) {
        outcome = Socket, message = Text(e.Message());
    } catch (const slib::socket_stream_timeout& e) {
        outcome = StreamTimeout, message = Text(e.Message());
    } catch (const slib::zlib_exception& e) {
        outcome = Zlib, message = Text(e.Message());
    } catch (const slib::exception& e) {
        outcome = Plain, message = Text(e.Message());
    }
    EXPECT_EQ(c.outcome, outcome) << c.script << ": " << message;
    // An empty expected text matches at position 0 for any message.
    EXPECT_EQ(0u, message.find(c.message)) << c.script << ": " << message;
    // Each bad case must end within 20 seconds.
    EXPECT_LT(GetTickCount() - start, 20000u) << c.script;

    client.SetUrl(Str(Url("/echo/" + Records.Fresh("after-bad"))));
    client.Get();
    EXPECT_EQ("ok", ReadBody(client)) << c.script;
}

// The probe and the local test are done once, on a well-behaved script.
void Prepare(CHttpClient& client) {
    client.SetUrl(Str(Url("/echo/" + Records.Fresh("bad-probe"))));
    // A 2000 ms read time-out keeps the time-out cases short.
    client.responseTimeout = 2000;
    client.Get();
}

} // namespace

TEST(HttpClientTest, BadHeadsEndTheRequest) {
    const BadPeerCase cases[] = {
        {"icy", AtHead, Plain, "Invalid http-server answer."},
        {"empty", AtHead, Plain, "Invalid http-server answer."},
        {"no-space", AtHead, Plain, "Invalid http-server answer."},
        {"status-2000", AtHead, Http, "http server return error (2000) X [url=http://"},
        {"status-404", AtHead, Http, "http server return error (404) Not Found [url=http://"},
        {"status-204", AtBody, Fine, ""},
        {"head-without-end", AtHead, Plain, "Invalid http-server answer."},
        {"status-then-silence", AtHead, Socket, "reading data is timed out"},
        {"endless-line", AtHead, Plain, "Invalid http-server answer."},
        {"endless-head", AtHead, Plain, "Invalid http-server answer."},
        {"huge-length", AtHead, Plain, "Invalid http-server answer."},
        {"negative-length", AtHead, Plain, "Invalid http-server answer."},
        {"junk-length", AtHead, Plain, "Invalid http-server answer."},
    };
    CHttpClient client;
    Prepare(client);
    // The size limits of the head, not the time-out, are to stop the endless heads here.
    client.responseTimeout = 30000;
    for (const BadPeerCase& c : cases)
        CheckBadPeer(client, c);
}

TEST(HttpClientTest, BadBodiesEndTheRequest) {
    const BadPeerCase cases[] = {
        {"bad-chunk", AtBody, Plain, "invalid chunk size format"},
        {"chunk-extension", AtBody, Plain, "invalid chunk size format"},
        {"long-chunk-line", AtBody, Plain, "Line is long"},
        // a connection closed before the announced length was dropped: a socket failure
        {"cut-body", AtBody, Socket, "превышен лимит ожидания данных от сервера."},
        {"cut-body-silent", AtBody, Socket, "reading data is timed out"},
        {"cut-chunk", AtBody, StreamTimeout, "Socket receive fail: timeout"},
        {"bad-deflate", AtBody, Zlib, "gzip return code"},
        {"chunked-two", AtBody, Fine, ""},
        {"no-length", AtBody, Fine, ""},
    };
    CHttpClient client;
    Prepare(client);
    for (const BadPeerCase& c : cases)
        CheckBadPeer(client, c);
}

TEST(HttpClientTest, BodiesWithoutLengthOrInChunksArriveWhole) {
    CHttpClient client;
    Prepare(client);
    client.SetUrl(Str(Url("/raw/chunked-two/" + Records.Fresh("chunks"))));
    client.Get();
    // The two chunks arrive joined.
    EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz", ReadBody(client));
    client.SetUrl(Str(Url("/raw/no-length/" + Records.Fresh("no-length"))));
    client.Get();
    // With no length given, the body is read until the close: 70000 pattern bytes.
    EXPECT_EQ(Md5(Pattern(100000).substr(0, 70000)), Md5(ReadBody(client)));
}

TEST(HttpClientTest, SilentServerTimesOutByOperation) {
    CHttpClient client;
    Prepare(client);
    client.SetUrl(Str(Url("/silent/" + Records.Fresh("silent"))));
    DWORD start = GetTickCount();
    EXPECT_THROW(client.Get(), slib::socket_stream_timeout);
    DWORD elapsed = GetTickCount() - start;
    // The 2000 ms read time-out set in Prepare: between 1900 and 4000 ms.
    EXPECT_GE(elapsed, 1900u);
    EXPECT_LT(elapsed, 4000u);
    // Head and Post turn the same silence into an http_exception that names the URL;
    // "/silent/silent" relies on Fresh returning its name.
    EXPECT_EQ("http-server does not response [url=" + Url("/silent/silent") + "]",
              MessageOf<slib::http_exception>([&] { client.Head(); }));
    EXPECT_EQ("http-server does not response [url=" + Url("/silent/silent") + "]",
              MessageOf<slib::http_exception>([&] { client.Post("x", 1); }));
    client.SetUrl(Str(Url("/echo/" + Records.Fresh("after-silent"))));
    client.Get();
    EXPECT_EQ("ok", ReadBody(client));
}

TEST(HttpClientTest, BodyFieldsOfAnUploadDoNotStickToTheNextRequest) {
    std::string tag = Records.Fresh("sticky");
    CHttpClient client(Str(Url("/inflate/" + tag)));
    client.compressMode = HttpCompressAlways;
    std::string data = Pattern(5000);
    // BeginPost sets a length, chunked transfer and Original-Length; the later requests must go
    // out without them.
    slib::Write(*client.BeginPost(5000), data.data(), 5000);
    client.EndPost();
    EXPECT_EQ("5000 " + Md5(data), ReadBody(client));
    client.Post("abc", 3);
    // Three bytes are below the compression limit, so this POST goes plain with Content-Length 3.
    EXPECT_EQ("3 " + Md5("abc"), ReadBody(client));
    client.Get();
    // The GET sends no body, so the inflate path reports 0 bytes.
    EXPECT_EQ("0 " + Md5(""), ReadBody(client));
    std::string record = Records.Read(tag);
    // The GET is the last request in the record, so the text from it onward holds its head alone.
    std::string get = record.substr(record.find("GET "));
    EXPECT_EQ(0, Count(get, "Content-Length")) << get;
    EXPECT_EQ(0, Count(get, "Transfer-Encoding")) << get;
    EXPECT_EQ(0, Count(get, "Original-Length")) << get;
    std::string post = record.substr(record.rfind("POST "));
    EXPECT_EQ(1, Count(post, "Content-Length: 3\r\n")) << post;
    EXPECT_EQ(0, Count(post, "Transfer-Encoding")) << post;
}

TEST(HttpClientTest, CredentialsGoOnTheWireButNotIntoTheLog) {
    std::string tag = Records.Fresh("secret-log");
    CHttpClient client(Str(Url("/echo/" + tag + "?username=bob&password=p4ss")));
    client.request.authorization = AliceValue;
    client.request.headers.SetValue("Session-Key", "k-8d2f");
    client.Get();
    const std::string logged = testing_support::MemoryLogText();
    std::string record = Records.Read(tag);
    EXPECT_NE(std::string::npos, logged.find("[http] request: GET /echo/" + tag +
                                             "?username=bob&password=<hidden> HTTP/1.1"));
    EXPECT_NE(std::string::npos, logged.find("Authorization: <hidden>"));
    EXPECT_NE(std::string::npos, logged.find("Session-Key: <hidden>"));
    // Each secret is in the record but not in the log.
    for (const char* secret : {"YWxcN1T6w3LerkR7", "k-8d2f", "p4ss"}) {
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
        EXPECT_NE(std::string::npos, record.find(secret)) << secret;
    }
}

TEST(HttpClientTest, RefusedConnectionIsASocketError) {
    CHttpClient client(Str("http://127.0.0.1:18599/nothing"));
    client.compressMode = HttpCompressNever;
    EXPECT_THROW(client.Head(), slib::socket_exception);
}

// A server that keeps its connection open after an empty answer must not hold the client
// until the read time-out: the body is known to be empty.
TEST(HttpClientTest, EmptyAnswersOfAKeepAliveServerEndAtOnce) {
    CHttpClient client;
    Prepare(client);
    // Both bodies are known to be empty, so the read ends without waiting for the keep-alive
    // connection to close.
    for (const char* script : {"empty-keep-alive", "no-content-keep-alive"}) {
        client.SetUrl(Str(Url(std::string("/raw/") + script + "/" + Records.Fresh(script))));
        client.Get();
        EXPECT_EQ("", ReadBody(client)) << script;
    }
}

// A body that trickles in, never silent long enough for the read time-out, still ends with
// the limit of the whole answer.
TEST(HttpClientTest, TricklingAnswerMeetsTheAnswerLimit) {
    CHttpClient client;
    Prepare(client);
    // Each read still gets 2000 ms, but the whole answer is capped at 1500 ms.
    client.answerTimeLimit = 1500;
    CheckBadPeer(client, {"trickle", AtBody, StreamTimeout, "Socket receive fail: timeout"});
}

// Credentials given for one service go to that service only: not to another port of the same
// host (the second scripted server), nor to another scheme, neither by a new client nor by
// the client that obtained them once its URL changes.
TEST(HttpClientTest, CredentialsStayWithTheServiceTheyWereGivenFor) {
    ScriptedHandler handler({"secret"});
    CHttpClient client(Str(Url("/auth/" + Records.Fresh("auth-service"))));
    client.Get();
    EXPECT_EQ("welcome", ReadBody(client));
    ASSERT_EQ(AliceValue, Text(handler.CachedValue(ServerKey)));

    const std::string other = Records.Fresh("auth-other-port");
    // Port 18552 is a different service from the same host, and new clients send no credentials to
    // it.
    CHttpClient stranger(Str("http://127.0.0.1:18552/echo/" + other));
    stranger.Head();
    stranger.Get();
    client.SetUrl(Str("http://127.0.0.1:18552/echo/" + other));
    client.Head();
    client.Get();
    const std::string record = Records.Read(other);
    // The stranger's probe, HEAD and GET, then the client's HEAD and GET; the client does not
    // probe again after SetUrl.
    EXPECT_EQ(5, Count(record, " HTTP/1.1\r\n")) << record; // with the stranger's probe
    EXPECT_EQ(0, Count(record, "Authorization")) << record;

    // Back at the service that asked, the client sends them again without a new question.
    const std::string back = Records.Fresh("auth-service-back");
    client.SetUrl(Str(Url("/auth/" + back)));
    client.Get();
    EXPECT_EQ("welcome", ReadBody(client));
    // The cache under the original key still holds the value, so the handler is not asked again.
    EXPECT_EQ(1, handler.calls);
    EXPECT_EQ(1, Count(Records.Read(back), "Authorization: " + std::string(AliceValue)));
}

TEST(HttpClientTest, SecretsOfTheResponseHeadStayOutOfTheLog) {
    CHttpClient client(Str(Url("/cookie/" + Records.Fresh("cookie"))));
    client.Get();
    // The header is found by its lower-case name.
    EXPECT_NE(std::string::npos, Text(client.ResponseHeader("set-cookie")).find("c00k1e-5ecret"));
    const std::string logged = testing_support::MemoryLogText();
    EXPECT_NE(std::string::npos, logged.find("[http] response: HTTP/1.1 200 OK\n"));
    EXPECT_NE(std::string::npos, logged.find("\nSet-Cookie: <hidden>\n"));
    EXPECT_NE(std::string::npos, logged.find("\nX-Auth-Token: <hidden>\n"));
    // Only the password value in the query is masked; the rest of the Location stays as received.
    EXPECT_NE(std::string::npos, logged.find("\nLocation: /next?user=bob&password=<hidden>\n"));
    EXPECT_NE(std::string::npos, logged.find("\nContent-Length: 2\n"));
    for (const char* secret : {"c00k1e-5ecret", "t0ken-77", "pw-991"})
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
}

// The owner hands the [http] settings in; the process-wide chain is not asked.
TEST(HttpClientTest, SettingsComeFromTheSourceTheOwnerHandsIn) {
    slib::CMemIniFile settings;
    settings.SetValue("http", "proxy_host", "127.0.0.1");
    settings.SetValue("http", "proxy_port", "18550");
    settings.SetValue("http", "compress", "always");
    settings.SetValue("http", "timeout", "7");
    std::string tag = Records.Fresh("given-settings");
    CHttpClient client(Str("http://update.example.invalid/echo/" + tag), settings);
    // The timeout of 7 is in seconds and becomes 7000 ms.
    EXPECT_EQ(7000, client.responseTimeout);
    client.Get();
    EXPECT_EQ("ok", ReadBody(client));
    std::string record = Records.Read(tag);
    // The GET is the first request recorded: through a proxy there is no probe HEAD.
    EXPECT_EQ(0u, record.find("GET http://update.example.invalid/echo/" + tag + " HTTP/1.1\r\n"))
        << record;
    EXPECT_EQ(0, Count(record, "Accept-Encoding")) << record; // never through a proxy
}
