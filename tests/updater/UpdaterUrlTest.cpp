// Update server urls with numbered hosts, and what a failure does to them.
#include "updater/UpdaterUrl.h"

#include <gtest/gtest.h>

// Each case builds a server from a url with target revision 7. A closed "$(...)" holding one to
// nine characters becomes a number padded with zeros to that many digits. So "xx" counts 00 to 99
// and nine characters count up to 999999999. Percent escapes elsewhere in the url are left alone.
// An empty placeholder, ten characters, a missing ')' or no placeholder leaves the server
// untemplated, with the url kept as written and a last number of 0.
TEST(UpdaterUrl, PlaceholderBecomesZeroPaddedNumber) {
    struct Case {
        const char* url;
        bool templated;
        int last;
        const char* first;
        const char* second;
    } cases[] = {
        {"http://upd$(xx).example.com/master.cgi", true, 99, "http://upd00.example.com/master.cgi",
         "http://upd01.example.com/master.cgi"},
        {"http://h$(n)/m.cgi", true, 9, "http://h0/m.cgi", "http://h1/m.cgi"},
        {"http://h$(123456789)/m.cgi", true, 999999999, "http://h000000000/m.cgi",
         "http://h000000001/m.cgi"},
        {"http://h$(xx)/a%20b.cgi?x=%41", true, 99, "http://h00/a%20b.cgi?x=%41",
         "http://h01/a%20b.cgi?x=%41"},
        {"http://h$()/m.cgi", false, 0, "http://h$()/m.cgi", "http://h$()/m.cgi"},
        {"http://h$(1234567890)/m.cgi", false, 0, "http://h$(1234567890)/m.cgi",
         "http://h$(1234567890)/m.cgi"},
        {"http://h$(xx/m.cgi", false, 0, "http://h$(xx/m.cgi", "http://h$(xx/m.cgi"},
        {"http://plain/m.cgi", false, 0, "http://plain/m.cgi", "http://plain/m.cgi"},
    };
    for (const auto& c : cases) {
        CUpdaterUrl server(c.url, 7);
        EXPECT_EQ(server.templated, c.templated) << c.url;
        EXPECT_EQ(server.targetRevision, 7u);
        EXPECT_EQ(server.firstNumber, 0) << c.url;
        EXPECT_EQ(server.lastNumber, c.last) << c.url;
        EXPECT_STREQ(server.Url().CStr(), c.first) << c.url;
        // Only templated servers are stepped here; for plain servers, NextServer is a toggle
        // shared by every instance and is tested on its own below.
        if (c.templated) {
            EXPECT_TRUE(server.NextServer());
            EXPECT_STREQ(server.Url().CStr(), c.second) << c.url;
        }
    }
}

TEST(UpdaterUrl, TemplatedServerWalksEveryNumberThenStartsOver) {
    CUpdaterUrl server("http://h$(x).example/m.cgi", 0);
    for (int i = 1; i <= 9; ++i) {
        EXPECT_TRUE(server.NextServer()) << i;
        EXPECT_EQ(server.currentNumber, i);
    }
    EXPECT_STREQ(server.Url().CStr(), "http://h9.example/m.cgi");
    // With a one-character placeholder the last number is 9. Stepping past it returns false and
    // goes back to 0, and the following step succeeds again, so the walk repeats.
    EXPECT_FALSE(server.NextServer());
    EXPECT_EQ(server.currentNumber, 0);
    EXPECT_STREQ(server.Url().CStr(), "http://h0.example/m.cgi");
    EXPECT_TRUE(server.NextServer());
}

// The comparisons are relative, because the shared toggle's state at the start depends on what ran
// before. c equals a even though it was called on a different server, so all plain servers flip
// one value. The url itself never changes.
TEST(UpdaterUrl, PlainServersShareOneRetryToggle) {
    CUpdaterUrl first("http://a/m.cgi", 0);
    CUpdaterUrl second("http://b/m.cgi", 0);
    bool a = first.NextServer();
    bool b = first.NextServer();
    bool c = second.NextServer();
    bool d = first.NextServer();
    EXPECT_NE(a, b);
    EXPECT_EQ(c, a);
    EXPECT_EQ(d, b);
    EXPECT_STREQ(first.Url().CStr(), "http://a/m.cgi");
}
