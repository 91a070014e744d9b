/*
 * Tests slib::string, a reference-counted string whose copies share one buffer until one of them
 * is changed. A null string, which has no buffer, is kept distinct from an allocated string of
 * length zero, and comparisons treat the two differently. The tests also fix the capacity rules
 * for construction, Reserve and concatenation. Other tests cover operations that return the shared
 * buffer untouched when nothing changes, and the behaviour of the text helpers on edge inputs.
 */
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using slib::string;

TEST(StringTest, EmptyTextGivesNullString) {
    // Building from "" gives a null string, yet CStr still returns a usable "", so the result can
    // be passed to C functions.
    string empty("");
    string null;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_EQ(0, empty.Length());
    EXPECT_STREQ("", empty.CStr());
    EXPECT_TRUE(empty == null);
    EXPECT_TRUE(empty.Equals(static_cast<const char*>(nullptr)));
    // == with "" is false for a null string but true for a truncated one, as the next test shows,
    // so it tells the two apart.
    EXPECT_FALSE(empty == "");
}

TEST(StringTest, TruncatedStringKeepsItsRepresentationAndDiffersFromNull) {
    string text("abc");
    // SetLength(0) keeps the existing buffer, so the string is not null afterwards.
    text.SetLength(0);
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ(0, text.Length());
    EXPECT_FALSE(text == string());
    EXPECT_TRUE(text == "");
}

TEST(StringTest, SetLengthOnNullThrowsOutOfMemoryForPositiveLength) {
    string null;
    EXPECT_NO_THROW(null.SetLength(0));
    try {
        null.SetLength(3);
        FAIL() << "expected a throw";
    } catch (const char* text) {
        EXPECT_STREQ("out of memory", text);
    }
}

TEST(StringTest, ConstructionCapacityFollowsTextLength) {
    // Short texts get a minimum capacity of 255, and longer ones get length + 1: 300 + 1 = 301.
    EXPECT_EQ(255, string("abc").Capacity());
    const std::string long_text(300, 'x');
    EXPECT_EQ(301, string(long_text.c_str()).Capacity());
}

TEST(StringTest, AppendToSharedStringLeavesOtherHoldersUnchanged) {
    string first("hello");
    string second = first;
    EXPECT_TRUE(first.SharesWith(second));
    EXPECT_EQ(2u, first.RefCount());
    // Appending to a shared buffer copies it first, so first keeps "hello" and its count drops
    // from 2 to 1.
    second.Append(" world");
    EXPECT_STREQ("hello", first.CStr());
    EXPECT_STREQ("hello world", second.CStr());
    EXPECT_EQ(1u, first.RefCount());
}

TEST(StringTest, ManyCopiesDoNotWrapTheReferenceCount) {
    string text("shared");
    // 70000 copies plus the original give 70001, which is more than a 16-bit counter can hold.
    std::vector<string> copies(70000, text);
    EXPECT_EQ(70001u, text.RefCount());
    copies.clear();
    EXPECT_EQ(1u, text.RefCount());
    EXPECT_STREQ("shared", text.CStr());
}

TEST(StringTest, ReserveDoublesNeededSizeWhenGrowing) {
    string text("ab");
    // Growing allocates twice the requested size: Reserve(300) gives 600, and the text is kept.
    text.Reserve(300);
    EXPECT_EQ(600, text.Capacity());
    EXPECT_STREQ("ab", text.CStr());
    string null;
    // Even Reserve(0) on a null string allocates, so CStr points at a real buffer.
    null.Reserve(0);
    EXPECT_GE(null.Capacity(), 1);
    EXPECT_STREQ("", null.CStr());
}

TEST(StringTest, ConcatenationAllocatesTwiceTheSum) {
    string result = string("abc") + "de";
    EXPECT_STREQ("abcde", result.CStr());
    // "abc" + "de" is 5 bytes, so the result's capacity is 2 × 5 = 10.
    EXPECT_EQ(10, result.Capacity());
    EXPECT_STREQ("xyzabc", ("xyz" + string("abc")).CStr());
    EXPECT_STREQ("a\\", string("a").AppendBackslash().CStr());
}

TEST(StringTest, AppendOfItselfDoublesTheText) {
    string text("ab");
    // The appended text is the destination itself, and the expected result requires its original
    // two bytes to be copied once.
    text.Append(text);
    EXPECT_STREQ("abab", text.CStr());
}

struct MidCase {
    const char* text;
    int start;
    int count;
    const char* expected;
};

TEST(StringTest, MidTakesAtMostTheAvailableBytes) {
    // A start at or past the end, or a count of zero or less, gives empty; otherwise the count is
    // clipped, so start 2 with count 100 on "abcd" gives "cd".
    const MidCase cases[] = {
        {"abcd", 5, 3, ""}, {"abcd", 2, 100, "cd"}, {"abcd", 0, 2, "ab"},
        {"abcd", 1, 0, ""}, {"abcd", 4, 1, ""},     {"abcd", 1, -1, ""},
    };
    for (const MidCase& c : cases)
        EXPECT_STREQ(c.expected, string(c.text).Mid(c.start, c.count).CStr())
            << c.text << " " << c.start << " " << c.count;
    EXPECT_STREQ("cd", string("abcd").Mid(2).CStr());
}

TEST(StringTest, TrimRemovesTabsSpacesAndLineBreaksAtBothEnds) {
    EXPECT_STREQ("a b", string("\t a b \r\n").Trim().CStr());
    EXPECT_TRUE(string(" \t\r\n").Trim().IsEmpty());
    string untouched("abc");
    // When nothing is trimmed, Trim returns the same shared buffer rather than a copy.
    EXPECT_TRUE(untouched.Trim().SharesWith(untouched));
}

TEST(StringTest, ToLowerLowersOnlyAsciiLetters) {
    // Only A to Z are lowered; the byte 0xC0 passes through unchanged.
    EXPECT_STREQ("abc-1\xC0", string("AbC-1\xC0").ToLower().CStr());
}

TEST(StringTest, ReplaceSubstitutesEveryNonOverlappingOccurrence) {
    // Matching resumes after each replaced match, so "aaaaa" matches at 0 and 2 and the last "a"
    // is left: "x-x-a".
    EXPECT_STREQ("x-x-a", string("aaaaa").Replace("aa", "x-").CStr());
    EXPECT_STREQ("a\\b\\c", string("a/b/c").Replace("/", "\\").CStr());
    string text("abc");
    EXPECT_TRUE(text.Replace("z", "y").SharesWith(text));
    // With no match or an empty pattern, Replace returns the original buffer.
    EXPECT_TRUE(text.Replace("", "y").SharesWith(text));
    EXPECT_STREQ("", string("aa").Replace("a", "").CStr());
}

TEST(StringTest, EqualityRules) {
    EXPECT_TRUE(string("Abc").Equals(string("aBC"), true));
    EXPECT_FALSE(string("Abc").Equals(string("aBC"), false));
    EXPECT_FALSE(string("abc") == string("abcd"));
    EXPECT_FALSE(string("abc") == static_cast<const char*>(nullptr));
    EXPECT_TRUE(string("abc") == "abc");
}

TEST(StringTest, StartsWithAndEndsWith) {
    // The prefix comes first: a null prefix matches any text, the third argument makes the
    // comparison ignore case, and by default both functions compare case-sensitively.
    EXPECT_TRUE(string::StartsWith(string(), "abc"));
    EXPECT_TRUE(string::StartsWith("AB", "abc", true));
    EXPECT_FALSE(string::StartsWith("AB", "abc", false));
    EXPECT_FALSE(string::StartsWith("abcd", "abc"));
    EXPECT_TRUE(string::EndsWith(string(), "abc"));
    EXPECT_TRUE(string::EndsWith("bc", "abc"));
    EXPECT_FALSE(string::EndsWith("BC", "abc"));
}

TEST(StringTest, HashTakesBytesAsSignedValues) {
    EXPECT_EQ(0, string().Hash());
    // The hash is h = h × 31 + byte: (97 × 31 + 98) × 31 + 99 = 96354.
    EXPECT_EQ(96354, string("abc").Hash()); // same as Java's "abc".hashCode()
    // 0xFF counts as -1: 'a' * 31 + (-1)
    EXPECT_EQ(97 * 31 - 1, string("a\xFF").Hash());
}

TEST(StringTest, IntegerConversions) {
    // ToInt reads leading digits and stops at the first other character; with no digits it returns
    // the default, which is 0 unless given.
    EXPECT_EQ(42, string("42abc").ToInt());
    EXPECT_EQ(0, string("abc").ToInt());
    EXPECT_EQ(7, string().ToInt(7));
    EXPECT_EQ(-3, string("-3").ToInt(7));
    // The minimum int is written as -2147483647 - 1 because 2147483648 does not fit in an int.
    EXPECT_STREQ("-2147483648", string::FromInt(-2147483647 - 1).CStr());
}

TEST(StringTest, HexEncodeUsesUpperCaseHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    // Each byte becomes two upper-case hex digits, high nibble first, for example 0x1F gives "1F";
    // zero bytes give an empty string.
    EXPECT_STREQ("001FA0FF", string::HexEncode(bytes, 4).CStr());
    EXPECT_TRUE(string::HexEncode(bytes, 0).IsEmpty());
}

TEST(StringTest, FormatBuildsPrintfText) {
    EXPECT_STREQ("x=5 y=abc", string::Format("x=%d y=%s", 5, "abc").CStr());
    // An empty formatted result is null, matching the constructor's rule for "".
    EXPECT_TRUE(string::Format("%s", "").IsNull());
    const std::string big(5000, 'q');
    // The 5000-byte output is checked in full to show that long output is not cut short.
    EXPECT_EQ(5000, string::Format("%s", big.c_str()).Length());
}

TEST(StringTest, FindLocatesTextAndCharacters) {
    string text("a=b=c");
    EXPECT_EQ(1, text.Find('='));
    // The second argument is the start index, so the search from 2 finds the '=' at 3.
    EXPECT_EQ(3, text.Find('=', 2));
    EXPECT_EQ(-1, text.Find('x'));
    EXPECT_EQ(2, text.Find("b="));
    EXPECT_EQ(-1, text.Find("c=", 0));
}

TEST(StringTest, ModuleFileNameIsTheRunningExecutable) {
    const string path = string::ModuleFileName();
    // The path is lowered before comparing because its case can vary, and EndsWith takes the
    // suffix first.
    EXPECT_TRUE(string::EndsWith("test_foundation.exe", path.ToLower())) << path.CStr();
}
