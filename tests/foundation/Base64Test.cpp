/*
 * Checks that Base64 encoding of short inputs gives the expected padded text and that decoding
 * returns the input, that every byte value survives a round trip, and that the decoder ignores CR
 * and LF between groups.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

using slib::string;

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"user:pass", "dXNlcjpwYXNz"},
    };
    // The length is passed separately, so the empty case encodes zero bytes and is expected to
    // give an empty string.
    for (const auto& c : cases) {
        const int length = static_cast<int>(strlen(c.plain));
        EXPECT_STREQ(c.encoded, slib::Base64Encode(c.plain, length).CStr()) << c.plain;
        EXPECT_STREQ(c.plain, slib::Base64Decode(c.encoded).CStr()) << c.encoded;
    }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    const string decoded = slib::Base64Decode(slib::Base64Encode(bytes, 256));
    // A length of 256 shows that the decoded string keeps its zero bytes, since byte 0 comes first
    // and a length found by scanning for a terminator would be 0.
    ASSERT_EQ(256, decoded.Length());
    EXPECT_EQ(0, memcmp(bytes, decoded.CStr(), 256));
}

TEST(Base64Test, DecodeSkipsLineBreaks) {
    EXPECT_STREQ("foobar", slib::Base64Decode("Zm9v\r\nYmFy").CStr());
}
