/*
 * Checks the in-memory stream through its public calls: capacity growth as bytes are appended,
 * overwrites inside the content, reads that stop at the end, seeks clamped to the content, and
 * resizing by position or by size. Each test builds its own stream, so tests share no state and
 * their order does not matter. The expected capacities pin down the growth rule with worked
 * figures.
 */
#include "streams/MemoryStream.h"

#include "StreamTestSupport.h"

#include <cstring>
#include <vector>

using namespace slib;
using streams_test::MessageOf;

TEST(MemoryStream, StartsEmpty) {
    CMemoryStream stream;
    EXPECT_EQ(nullptr, stream.Memory());
    EXPECT_EQ(0, stream.size());
    EXPECT_EQ(0, stream.position());
    EXPECT_EQ(0, stream.Capacity());
    char byte;
    EXPECT_EQ(0, stream.ReadBuffer(&byte, 1));
}

TEST(MemoryStream, ByteWritesGrowCapacityGeometrically) {
    CMemoryStream stream;
    // Once a write no longer fits, each figure follows 2 × new end − old size: the third byte
    // gives 2 × 3 − 2 = 4 and the fifth gives 2 × 5 − 4 = 6. The writes in between fit and leave
    // the capacity alone.
    const int32_t expected[] = {2, 2, 4, 4, 6, 6, 8, 8};
    for (int i = 0; i < 8; ++i) {
        char byte = static_cast<char>('a' + i);
        ASSERT_EQ(1, stream.WriteBuffer(&byte, 1));
        EXPECT_EQ(expected[i], stream.Capacity()) << "after write " << i + 1;
        EXPECT_EQ(i + 1, stream.size());
    }
    EXPECT_EQ(0, std::memcmp("abcdefgh", stream.Memory(), 8));
}

// Appending a large file block by block must not move the whole buffer at every block: past
// the first copy block the buffer at least doubles, so 32 MiB take a handful of reallocations.
TEST(MemoryStream, LargeAppendsReallocateOnlyLogarithmically) {
    CMemoryStream stream;
    std::vector<char> block(65536, 'x');
    // growths counts each observed change of capacity, so 512 blocks of 65536 bytes may cause no
    // more than 12 changes in all.
    int growths = 0;
    int32_t capacity = 0;
    for (int i = 0; i < 512; ++i) {
        Write(stream, block.data(), static_cast<int32_t>(block.size()));
        if (stream.Capacity() != capacity) {
            ++growths;
            capacity = stream.Capacity();
        }
    }
    EXPECT_EQ(32 * 1048576, stream.size());
    EXPECT_LE(growths, 12);
}

TEST(MemoryStream, OverwriteInsideKeepsSizeAndGrowthCountsFromWriteEnd) {
    CMemoryStream stream;
    Write(stream, "0123456789", 10);
    // The first write into an empty stream reserves 2 × 10 − 0 = 20 bytes.
    EXPECT_EQ(20, stream.Capacity());
    // An overwrite inside the content moves the position past the written bytes but leaves the
    // size at 10.
    stream.set_position(2);
    Write(stream, "ab", 2);
    EXPECT_EQ(10, stream.size());
    EXPECT_EQ(4, stream.position());
    EXPECT_EQ(0, std::memcmp("01ab456789", stream.Memory(), 10));

    // Moving to 18 extends the size to 18; writing up to 25 then exceeds capacity 20:
    // 2 * 25 - 18.
    stream.set_position(18);
    Write(stream, "xxxxxxx", 7);
    EXPECT_EQ(32, stream.Capacity());
    EXPECT_EQ(25, stream.size());
}

TEST(MemoryStream, ReadStopsAtEnd) {
    CMemoryStream stream;
    Write(stream, "abcd", 4);
    stream.set_position(1);
    char buffer[10] = {};
    EXPECT_EQ(3, stream.ReadBuffer(buffer, 10));
    EXPECT_STREQ("bcd", buffer);
    EXPECT_EQ(4, stream.position());
    EXPECT_EQ(0, stream.ReadBuffer(buffer, 10));
}

TEST(MemoryStream, SeekClampsToContent) {
    struct Case {
        int32_t start;
        int32_t offset;
        int origin;
        int32_t expected;
    };
    // The content is always "abc", so every result lands in 0..3. For example, 1 − 5 from the end
    // gives −2 and clamps to 0, 10 from the beginning clamps to 3, and 5 from a current position
    // of 0 clamps to 3.
    const Case cases[] = {
        {1, -5, FromEnd, 0},    {1, 10, FromBeginning, 3}, {1, -1, FromBeginning, 0},
        {1, -2, FromEnd, 1},    {1, 1, FromCurrent, 2},    {2, -3, FromCurrent, 0},
        {0, 5, FromCurrent, 3}, {0, 0, FromEnd, 3},        {2, 0, FromCurrent, 2},
    };
    for (const Case& c : cases) {
        CMemoryStream stream;
        Write(stream, "abc", 3);
        stream.set_position(c.start);
        EXPECT_EQ(c.expected, stream.seek(c.offset, c.origin))
            << "start " << c.start << " offset " << c.offset << " origin " << c.origin;
        EXPECT_EQ(c.expected, stream.position());
        EXPECT_EQ(3, stream.size());
    }
}

TEST(MemoryStream, SetPositionPastEndExtendsWithZeros) {
    CMemoryStream stream;
    Write(stream, "abc", 3);
    stream.set_position(10);
    EXPECT_EQ(10, stream.size());
    EXPECT_EQ(10, stream.position());
    // The gap between the old end and the new position reads back as zero bytes.
    EXPECT_EQ(0, std::memcmp("abc\0\0\0\0\0\0\0", stream.Memory(), 10));
}

TEST(MemoryStream, SetSizeGrowthRuleAndShrinkKeepsCapacity) {
    CMemoryStream stream;
    Write(stream, "abc", 3); // capacity 6
    stream.set_size(10);     // 2 * 10 - 6
    EXPECT_EQ(14, stream.Capacity());
    EXPECT_EQ(3, stream.position());

    // Shrinking below the position pulls the position back to the new size, from 8 to 5, while the
    // capacity stays at 14.
    stream.set_position(8);
    stream.set_size(5);
    EXPECT_EQ(5, stream.size());
    EXPECT_EQ(5, stream.position());
    EXPECT_EQ(14, stream.Capacity());
}

TEST(MemoryStream, RegrowingAfterShrinkDoesNotRevealOldBytes) {
    CMemoryStream stream;
    Write(stream, "secret", 6);
    stream.set_size(0);
    stream.set_size(6);
    // After a shrink to 0 and a regrow to 6, the bytes written earlier must read back as zeros.
    EXPECT_EQ(0, std::memcmp("\0\0\0\0\0\0", stream.Memory(), 6));
}

TEST(MemoryStream, NegativeSizeOrPositionIsRefused) {
    CMemoryStream stream;
    Write(stream, "abc", 3);
    EXPECT_THROW(stream.set_size(-1), invalid_parameter);
    // set_size refuses −1 with invalid_parameter, while set_position reports a plain exception
    // with its own message; in both cases the size stays 3.
    EXPECT_EQ("set stream position fail", MessageOf<exception>([&] { stream.set_position(-1); }));
    EXPECT_EQ(3, stream.size());
}
