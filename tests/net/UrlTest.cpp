/*
 * Checks CUrl parsing, formatting, default ports and escaping against tables of expected values,
 * and checks Base64EncodeTo's rules for buffer size, null sources and bad arguments. Each table
 * test streams its input into the failure message, so a failing row names itself.
 */
#include "foundation/Base64.h"
#include "foundation/Exception.h"
#include "net/Url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using slib::string;

namespace {

// Copies exactly Length() bytes from CStr(), so the comparison uses the string's own length
// instead of stopping at the first zero byte.
std::string Text(const string& text) {
    return std::string(text.CStr(), text.Length());
}

} // namespace

TEST(UrlTest, ParsesTheFiveParts) {
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        {"example/x", "http", "example", 0, "/x", ""},
        {"https://h:8443/a/b?x=1&y=2", "https", "h", 8443, "/a/b", "x=1&y=2"},
        {"h:81", "http", "h", 81, "/", ""},
        {"http://h/p:9", "http", "h/p", 9, "/", ""},
        {"http://127.0.0.1:8085/cgi-bin/server.cgi", "http", "127.0.0.1", 8085,
         "/cgi-bin/server.cgi", ""},
        {"ftp://files.example.org", "ftp", "files.example.org", 0, "/", ""},
        {"host.example?q=1", "http", "host.example?q=1", 0, "/", ""},
        {"http://h/a?b?c", "http", "h", 0, "/a", "b?c"},
        {"http://h/?", "http", "h", 0, "/", ""},
        {"http://h:/x", "http", "h", 0, "/x", ""},
        {"http://h:abc", "http", "h", 0, "/", ""},
        {"x:/", "http", "x", 0, "/", ""},
        {"http://", "http", "", 0, "/", ""},
        {"", "http", "", 0, "/", ""},
        // No user information and no fragments: such texts split by the same rules.
        {"http://user:pw@h/x#frag", "http", "user", 0, "/x#frag", ""},
        {"http://h/x?q=1#frag", "http", "h", 0, "/x", "q=1#frag"},
        {"HTTPS://Host/Path", "HTTPS", "Host", 0, "/Path", ""},
    };
    for (const auto& c : cases) {
        const CUrl url = CUrl::Parse(c.text);
        EXPECT_EQ(c.scheme, Text(url.scheme)) << c.text;
        EXPECT_EQ(c.host, Text(url.host)) << c.text;
        EXPECT_EQ(c.port, url.port) << c.text;
        EXPECT_EQ(c.path, Text(url.path)) << c.text;
        EXPECT_EQ(c.query, Text(url.query)) << c.text;
    }
}

// SetFromText resets whatever the new text lacks, so https, 1 and q do not carry over from the old
// value.
TEST(UrlTest, SetFromTextReplacesEveryField) {
    CUrl url("https://a:1/p?q");
    url.SetFromText("b");
    EXPECT_EQ("http", Text(url.scheme));
    EXPECT_EQ("b", Text(url.host));
    EXPECT_EQ(0, url.port);
    EXPECT_EQ("/", Text(url.path));
    EXPECT_TRUE(url.query.IsEmpty());
}

// A 5000-byte host and a 5000-byte query each come back at 4096, so the parser cuts long parts
// instead of rejecting them.
TEST(UrlTest, LongPartsAreCutAtTheirLimits) {
    const std::string host(5000, 'h');
    EXPECT_EQ(4096, CUrl::Parse(host.c_str()).host.Length());
    const std::string query = "http://h/p?" + std::string(5000, 'q');
    EXPECT_EQ(4096, CUrl::Parse(query.c_str()).query.Length());
}

// A port that cannot be a TCP port would silently connect elsewhere once cut to 16 bits.
TEST(UrlTest, APortOutsideTheTcpRangeIsAnInvalidUrl) {
    // 65536 and 99999 do not fit in 16 bits and -1 is negative. Each must throw with the whole
    // input quoted, while 65535 still parses.
    for (const char* text : {"http://h:65536/x", "h:99999", "http://h:-1/x"}) {
        try {
            CUrl::Parse(text);
            ADD_FAILURE() << text;
        } catch (const slib::exception& error) {
            EXPECT_EQ(std::string("Invalid url '") + text + "'.", Text(error.Message()));
        }
    }
    EXPECT_EQ(65535, CUrl::Parse("h:65535").port);
}

TEST(UrlTest, FormatsTheRequestedParts) {
    const CUrl url = CUrl::Parse("https://h:8443/a/b?x=1&y=2");
    const struct {
        int parts;
        const char* text;
    } cases[] = {
        {UrlAll, "https://h:8443/a/b?x=1&y=2"},
        {UrlRequestUri, "/a/b?x=1&y=2"},
        {UrlHostAndPort, "h:8443"},
        {UrlWithoutQuery, "https://h:8443/a/b"},
        {UrlScheme, "https://"},
        {UrlQuery, "?x=1&y=2"},
        {0, ""},
    };
    // UrlScheme includes the '://' separator, UrlQuery includes the leading '?', and 0 yields an
    // empty string.
    for (const auto& c : cases)
        EXPECT_EQ(c.text, Text(url.Format(c.parts))) << c.parts;

    // With an empty scheme, Format writes neither the scheme nor '://', and port 0 is left out.
    CUrl bare;
    bare.scheme = string();
    bare.host = "h";
    bare.path = "/p";
    EXPECT_EQ("h/p", Text(bare.Format(UrlAll)));
    EXPECT_EQ("h", Text(bare.Format(UrlHostAndPort)));
}

TEST(UrlTest, DefaultRecordIsHttpOnLocalhost) {
    const CUrl url;
    EXPECT_EQ("http://localhost", Text(url.Format(UrlAll)));
    // The default formats with no port or path, yet EffectivePort still supplies 80 from the http
    // scheme.
    EXPECT_EQ(80, url.EffectivePort());
}

TEST(UrlTest, DefaultPortsByScheme) {
    const struct {
        const char* scheme;
        int port;
    } cases[] = {{"", 80},    {"http", 80}, {"HTTP", 80},  {"https", 443}, {"HttpS", 443},
                 {"ftp", 21}, {"FTP", 21},  {"gopher", 0}, {"httpx", 0}};
    // Scheme matching ignores case, an empty scheme counts as http, and unknown schemes give 0. An
    // explicit port wins over the default, as 8443 does over 443.
    for (const auto& c : cases)
        EXPECT_EQ(c.port, CUrl::DefaultPort(c.scheme)) << c.scheme;
    EXPECT_EQ(80, CUrl::Parse("example/x").EffectivePort());
    EXPECT_EQ(443, CUrl::Parse("https://h/x").EffectivePort());
    EXPECT_EQ(8443, CUrl::Parse("https://h:8443/x").EffectivePort());
}

TEST(UrlTest, EscapesTheFixedCharacterSetOnly) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"x y", "x%20y"},
        {"x=1&y=2", "x=1&y=2"},
        {"\"#%'*,<>[]^`~\\ {|}", "%22%23%25%27%2A%2C%3C%3E%5B%5D%5E%60%7E%5C%20%7B%7C%7D"},
        {"a+b/c?d:e;f@g$h!i(j)k", "a+b/c?d:e;f@g$h!i(j)k"},
        {"\xE9\xF1\x80\xFF", "\xE9\xF1\x80\xFF"},
        {"", ""},
    };
    // Only the listed characters become uppercase %XX; + / ? : ; @ $ ! ( ) and the high bytes in
    // the table stay as they are.
    for (const auto& c : cases)
        EXPECT_EQ(c.escaped, Text(CUrl::Escape(c.text))) << c.text;
    // Control bytes other than those of the set pass unchanged too.
    EXPECT_EQ(std::string("a\tb\x01", 4), Text(CUrl::Escape(string("a\tb\x01", 4))));
}

TEST(Base64EncodeToTest, EncodesIntoTheCallersBufferWithATerminator) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
    for (const auto& c : cases) {
        char buffer[16];
        memset(buffer, '#', sizeof(buffer));
        const int length = static_cast<int>(strlen(c.plain));
        // The size given is the encoded length plus one for the terminator: 'foob' gives
        // (4+2)/3*4+1 = 9. The return value does not count the terminator.
        const int written = slib::Base64EncodeTo(c.plain, length, buffer, (length + 2) / 3 * 4 + 1);
        EXPECT_EQ(static_cast<int>(strlen(c.encoded)), written) << c.plain;
        EXPECT_STREQ(c.encoded, buffer) << c.plain;
    }
}

TEST(Base64EncodeToTest, RefusesATooSmallBufferWithoutWriting) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // Four bytes cannot hold 'Zm9v' and its terminator, so the call returns -1, and the unchanged
    // '#' fill shows nothing was written. Five bytes are enough.
    EXPECT_EQ(-1, slib::Base64EncodeTo("foo", 3, buffer, 4));
    EXPECT_EQ(std::string(8, '#'), std::string(buffer, 8));
    EXPECT_EQ(4, slib::Base64EncodeTo("foo", 3, buffer, 5));
}

TEST(Base64EncodeToTest, NullSourceGivesNothing) {
    char buffer[4] = "xyz";
    // A null source returns 0 and writes only the terminator, even when the count is nonzero.
    EXPECT_EQ(0, slib::Base64EncodeTo(nullptr, 5, buffer, 4));
    EXPECT_STREQ("", buffer);
}

TEST(Base64EncodeToTest, MisuseIsAProgrammingError) {
    char buffer[8];
    const struct {
        char* destination;
        int size;
        int count;
    } cases[] = {{nullptr, 8, 1}, {buffer, 0, 1}, {buffer, -1, 1}, {buffer, 8, -1}};
    for (const auto& c : cases) {
        try {
            slib::Base64EncodeTo("a", c.count, c.destination, c.size);
            ADD_FAILURE() << c.size << " " << c.count;
        } catch (const slib::exception& error) {
            EXPECT_EQ("dst != NULL && dstlen > 0 && srclen >= 0", Text(error.Message()));
        }
    }
}
