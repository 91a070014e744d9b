// The client against a web server nobody here wrote: Debian's lighttpd on 18551, serving
// the files and CGI programs tests/net/servers/http_fixture.py puts in place.
#include "net/HttpClient.h"

#include "HttpTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/Thread.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

using http_test::Text;

namespace {

// Base address for every URL in this file.
const char* const Lighttpd = "http://127.0.0.1:18551";

slib::string LighttpdUrl(const char* path) {
    return slib::string(Lighttpd) + path;
}

// Drains the client's body stream block by block until a read returns zero or less. Small block
// sizes force many reads, so the stream has to join its partial reads correctly. Body() must
// exist, so call this only after a request that has a body.
std::string ReadBody(CHttpClient& client, int block = 65536) {
    std::string result;
    std::vector<char> buffer(block);
    for (;;) {
        int32_t got = client.Body()->ReadBuffer(buffer.data(), block);
        if (got <= 0)
            break;
        result.append(buffer.data(), got);
    }
    return result;
}

// A repeatable byte pattern where byte i is (i*31+7) mod 251. Byte 0 is 7, byte 1 is 38, and byte
// 9 is 35 (286-251). A block read from the wrong offset therefore shows up as wrong bytes.
std::string FilePattern(int n) {
    std::string bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) % 251);
    return bytes;
}

// Copies the bytes into a memory stream and rewinds it before hashing, so the whole content is
// hashed. Comparing hashes keeps a failure message for a 300000-byte body short.
std::string Md5(const std::string& bytes) {
    slib::CMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.set_position(0);
    return Text(slib::StreamMD5(stream));
}

} // namespace

// The first request fetches a small static file. "Hello from lighttpd\n" is 20 bytes, which must
// match the CONTENT-LENGTH header; that header is looked up here in upper case and elsewhere in
// lower case. ResponseHeaders().Get(0) holds the status line.
TEST(HttpLighttpdTest, GetReadsAStaticFile) {
    CHttpClient client(LighttpdUrl("/hello.txt"));
    client.Get();
    EXPECT_EQ("Hello from lighttpd\n", ReadBody(client));
    EXPECT_EQ("20", Text(client.ResponseHeader("CONTENT-LENGTH")));
    EXPECT_EQ(0, Text(client.ResponseHeaders().Get(0)).find("HTTP/1.1 200"));

    // The same client is reused with a new URL. Reading 1000 bytes at a time must still give
    // exactly the 300000-byte pattern.
    client.SetUrl(LighttpdUrl("/pattern.bin"));
    client.Get();
    EXPECT_EQ(Md5(FilePattern(300000)), Md5(ReadBody(client, 1000)));
}

// A HEAD answer reports the file length but has no body, so Body() is null. The socket is closed
// after Head unless keepAfterHead is set.
TEST(HttpLighttpdTest, HeadGivesTheLengthAndNoBody) {
    CHttpClient client(LighttpdUrl("/pattern.bin"));
    client.Head();
    EXPECT_EQ("300000", Text(client.ResponseHeader("content-length")));
    EXPECT_EQ(nullptr, client.Body());
    EXPECT_FALSE(client.Socket().IsOpen());
    client.keepAfterHead = true;
    client.Head();
    EXPECT_TRUE(client.Socket().IsOpen());
}

// A 404 throws http_exception, and its message carries the code, the reason and the URL. The later
// Get shows the client still works after the failure.
TEST(HttpLighttpdTest, MissingFileIsAnHttpError) {
    CHttpClient client(LighttpdUrl("/missing.txt"));
    EXPECT_EQ("http server return error (404) Not Found [url=http://127.0.0.1:18551/missing.txt]",
              http_test::MessageOf<slib::http_exception>([&] { client.Get(); }));
    client.SetUrl(LighttpdUrl("/hello.txt"));
    client.Get();
    EXPECT_EQ("Hello from lighttpd\n", ReadBody(client));
}

// The CGI replies with the byte count and the MD5 of what it received, so both size and content
// are checked.
TEST(HttpLighttpdTest, PostAndStreamedPostReachTheCgi) {
    std::string data = FilePattern(200000);
    CHttpClient client(LighttpdUrl("/post.py"));
    client.Post(data.data(), 5000);
    EXPECT_EQ("5000 " + Md5(data.substr(0, 5000)), ReadBody(client));

    // Streamed without compression: a plain body of the announced length.
    client.compressMode = HttpCompressNever;
    // The announced length of 200000 is filled exactly by 20 writes of 10000 bytes. EndPost then
    // lets the answer be read.
    slib::CStream* body = client.BeginPost(200000);
    for (int at = 0; at < 200000; at += 10000)
        slib::Write(*body, data.data() + at, 10000);
    client.EndPost();
    EXPECT_EQ("200000 " + Md5(data), ReadBody(client));
}

// The 7-byte reads make reads cross the chunk boundaries of a chunked CGI answer. The
// transfer-encoding header is compared without regard to case.
TEST(HttpLighttpdTest, ChunkedAnswerOfACgi) {
    CHttpClient client(LighttpdUrl("/chunked.py"));
    client.Get();
    EXPECT_TRUE(client.ResponseHeader("transfer-encoding").Equals("chunked", true));
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += "line " + std::to_string(i) + " of the chunked answer\n";
    EXPECT_EQ(expected, ReadBody(client, 7));
}

// "bytes=299990-" runs to the end of the file, giving 10 bytes. "bytes=-5" is the last 5 bytes, so
// from 299995. A new client for each case keeps one Range header out of the next request.
TEST(HttpLighttpdTest, ByteRangesOfAFile) {
    struct RangeCase {
        const char* range;
        int from;
        int length;
    } cases[] = {
        {"bytes=100-199", 100, 100}, {"bytes=299990-", 299990, 10}, {"bytes=-5", 299995, 5}};
    std::string file = FilePattern(300000);
    for (const RangeCase& c : cases) {
        CHttpClient client(LighttpdUrl("/pattern.bin"));
        client.request.headers.SetValue("Range", c.range);
        client.Get();
        // A range request must get the 206 Partial Content status.
        EXPECT_EQ(0, Text(client.ResponseHeaders().Get(0)).find("HTTP/1.1 206")) << c.range;
        EXPECT_EQ(file.substr(c.from, c.length), ReadBody(client)) << c.range;
    }
}

namespace {

// Waits on a server that never answers, with no time-out of its own.
class SilentRequestThread : public slib::CThread {
public:
    int Execute() override {
        CHttpClient client("http://127.0.0.1:18550/silent/terminate");
        // A response time-out of 0 leaves Head blocked until the thread is terminated.
        client.responseTimeout = 0;
        client.Head();
        return 0;
    }
};

} // namespace

// The thread gets 1500 ms to start waiting. Terminate must then end it in under 2500 ms, and the
// thread's error text must contain "operation aborted". This shows the blocked Head was cancelled
// and did not finish normally.
TEST(HttpLighttpdTest, TerminateEndsAWaitingRequest) {
    SilentRequestThread thread;
    thread.Start();
    Sleep(1500);
    DWORD start = GetTickCount();
    thread.Terminate();
    ASSERT_TRUE(thread.WaitFor(5000));
    EXPECT_LT(GetTickCount() - start, 2500u);
    EXPECT_NE(std::string::npos, Text(thread.ErrorText()).find("operation aborted"))
        << Text(thread.ErrorText());
}
