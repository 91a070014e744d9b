/*
 * CHttpStream wraps an inner stream as a response body. Reads are capped at the content length, or
 * run to the inner stream's end when the length is unknown, and writes pass straight through.
 * CHttpChunkedStream frames writes as chunks and ends them with a terminator chunk, either from
 * Finish or from its destructor. On reads it decodes chunked data back into plain bytes. A body
 * that ends too early raises the server-data message or a socket time-out. Bad or overlong size
 * lines raise their own messages.
 */
#include "net/HttpStream.h"

#include "HttpTestSupport.h"

#include "foundation/Exception.h"
#include "streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using http_test::Contents;
using http_test::Fill;
using http_test::MessageOf;

namespace {

// The exact text the streams raise when the data ends before the announced amount.
const char* const ServerDataLimit = "превышен лимит ожидания данных от сервера.";

// Reads in blocks of the given size until a read returns zero or less. Small blocks make reads
// cross chunk boundaries.
std::string ReadAll(slib::CStream& stream, int block) {
    std::string result;
    std::vector<char> buffer(block);
    for (;;) {
        int32_t got = stream.ReadBuffer(buffer.data(), block);
        if (got <= 0)
            break;
        result.append(buffer.data(), got);
    }
    return result;
}

} // namespace

// Reads stop at the length of 10: first 6 bytes, then 4, then 0. "extra" is left in the inner
// stream.
TEST(HttpStreamTest, LengthLimitedReadStopsAtContentLength) {
    slib::CMemoryStream inner;
    Fill(inner, "0123456789extra");
    CHttpStream body(inner, 10);
    char buffer[64];
    EXPECT_EQ(6, body.ReadBuffer(buffer, 6));
    EXPECT_EQ(4, body.ReadBuffer(buffer, 64));
    EXPECT_EQ("6789", std::string(buffer, 4));
    EXPECT_EQ(0, body.ReadBuffer(buffer, 64));
    EXPECT_EQ(10, body.position());
}

// Only 3 of the 10 announced bytes exist, so the read throws rather than returning a short count.
TEST(HttpStreamTest, ShortBodyRaisesTheServerLimitMessage) {
    slib::CMemoryStream inner;
    Fill(inner, "abc");
    CHttpStream body(inner, 10);
    char buffer[64];
    EXPECT_EQ(ServerDataLimit, MessageOf<slib::exception>([&] { body.ReadBuffer(buffer, 64); }));
}

// With an unknown length, reads run until the inner stream is used up: 4096 + 904 = 5000 bytes.
TEST(HttpStreamTest, UnknownLengthReadsUntilTheInnerStreamEnds) {
    slib::CMemoryStream inner;
    Fill(inner, std::string(5000, 'z'));
    CHttpStream body(inner, CHttpStream::UnknownLength);
    char buffer[4096];
    EXPECT_EQ(4096, body.ReadBuffer(buffer, 4096));
    EXPECT_EQ(904, body.ReadBuffer(buffer, 4096));
    EXPECT_EQ(0, body.ReadBuffer(buffer, 4096));
}

// An announced length of 0 is an empty body: nothing is read from the connection, where a
// server that keeps it open would leave the reader waiting.
TEST(HttpStreamTest, ZeroLengthIsAnEmptyBody) {
    slib::CMemoryStream inner;
    Fill(inner, "HTTP/1.1 200 OK\r\n");
    CHttpStream body(inner, 0);
    char buffer[64];
    EXPECT_EQ(0, body.ReadBuffer(buffer, 64));
    EXPECT_EQ(0, inner.position());
}

// Position counts body bytes only, so it starts at 0 even though the inner stream is already at 4.
TEST(HttpStreamTest, BodyPositionStartsWhereTheBodyStarts) {
    slib::CMemoryStream inner;
    Fill(inner, "HEADbody");
    char head[4];
    inner.ReadBuffer(head, 4);
    CHttpStream body(inner, 4);
    char buffer[16];
    EXPECT_EQ(0, body.position());
    EXPECT_EQ(4, body.ReadBuffer(buffer, 16));
    EXPECT_EQ(4, body.position());
    EXPECT_EQ(0, body.ReadBuffer(buffer, 16));
}

TEST(HttpStreamTest, WritesPassThroughEvenPastTheLength) {
    slib::CMemoryStream inner;
    {
        CHttpStream body(inner, 4);
        EXPECT_EQ(3, body.WriteBuffer("abc", 3));
        EXPECT_EQ(3, body.WriteBuffer("def", 3)); // logged as a warning, still written
    }
    EXPECT_EQ("abcdef", Contents(inner));
}

// Each write becomes a chunk: the size in hex, a space, CRLF, the data and CRLF. A second Finish
// writes no second terminator.
TEST(HttpChunkedStreamTest, UploadFramesEachWriteAndEndsOnce) {
    slib::CMemoryStream inner;
    {
        CHttpChunkedStream body(inner);
        EXPECT_EQ(3, body.WriteBuffer("abc", 3));
        body.Finish();
        body.Finish();
    }
    EXPECT_EQ(std::string("3 \r\nabc\r\n0\r\n\r\n"), Contents(inner));
}

// 26 is written as lower-case "1a". A zero-length write returns 0 and adds no empty chunk, which
// would end the body early. The destructor writes the terminator when Finish was not called.
TEST(HttpChunkedStreamTest, UploadSizesAreLowerCaseHexAndDestructorTerminates) {
    slib::CMemoryStream inner;
    std::string data(26, 'q');
    {
        CHttpChunkedStream body(inner);
        EXPECT_EQ(0, body.WriteBuffer("", 0));
        body.WriteBuffer(data.data(), 26);
    }
    EXPECT_EQ("1a \r\n" + data + "\r\n0\r\n\r\n", Contents(inner));
}

// When no data was written, even the terminator is left out, and the inner stream stays empty.
TEST(HttpChunkedStreamTest, NothingWrittenSendsNoTerminator) {
    slib::CMemoryStream inner;
    {
        CHttpChunkedStream body(inner);
        body.Finish();
    }
    EXPECT_EQ(0, inner.size());
}

// A single read returns the data of both chunks, 5 + 26 = 31 bytes. It also consumes the trailer,
// so EndOfBody is true afterwards.
TEST(HttpChunkedStreamTest, TwoChunksComeBackInOneRead) {
    slib::CMemoryStream inner;
    Fill(inner, "5\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\ntrailer: x\r\n\r\n");
    CHttpChunkedStream body(inner);
    char buffer[100];
    ASSERT_EQ(31, body.ReadBuffer(buffer, 100));
    EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz", std::string(buffer, 31));
    EXPECT_TRUE(body.EndOfBody());
    EXPECT_EQ(0, body.ReadBuffer(buffer, 100));
}

TEST(HttpChunkedStreamTest, SmallReadsCrossChunkBoundaries) {
    slib::CMemoryStream inner;
    Fill(inner, "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    CHttpChunkedStream body(inner);
    EXPECT_EQ("abcdefg", ReadAll(body, 2));
}

struct BadChunkCase {
    const char* body;
    const char* message;
};

// A chunk extension, non-hex digits or a minus sign are format errors. A nine-digit size line gets
// the separate "invalid chunk size" message. Input cut inside chunk data gives a socket time-out,
// and input cut in a size line or before its line break gives the server-data message.
TEST(HttpChunkedStreamTest, MalformedChunkSizes) {
    const BadChunkCase cases[] = {
        {"1a;ext\r\n", "invalid chunk size format"},
        {"zz\r\nabc\r\n", "invalid chunk size format"},
        {"-1\r\n", "invalid chunk size format"},
        {"000000010\r\n", "invalid chunk size"},
        {"5\r\nab", "Socket receive fail: timeout"}, // cut inside chunk data
        {"5", ServerDataLimit},                      // cut inside a size line
        {"3\r\nabc", ServerDataLimit},               // cut before the line break
    };
    for (const BadChunkCase& c : cases) {
        slib::CMemoryStream inner;
        Fill(inner, c.body);
        CHttpChunkedStream body(inner);
        char buffer[100];
        EXPECT_EQ(c.message, MessageOf<slib::exception>([&] { body.ReadBuffer(buffer, 100); }))
            << c.body;
    }
}

// Missing chunk data raises the socket_stream_timeout type, not only its message.
TEST(HttpChunkedStreamTest, ChunkDataFailureIsATimeout) {
    slib::CMemoryStream inner;
    Fill(inner, "10\r\nshort");
    CHttpChunkedStream body(inner);
    char buffer[100];
    EXPECT_THROW(body.ReadBuffer(buffer, 100), slib::socket_stream_timeout);
}

// A size line may hold at most 127 characters before its CR LF. After 128 bytes with no line feed
// the read fails, and the endless input is consumed only up to position 128.
TEST(HttpChunkedStreamTest, EndlessLineIsCutAt127Characters) {
    slib::CMemoryStream inner;
    Fill(inner, std::string(127, '0') + "\r\n");
    CHttpChunkedStream boundary(inner);
    char buffer[10];
    // 127 characters and CR: 128 bytes without a line feed.
    EXPECT_EQ("Line is long", MessageOf<slib::exception>([&] { boundary.ReadBuffer(buffer, 10); }));

    slib::CMemoryStream longer;
    Fill(longer, std::string(100000, 'f'));
    CHttpChunkedStream endless(longer);
    EXPECT_EQ("Line is long", MessageOf<slib::exception>([&] { endless.ReadBuffer(buffer, 10); }));
    EXPECT_EQ(128, longer.position());
}

// Upper-case hex and spaces around the size are accepted.
TEST(HttpChunkedStreamTest, UpperCaseSizeAndPaddedLineAreAccepted) {
    slib::CMemoryStream inner;
    Fill(inner, " 1A \r\n" + std::string(26, 'k') + "\r\n0\r\n\r\n");
    CHttpChunkedStream body(inner);
    EXPECT_EQ(std::string(26, 'k'), ReadAll(body, 7));
}
