/*
 * Tests StringList. Line splitting and separator splitting are covered, along with name=value
 * lookup through the separator field, case-insensitive lists and Join. The splitting tests add a
 * "stale" item first, so they also show that SetText and Split replace the content and do not
 * append. Items turns a list into a vector of std::string so gtest can compare and print it.
 */
#include "foundation/Exception.h"
#include "foundation/StringList.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace slib;

using testing_support::Items;

namespace {

TEST(StringListTest, SetTextSplitsAtEveryKindOfLineBreak) {
    // Any of "\r\n", "\n" or "\r" ends a line. A final line break adds no empty item, but "\n"
    // alone yields one empty item, "\n\r\n" counts as two breaks, and the spaces inside a line are
    // kept.
    struct Case {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"a\r\nb\n\nc\n", {"a", "b", "", "c"}},
        {"", {}},
        {"one", {"one"}},
        {"\n", {""}},
        {"a\rb\r\rc", {"a", "b", "", "c"}},
        {"a\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r", {"a"}},
        {"  padded  \n", {"  padded  "}},
    };
    for (const Case& c : cases) {
        StringList list;
        list.Add("stale");
        list.SetText(c.text);
        EXPECT_EQ(c.items, Items(list)) << "text: " << c.text;
    }
}

TEST(StringListTest, SplitKeepsEmptyPiecesButNoTrailingOne) {
    struct Case {
        const char* text;
        int length;
        char separator;
        std::vector<std::string> items;
    } cases[] = {
        {",a,,b,", 6, ',', {"", "a", "", "b"}},
        {"", 0, ',', {}},
        {",", 1, ',', {""}},
        {"x y", 3, ' ', {"x", "y"}},
        {" a b ", 5, ',', {" a b "}},
        {"a;b\0c;d", 7, ';', {"a", "b"}}, // the text ends at a NUL byte
    };
    for (const Case& c : cases) {
        StringList list;
        list.Add("stale");
        // Leading and inner separators produce empty items, but a trailing one does not: ",a,,b,"
        // gives "", "a", "", "b".
        list.Split(string(c.text, c.length), c.separator);
        EXPECT_EQ(c.items, Items(list)) << "text: " << c.text;
    }
}

TEST(StringListTest, NameValueAccess) {
    StringList list;
    list.SetText("host =example.org\n"
                 "port= 8080 \n"
                 "empty=\n"
                 "bare\n"
                 "path=a=b\n"
                 "Case=upper");

    // Names are matched whole and not trimmed, so "host " keeps its space, while values are
    // trimmed: "port= 8080 " gives "8080".
    EXPECT_EQ(-1, list.IndexOfName("host")); // a space stands before the separator
    EXPECT_EQ("host ", list.Name(0));
    EXPECT_EQ("example.org", list.ValueAt(0));

    EXPECT_EQ(1, list.IndexOfName("port"));
    EXPECT_EQ("8080", list.Value("port"));
    EXPECT_EQ("8080", list.ValueAt(1));

    EXPECT_EQ(2, list.IndexOfName("empty"));
    EXPECT_TRUE(list.Value("empty").IsEmpty());

    // A line without a separator has no name and no value, so it cannot be found by name.
    EXPECT_EQ(-1, list.IndexOfName("bare"));
    EXPECT_TRUE(list.Name(3).IsEmpty());
    EXPECT_TRUE(list.ValueAt(3).IsEmpty());

    // Only the first separator splits, so the value keeps any later "=".
    EXPECT_EQ("path", list.Name(4));
    EXPECT_EQ("a=b", list.ValueAt(4));
    EXPECT_EQ("a=b", list.Value("path"));

    // A default list compares names case-sensitively, and a prefix of a name does not match.
    EXPECT_EQ(-1, list.IndexOfName("case"));
    EXPECT_EQ(-1, list.IndexOfName("pat"));
    EXPECT_TRUE(list.Value("missing").IsEmpty());
}

TEST(StringListTest, IgnoreCaseAppliesToNamesAndItems) {
    StringList strict;
    // Passing true makes name lookup, IndexOf and Remove all ignore case.
    StringList relaxed(true);
    for (StringList* list : {&strict, &relaxed}) {
        list->Add("Case=upper");
        list->Add("Item");
    }
    EXPECT_EQ(-1, strict.IndexOfName("CASE"));
    EXPECT_EQ(-1, strict.IndexOf("item"));
    EXPECT_EQ(0, relaxed.IndexOfName("CASE"));
    EXPECT_EQ("upper", relaxed.Value("case"));
    EXPECT_EQ(1, relaxed.IndexOf("ITEM"));

    relaxed.Remove("iTeM");
    EXPECT_EQ(1, relaxed.Count);
}

TEST(StringListTest, IndexOfFindsEmptyItemsHoweverTheyWereMade) {
    StringList list;
    list.SetText("a\n\nb");
    EXPECT_EQ(1, list.IndexOf(""));
    // An empty line must equal both a "" literal and a null string, even though slib::string
    // distinguishes the two in other comparisons.
    EXPECT_EQ(1, list.IndexOf(string()));
    EXPECT_EQ(2, list.IndexOf("b"));
    EXPECT_EQ(-1, list.IndexOf("c"));
}

TEST(StringListTest, SetValueReplacesOrAppends) {
    StringList list;
    list.Add("first=1");
    list.Add("second=2");
    list.SetValue("second", "two");
    list.SetValue("third", "3");
    EXPECT_EQ(std::vector<std::string>({"first=1", "second=two", "third=3"}), Items(list));

    // separator is a plain field. No item contains "Host" followed by ':', so SetValue appends
    // "Host:example.org" at index 3.
    list.separator = ':';
    list.SetValue("Host", "example.org");
    EXPECT_EQ("example.org", list.Value("Host"));
    EXPECT_EQ(3, list.IndexOfName("Host"));
}

TEST(StringListTest, JoinPutsTheGlueBetweenNeighbours) {
    StringList list;
    // An empty list joins to an empty string, and the glue goes only between neighbours, so an
    // empty item is still surrounded by glue.
    EXPECT_TRUE(list.Join(", ").IsEmpty());
    list.Add("a");
    EXPECT_EQ("a", list.Join(", "));
    list.Add("");
    list.Add("c");
    EXPECT_EQ("a, , c", list.Join(", "));
    EXPECT_EQ("ac", list.Join(""));
}

} // namespace
