#include "foundation/Exception.h"
#include "foundation/StringList.h"
#include "streams/Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace slib;

namespace {

std::vector<std::string> Items(const StringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count; ++i)
        items.push_back(std::string(list.Get(i).CStr(), list.Get(i).Length()));
    return items;
}

// A stream over bytes held in memory; it can also claim not to know its size.
class BytesStream : public CStream {
public:
    explicit BytesStream(const std::string& bytes = "") : bytes(bytes) {}

    int32_t WriteBuffer(const void* data, int32_t count) override {
        bytes.replace(at, std::min<size_t>(count, bytes.size() - at),
                      static_cast<const char*>(data), count);
        at += count;
        return count;
    }

    int32_t ReadBuffer(void* data, int32_t count) override {
        int32_t available = static_cast<int32_t>(bytes.size()) - at;
        int32_t n = std::min(count, available);
        memcpy(data, bytes.data() + at, n);
        at += n;
        return n;
    }

    int32_t seek(int32_t offset, int origin) override {
        if (origin == FromBeginning)
            at = offset;
        else if (origin == FromCurrent)
            at += offset;
        else
            at = static_cast<int32_t>(bytes.size()) + offset;
        return at;
    }

    int32_t size() override { return unknownSize ? -1 : static_cast<int32_t>(bytes.size()); }

    std::string bytes;
    int32_t at = 0;
    bool unknownSize = false;
};

TEST(StringListTest, SetTextSplitsAtEveryKindOfLineBreak) {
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

    EXPECT_EQ(-1, list.IndexOfName("host")); // a space stands before the separator
    EXPECT_EQ("host ", list.Name(0));
    EXPECT_EQ("example.org", list.ValueAt(0));

    EXPECT_EQ(1, list.IndexOfName("port"));
    EXPECT_EQ("8080", list.Value("port"));
    EXPECT_EQ("8080", list.ValueAt(1));

    EXPECT_EQ(2, list.IndexOfName("empty"));
    EXPECT_TRUE(list.Value("empty").IsEmpty());

    EXPECT_EQ(-1, list.IndexOfName("bare"));
    EXPECT_TRUE(list.Name(3).IsEmpty());
    EXPECT_TRUE(list.ValueAt(3).IsEmpty());

    EXPECT_EQ("path", list.Name(4));
    EXPECT_EQ("a=b", list.ValueAt(4));
    EXPECT_EQ("a=b", list.Value("path"));

    EXPECT_EQ(-1, list.IndexOfName("case"));
    EXPECT_EQ(-1, list.IndexOfName("pat"));
    EXPECT_TRUE(list.Value("missing").IsEmpty());
}

TEST(StringListTest, IgnoreCaseAppliesToNamesAndItems) {
    StringList strict;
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

    list.separator = ':';
    list.SetValue("Host", "example.org");
    EXPECT_EQ("example.org", list.Value("Host"));
    EXPECT_EQ(3, list.IndexOfName("Host"));
}

TEST(StringListTest, JoinPutsTheGlueBetweenNeighbours) {
    StringList list;
    EXPECT_TRUE(list.Join(", ").IsEmpty());
    list.Add("a");
    EXPECT_EQ("a", list.Join(", "));
    list.Add("");
    list.Add("c");
    EXPECT_EQ("a, , c", list.Join(", "));
    EXPECT_EQ("ac", list.Join(""));
}

TEST(StringListTest, LoadFromStreamReadsFromThePositionToTheEnd) {
    BytesStream stream("skip\r\nkey=value\r\nlast");
    stream.at = 6;
    StringList list;
    list.Add("stale");
    list.LoadFromStream(stream);
    EXPECT_EQ(std::vector<std::string>({"key=value", "last"}), Items(list));
    EXPECT_EQ(static_cast<int32_t>(stream.bytes.size()), stream.at);

    // At the end already: the list is cleared and stays empty.
    list.LoadFromStream(stream);
    EXPECT_EQ(0, list.Count);
}

TEST(StringListTest, LoadFromStreamOfUnknownSizeFailsAndKeepsTheItems) {
    BytesStream stream("a\nb");
    stream.unknownSize = true;
    StringList list;
    list.Add("kept");
    try {
        list.LoadFromStream(stream);
        FAIL() << "no exception";
    } catch (const exception& e) {
        EXPECT_EQ("stream read fail.", e.Message());
    }
    EXPECT_EQ(std::vector<std::string>({"kept"}), Items(list));
}

TEST(StringListTest, SaveToStreamJoinsWithLineFeeds) {
    StringList list;
    BytesStream empty;
    list.SaveToStream(empty);
    EXPECT_EQ("", empty.bytes);

    list.SetText("a\r\nb\r\n\r\nc\r\n");
    BytesStream stream;
    list.SaveToStream(stream);
    EXPECT_EQ("a\nb\n\nc", stream.bytes);

    StringList reloaded;
    stream.at = 0;
    reloaded.LoadFromStream(stream);
    EXPECT_EQ(Items(list), Items(reloaded));
}

TEST(StringListTest, LoadFromFileReadsTheWholeFile) {
    const char* path = "stringlist_load_test.ini";
    FILE* file = fopen(path, "wb");
    ASSERT_NE(nullptr, file);
    const char text[] = "[general]\r\ncaption=Casino\r\n";
    fwrite(text, 1, sizeof(text) - 1, file);
    fclose(file);

    StringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(std::vector<std::string>({"[general]", "caption=Casino"}), Items(list));
    EXPECT_EQ(0, remove(path)); // the file was closed again
}

TEST(StringListTest, LoadFromMissingFileRaisesOsException) {
    StringList list;
    list.Add("kept");
    EXPECT_THROW(list.LoadFromFile("no_such_dir\\no_such_file.ini"), os_exception);
    EXPECT_EQ(1, list.Count);
}

} // namespace
