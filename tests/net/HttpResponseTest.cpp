/*
 * Tests the functions that parse a server's answer. ReadHttpHead reads header lines from a stream
 * up to the blank line, within HttpHeadLimits, and leaves the stream at the start of the body.
 * ParseHttpStatusLine splits a status line into code and reason. IsHttpSuccess judges the code,
 * and ParseHttpLength checks a Content-Length value. A head that ends early or breaks a limit
 * raises "Invalid http-server answer.".
 */
#include "net/HttpResponse.h"

#include "HttpTestSupport.h"

#include "foundation/Exception.h"
#include "streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>

using http_test::Fill;
using http_test::MessageOf;
using http_test::Text;

// CRLF, a bare LF and a NUL all end a line. The text that comes back joins the lines with "\n".
TEST(HttpResponseTest, HeadStopsAtTheEmptyLineAndLeavesTheBody) {
    slib::CMemoryStream stream;
    const char bytes[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\nX-Nul: a\0b\r\n\r\nbody";
    Fill(stream, std::string(bytes, sizeof bytes - 1));
    slib::string text;
    ASSERT_EQ(HttpHeadComplete, ReadHttpHead(stream, HttpHeadLimits(), text));
    // A NUL ends a line as a line feed does.
    EXPECT_EQ("HTTP/1.1 200 OK\nContent-Length: 4\nX-Nul: a\nb\n", Text(text));
    // The stream must stop just after the blank line, 4 bytes before the end, so "body" is still
    // unread.
    EXPECT_EQ(static_cast<int32_t>(sizeof bytes - 1 - 4), stream.position());
}

// With a 100-byte line limit and a 1000-byte head limit, each bad head is rejected. The position
// stays below 1200, so reading stops near the limit and does not consume the whole input.
TEST(HttpResponseTest, BadHeadsAreInvalidAnswers) {
    HttpHeadLimits limits;
    limits.maxLineLength = 100;
    limits.maxHeadLength = 1000;
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\nX: 1\r\n",                           // the stream ends in the head
        "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a'),       // an endless line
        "HTTP/1.1 200 OK\r\n" + std::string(2000, 'h') + "\r\n", // a line over the limit
    };
    for (const std::string& bytes : cases) {
        slib::CMemoryStream stream;
        Fill(stream, bytes);
        slib::string text;
        EXPECT_EQ("Invalid http-server answer.",
                  MessageOf<slib::exception>([&] { ReadHttpHead(stream, limits, text); }));
        EXPECT_LE(stream.position(), 1200);
    }
    // Each line here is 52 bytes, well under the line limit. The 100 lines total about 5200 bytes,
    // which breaks the 1000-byte head limit.
    std::string manyLines;
    for (int i = 0; i < 100; ++i)
        manyLines += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    slib::CMemoryStream stream;
    Fill(stream, "HTTP/1.1 200 OK\r\n" + manyLines + "\r\n");
    slib::string text;
    EXPECT_EQ("Invalid http-server answer.",
              MessageOf<slib::exception>([&] { ReadHttpHead(stream, limits, text); }));
    EXPECT_LE(stream.position(), 1100);
}

// valid is what ParseHttpStatusLine returns, and success is what IsHttpSuccess says for the parsed
// code.
struct StatusCase {
    const char* line;
    bool valid;
    const char* code;
    const char* reason;
    bool success;
};

// The protocol name matches in any case, and the reason may be missing. Codes of any length parse,
// but "2000" and "20" do not count as success, while 200, 204 and 206 do. A non-HTTP protocol or a
// missing code is invalid.
TEST(HttpResponseTest, StatusLines) {
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK", true, "200", "OK", true},
        {"HTTP/1.1 204", true, "204", "", true},
        {"HTTP/1.0 2000 X", true, "2000", "X", false},
        {"http/1.1 206 Partial Content", true, "206", "Partial Content", true},
        {"HTTP/1.1 404 Not Found", true, "404", "Not Found", false},
        {"HTTP/1.1 20 short", true, "20", "short", false},
        {"ICY 200 OK", false, "", "", false},
        {"HTTP/1.1", false, "", "", false},
    };
    for (const StatusCase& c : cases) {
        slib::string code;
        slib::string reason;
        EXPECT_EQ(c.valid, ParseHttpStatusLine(c.line, code, reason)) << c.line;
        if (!c.valid)
            continue;
        EXPECT_EQ(c.code, Text(code)) << c.line;
        EXPECT_EQ(c.reason, Text(reason)) << c.line;
        EXPECT_EQ(c.success, IsHttpSuccess(code)) << c.line;
    }
}

// Empty text means 0, and surrounding spaces are allowed. INT32_MAX is accepted but one more is
// rejected. Signs and trailing letters fail.
TEST(HttpResponseTest, ContentLengths) {
    struct LengthCase {
        const char* text;
        bool valid;
        int32_t length;
    } cases[] = {
        {"", true, 0},
        {"0", true, 0},
        {" 1234 ", true, 1234},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"-5", false, 0},
        {"12abc", false, 0},
        {"+3", false, 0},
    };
    for (const LengthCase& c : cases) {
        // The starting value of -1 shows that a valid parse really writes the result.
        int32_t length = -1;
        EXPECT_EQ(c.valid, ParseHttpLength(c.text, length)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.length, length) << c.text;
        }
    }
}
