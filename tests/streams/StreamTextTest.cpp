/*
 * Tests loading a string list from a stream or a file and saving it back, using a small stream
 * over a std::string whose size can be declared unknown. Loading reads from the current position
 * to the end and replaces the list's items. It fails and keeps the old items when the size is
 * unknown or the file cannot be opened. Saving joins the items with line feeds, with none after
 * the last, and the saved text loads back to the same items.
 */
#include "foundation/Exception.h"
#include "foundation/StringList.h"
#include "streams/Stream.h"
#include "streams/StreamText.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace slib;

using testing_support::Items;

namespace {

// A stream over bytes held in memory; it can also claim not to know its size.
class BytesStream : public CStream {
public:
    explicit BytesStream(const std::string& bytes = "") : bytes(bytes) {}

    int32_t WriteBuffer(const void* data, int32_t count) override {
        // Overwrites up to count existing bytes from at and inserts the rest, so a write past the
        // old end grows the string.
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
        // Any origin other than the two named ones counts from the end, and nothing is clamped;
        // the tests keep at within the bytes.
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

TEST(StreamTextTest, LoadFromStreamReadsFromThePositionToTheEnd) {
    BytesStream stream("skip\r\nkey=value\r\nlast");
    // Position 6 is just past "skip\r\n", so the first line is skipped and the old item "stale"
    // must be replaced rather than kept.
    stream.at = 6;
    StringList list;
    list.Add("stale");
    LoadFromStream(list, stream);
    EXPECT_EQ(std::vector<std::string>({"key=value", "last"}), Items(list));
    EXPECT_EQ(static_cast<int32_t>(stream.bytes.size()), stream.at);

    // At the end already: the list is cleared and stays empty.
    LoadFromStream(list, stream);
    EXPECT_EQ(0, list.Count);
}

TEST(StreamTextTest, LoadFromStreamOfUnknownSizeFailsAndKeepsTheItems) {
    BytesStream stream("a\nb");
    stream.unknownSize = true;
    StringList list;
    list.Add("kept");
    try {
        LoadFromStream(list, stream);
        FAIL() << "no exception";
    } catch (const exception& e) {
        EXPECT_EQ("stream read fail.", e.Message());
    }
    EXPECT_EQ(std::vector<std::string>({"kept"}), Items(list));
}

TEST(StreamTextTest, SaveToStreamJoinsWithLineFeeds) {
    StringList list;
    BytesStream empty;
    SaveToStream(list, empty);
    EXPECT_EQ("", empty.bytes);

    list.SetText("a\r\nb\r\n\r\nc\r\n");
    BytesStream stream;
    SaveToStream(list, stream);
    // Four items are joined by three line feeds with none after the last; the empty item survives
    // as the nothing between two line feeds.
    EXPECT_EQ("a\nb\n\nc", stream.bytes);

    StringList reloaded;
    stream.at = 0;
    LoadFromStream(reloaded, stream);
    EXPECT_EQ(Items(list), Items(reloaded));
}

TEST(StreamTextTest, LoadFromFileReadsTheWholeFile) {
    const char* path = "stringlist_load_test.ini";
    FILE* file = fopen(path, "wb");
    ASSERT_NE(nullptr, file);
    const char text[] = "[general]\r\ncaption=Casino\r\n";
    fwrite(text, 1, sizeof(text) - 1, file);
    fclose(file);

    StringList list;
    LoadFromFile(list, path);
    EXPECT_EQ(std::vector<std::string>({"[general]", "caption=Casino"}), Items(list));
    EXPECT_EQ(0, remove(path)); // the file was closed again
}

TEST(StreamTextTest, LoadFromMissingFileRaisesOsException) {
    StringList list;
    list.Add("kept");
    // The path names a missing directory, so opening fails with os_exception and the list keeps
    // its one item.
    EXPECT_THROW(LoadFromFile(list, "no_such_dir\\no_such_file.ini"), os_exception);
    EXPECT_EQ(1, list.Count);
}

} // namespace
