/*
 * Tests the free functions that move bytes between streams: Read and Write, which demand the full
 * count, block copies, short strings with a length byte, text lines, and an MD5 digest of what
 * remains. It also covers observers. Each completed transfer is reported with its count, an
 * observer can detach during a notification or when its stream is destroyed, and a duplicate
 * attachment is removed one entry at a time. Helper streams cap each read or the total bytes
 * written, so partial deliveries and short writes can be produced.
 */
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "streams/StreamObserver.h"

#include "StreamTestSupport.h"

#include <gmock/gmock.h>

#include <cstring>

using namespace slib;
using streams_test::MessageOf;
using streams_test::Pattern;
using streams_test::RecordingObserver;
using streams_test::Text;

namespace {

// A source that hands out at most `step` bytes per read, like a socket.
class TrickleStream : public CMemoryStream {
public:
    explicit TrickleStream(int32_t step) : step(step) {}
    int32_t ReadBuffer(void* bytes, int32_t count) override {
        // Hands out at most step bytes per call, so a caller must loop to get more.
        return CMemoryStream::ReadBuffer(bytes, count < step ? count : step);
    }

private:
    int32_t step;
};

// Takes no more than `room` bytes in all.
class FullStream : public CMemoryStream {
public:
    explicit FullStream(int32_t room) : room(room) {}
    int32_t WriteBuffer(const void* bytes, int32_t count) override {
        // room shrinks with each accepted write, so once it reaches 0 every later write takes 0
        // bytes.
        int32_t taken = count < room ? count : room;
        room -= taken;
        return CMemoryStream::WriteBuffer(bytes, taken);
    }

private:
    int32_t room;
};

void Fill(CStream& stream, const std::vector<char>& bytes) {
    Write(stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    // Rewinds so that the copy and read tests start at the first byte.
    stream.set_position(0);
}

} // namespace

TEST(Transfer, ShortReadThrowsAfterConsumingWhatWasThere) {
    CMemoryStream stream;
    Write(stream, "abcd", 4);
    stream.set_position(0);
    RecordingObserver observer;
    AttachObserver(stream, &observer);
    char buffer[10];
    // Only 4 of the 10 bytes exist: Read consumes them, moving the position to 4, and then throws
    // without telling the observer about the partial transfer.
    EXPECT_EQ("read from stream fail", MessageOf<exception>([&] { Read(stream, buffer, 10); }));
    EXPECT_EQ(4, stream.position());
    EXPECT_TRUE(observer.transfers.empty());
    DetachObserver(stream, &observer);
}

TEST(Transfer, ReadOfNothingTouchesNothing) {
    CMemoryStream stream;
    RecordingObserver observer;
    AttachObserver(stream, &observer);
    // A zero count with a null buffer is accepted and reports no transfer.
    Read(stream, nullptr, 0);
    EXPECT_TRUE(observer.transfers.empty());
    DetachObserver(stream, &observer);
}

TEST(Transfer, ShortWriteThrows) {
    FullStream stream(3);
    // Only three of the four bytes are taken, and Write treats that as failure.
    EXPECT_EQ("write to stream fail", MessageOf<exception>([&] { Write(stream, "abcd", 4); }));
}

TEST(Transfer, WriteAndReadTellObserversTheCount) {
    CMemoryStream stream;
    RecordingObserver observer;
    AttachObserver(stream, &observer);
    Write(stream, "hello", 5);
    stream.set_position(1);
    char buffer[3];
    Read(stream, buffer, 3);
    // Observers hear each transfer's own count in order: 5 written, then 3 read.
    EXPECT_EQ((std::vector<int32_t>{5, 3}), observer.CountsFor(&stream));
    DetachObserver(stream, &observer);
}

TEST(Transfer, DetachRemovesFirstOccurrenceOnly) {
    CMemoryStream stream;
    RecordingObserver first, second;
    AttachObserver(stream, &first);
    AttachObserver(stream, &second);
    AttachObserver(stream, &first);
    // first is attached twice and only its first entry goes, so it still hears the next write
    // once, as does second.
    DetachObserver(stream, &first);
    EXPECT_EQ(2, stream.ObserverCount());
    Write(stream, "x", 1);
    EXPECT_EQ(1u, first.transfers.size());
    EXPECT_EQ(1u, second.transfers.size());
    // Detaching an observer that is not attached leaves the others alone.
    DetachObserver(stream, &first);
    // The second call finds no entry for first left and changes nothing.
    DetachObserver(stream, &first);
    EXPECT_EQ(1, stream.ObserverCount());
    DetachObserver(stream, &second);
    EXPECT_EQ(0, stream.ObserverCount());
}

namespace {

// Detaches itself on its first notification.
class OneShotObserver : public RecordingObserver {
public:
    // Removes itself while the stream is walking its observers; the next observer must still be
    // notified.
    void OnTransfer(CStream* stream, int32_t count) override {
        RecordingObserver::OnTransfer(stream, count);
        Detach(stream);
    }
};

class MockObserver : public IStreamObserver {
public:
    MOCK_METHOD(void, Detach, (CStream * stream), (override));
    MOCK_METHOD(void, OnTransfer, (CStream * stream, int32_t count), (override));
};

} // namespace

TEST(Transfer, ObserverDetachingDuringNotificationDoesNotSkipTheNext) {
    CMemoryStream stream;
    OneShotObserver oneShot;
    RecordingObserver steady;
    AttachObserver(stream, &oneShot);
    AttachObserver(stream, &steady);
    Write(stream, "a", 1);
    Write(stream, "b", 1);
    EXPECT_EQ(1u, oneShot.transfers.size());
    // steady got both writes, so the removal did not shift it out of the walk; oneShot got only
    // the first.
    EXPECT_EQ(2u, steady.transfers.size());
    DetachObserver(stream, &steady);
}

TEST(Transfer, DestroyedStreamDetachesEveryObserver) {
    // StrictMock fails on any unexpected call, so the stream must call Detach once on each
    // observer and never call OnTransfer.
    testing::StrictMock<MockObserver> first, second;
    CStream* seen = nullptr;
    {
        CMemoryStream stream;
        AttachObserver(stream, &first);
        AttachObserver(stream, &second);
        seen = &stream;
        // The mock does not remove itself: the stream must still let go of it.
        EXPECT_CALL(first, Detach(seen));
        EXPECT_CALL(second, Detach(seen));
    }
}

TEST(Transfer, CopyAllMovesEverythingInBlocksAndTellsBothSides) {
    std::vector<char> bytes = Pattern(150000);
    CMemoryStream source, destination;
    Fill(source, bytes);
    RecordingObserver observer;
    AttachObserver(source, &observer);
    AttachObserver(destination, &observer);

    EXPECT_EQ(150000, CopyAll(destination, source));
    ASSERT_EQ(150000, destination.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), destination.Memory(), bytes.size()));
    // 150000 bytes split into blocks of 65536 as 65536 + 65536 + 18928. The source is told about
    // each read and the destination about each write, with the same sizes.
    const std::vector<int32_t> blocks = {65536, 65536, 18928};
    EXPECT_EQ(blocks, observer.CountsFor(&source));
    EXPECT_EQ(blocks, observer.CountsFor(&destination));
    DetachObserver(source, &observer);
    DetachObserver(destination, &observer);
}

TEST(Transfer, CopyAllStartsAtSourcePositionAndHandlesEmptySource) {
    CMemoryStream source, destination;
    Write(source, "abcdef", 6);
    source.set_position(4);
    // The copy starts at position 4 of 6, so 2 bytes go; a second call finds the source at its
    // end, returns 0 and adds nothing.
    EXPECT_EQ(2, CopyAll(destination, source));
    EXPECT_EQ("ef", std::string(destination.Memory(), destination.size()));
    EXPECT_EQ(0, CopyAll(destination, source));
    EXPECT_EQ(2, destination.size());
}

TEST(Transfer, CopyFromCopiesExactlyCount) {
    std::vector<char> bytes = Pattern(100000);
    CMemoryStream source, destination;
    Fill(source, bytes);
    RecordingObserver observer;
    AttachObserver(source, &observer);
    CopyFrom(destination, source, 70000);
    EXPECT_EQ(70000, destination.size());
    EXPECT_EQ(70000, source.position());
    EXPECT_EQ(0, std::memcmp(bytes.data(), destination.Memory(), 70000));
    // 70000 = 65536 + 4464, so the last block is cut to what remains of the count, and the source
    // stops at 70000.
    EXPECT_EQ((std::vector<int32_t>{65536, 4464}), observer.CountsFor(&source));
    DetachObserver(source, &observer);
}

TEST(Transfer, CopyFromSourceEndingEarlyThrows) {
    CMemoryStream source, destination;
    Write(source, "abc", 3);
    source.set_position(0);
    EXPECT_EQ("copy stream fail", MessageOf<exception>([&] { CopyFrom(destination, source, 4); }));
    // The 3 available bytes are written before the missing fourth is found and the copy throws.
    EXPECT_EQ(3, destination.size());
}

TEST(Transfer, CopyFromKeepsReadingPartialDeliveries) {
    std::vector<char> bytes = Pattern(1000);
    TrickleStream source(7);
    CMemoryStream destination;
    Fill(source, bytes);
    // At 7 bytes per read, 1000 bytes need many reads, and CopyFrom must keep reading until the
    // count is met.
    CopyFrom(destination, source, 1000);
    ASSERT_EQ(1000, destination.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), destination.Memory(), 1000));
}

TEST(Transfer, ShortStringRoundTrip) {
    CMemoryStream stream;
    const std::string longest(255, 'z');
    WriteShortString(stream, "hello");
    WriteShortString(stream, "");
    WriteShortString(stream, longest.c_str());
    // Each string is one length byte followed by its bytes: 1 + 5, 1 + 0 and 1 + 255 make 263, and
    // the first length byte holds 5.
    EXPECT_EQ(1 + 5 + 1 + 1 + 255, stream.size());
    EXPECT_EQ(5, stream.Memory()[0]);
    stream.set_position(0);
    EXPECT_EQ("hello", Text(ReadShortString(stream)));
    EXPECT_EQ("", Text(ReadShortString(stream)));
    EXPECT_EQ(longest, Text(ReadShortString(stream)));
}

TEST(Transfer, ShortStringTooLongForItsLengthByteIsRefused) {
    CMemoryStream stream;
    const std::string tooLong(256, 'z');
    // 256 does not fit in the length byte, so the call refuses the string before anything is
    // written.
    EXPECT_THROW(WriteShortString(stream, tooLong.c_str()), invalid_parameter);
    EXPECT_EQ(0, stream.size());
}

TEST(Transfer, ShortStringCutShortThrows) {
    CMemoryStream stream;
    // The length byte promises 5 bytes, but only 2 follow.
    Write(stream,
          "\x05"
          "ab",
          3);
    stream.set_position(0);
    EXPECT_EQ("read from stream fail", MessageOf<exception>([&] { ReadShortString(stream); }));
}

TEST(Transfer, WriteLineEndsWithCrLf) {
    CMemoryStream stream;
    WriteLine(stream, "one");
    WriteLine(stream, "");
    EXPECT_EQ("one\r\n\r\n", std::string(stream.Memory(), stream.size()));
}

TEST(Transfer, ReadLineSplitsAtLfOrNul) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
        int32_t positionAfterFirst;
    };
    // A line ends at LF or NUL, and a CR just before an LF is dropped while other CRs stay. The
    // position after the first line is just past its end mark: 3 for "a\r\nb", and 4 for
    // "cr\r\0z", whose CR stays because a NUL ends that line. With no end mark the line runs to
    // the end, which is 6 for "no end".
    const Case cases[] = {
        {std::string("a\r\nb"), {"a", "b"}, 3},
        {std::string("a\nb\n"), {"a", "b"}, 2},
        {std::string("x\0y", 3), {"x", "y"}, 2},
        {std::string("a\rb\r\n"), {"a\rb"}, 5},
        {std::string("\r\n"), {""}, 2},
        {std::string("no end"), {"no end"}, 6},
        {std::string("cr\r\0z", 5), {"cr\r", "z"}, 4},
    };
    for (const Case& c : cases) {
        CMemoryStream stream;
        Write(stream, c.input.data(), static_cast<int32_t>(c.input.size()));
        stream.set_position(0);
        std::vector<std::string> lines;
        lines.push_back(Text(ReadLine(stream)));
        EXPECT_EQ(c.positionAfterFirst, stream.position()) << testing::PrintToString(c.input);
        while (stream.position() < stream.size())
            lines.push_back(Text(ReadLine(stream)));
        EXPECT_EQ(c.lines, lines) << testing::PrintToString(c.input);
    }
}

TEST(Transfer, ReadLineAtEndGivesEmptyText) {
    CMemoryStream stream;
    EXPECT_EQ("", Text(ReadLine(stream)));
}

TEST(Transfer, StreamMD5OfRemainder) {
    struct Case {
        std::vector<char> bytes;
        int32_t start;
        const char* digest;
    };
    // The digest covers only the bytes from the start position to the end. So "abc" from 0 matches
    // "xabc" from 1, and an empty stream matches "abc" read from 3.
    const Case cases[] = {
        {{}, 0, "d41d8cd98f00b204e9800998ecf8427e"},
        {{'a', 'b', 'c'}, 3, "d41d8cd98f00b204e9800998ecf8427e"},
        {{'a', 'b', 'c'}, 0, "900150983cd24fb0d6963f7d28e17f72"},
        {{'x', 'a', 'b', 'c'}, 1, "900150983cd24fb0d6963f7d28e17f72"},
        {Pattern(200000), 0, "415d6e662118c229c6ad3f950c24702a"},
        {Pattern(200000), 1000, "5855487c0292534ed95e38fb3ad9be04"},
    };
    for (const Case& c : cases) {
        CMemoryStream stream;
        if (!c.bytes.empty())
            Write(stream, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        stream.set_position(c.start);
        EXPECT_EQ(c.digest, Text(StreamMD5(stream))) << c.bytes.size() << " from " << c.start;
        // Hashing consumes the rest of the stream, leaving the position at its end.
        EXPECT_EQ(stream.size(), stream.position());
    }
}
