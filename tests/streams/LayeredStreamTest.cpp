/*
 * Tests the two layering streams. CBlockedStream is driven through RecordingBlocks, a
 * 16-byte-block subclass that records every block written and serves block reads from a fixed
 * text; CBufferedStream sits over a ProbeStream whose counters show how many raw transfers reach
 * the inner stream. The block tests cover pending partial blocks and one inner read per block
 * whatever the caller's piece size. The buffer tests cover short reads at the end, gathering small
 * writes, flushing on destruction and on set_size, positions after read-ahead, writes after reads,
 * and large transfers that bypass the buffer.
 */
#include "streams/BlockedStream.h"
#include "streams/BufferedStream.h"

#include "LayeredTestSupport.h"
#include "StreamTestSupport.h"

using namespace slib;
using streams_test::Bytes;
using streams_test::Pattern;
using streams_test::ProbeStream;

namespace {

// Keeps every block written and serves blocks from a fixed text, counting calls.
class RecordingBlocks : public CBlockedStream {
public:
    explicit RecordingBlocks(const std::string& source = std::string())
        : CBlockedStream(16), source(source) {}

    void WriteBlock(const char* bytes) override { written.push_back(std::string(bytes, 16)); }
    void ReadBlock(char* bytes) override {
        // Copies the next 16 bytes of the source at the read cursor, then advances the cursor by a
        // whole block and counts the call.
        source.copy(bytes, 16, next);
        next += 16;
        ++blockReads;
    }

    // Exposes the base's offset, the number of bytes already held in the current block: 4 after a
    // 20-byte write.
    int32_t Offset() const { return offset; }

    std::vector<std::string> written;
    std::string source;
    size_t next = 0;
    int blockReads = 0;
};

} // namespace

TEST(BlockedStream, WritesWholeBlocksAndKeepsThePendingRest) {
    std::string bytes = Bytes(Pattern(64));
    RecordingBlocks blocks;
    // Twenty bytes make one whole block and leave 4 pending.
    EXPECT_EQ(20, blocks.WriteBuffer(bytes.data(), 20));
    ASSERT_EQ(1u, blocks.written.size());
    EXPECT_EQ(bytes.substr(0, 16), blocks.written[0]);
    EXPECT_EQ(4, blocks.Offset());

    // The 12 further bytes complete the second block, leaving the offset at 0.
    EXPECT_EQ(12, blocks.WriteBuffer(bytes.data() + 20, 12));
    ASSERT_EQ(2u, blocks.written.size());
    EXPECT_EQ(bytes.substr(16, 16), blocks.written[1]);
    EXPECT_EQ(0, blocks.Offset());

    // An incomplete last block is never written.
    blocks.WriteBuffer(bytes.data() + 32, 3);
    EXPECT_EQ(2u, blocks.written.size());
}

TEST(BlockedStream, ReadsAcrossBlocksInAnyPieces) {
    std::string source = Bytes(Pattern(64));
    for (int piece : {1, 5, 16, 17, 40, 64}) {
        RecordingBlocks blocks(source);
        std::string got;
        while (got.size() < 64) {
            // The last piece is clipped to what remains of the 64 bytes.
            int32_t count = std::min<int32_t>(piece, 64 - static_cast<int32_t>(got.size()));
            std::string part(count, '\0');
            ASSERT_EQ(count, blocks.ReadBuffer(&part[0], count));
            got += part;
        }
        EXPECT_EQ(source, got) << "pieces of " << piece;
        // Each block is read from below exactly once.
        EXPECT_EQ(4, blocks.blockReads) << "pieces of " << piece;
    }
}

TEST(BufferedStream, ReadsEndWithAShortReadAfterAShortRefill) {
    ProbeStream inner;
    inner.Load(Bytes(Pattern(15)));
    // A 10-byte buffer over 15 bytes forces a refill that comes back short.
    CBufferedStream buffered(inner, 10);
    char bytes[8];
    EXPECT_EQ(8, buffered.ReadBuffer(bytes, 8));
    EXPECT_EQ(8, buffered.position());
    // The two bytes left in the buffer plus the 5 of the short refill give 7, fewer than the 8
    // asked for.
    EXPECT_EQ(7, buffered.ReadBuffer(bytes, 8));
    EXPECT_EQ(std::string(Bytes(Pattern(15)).substr(8)), std::string(bytes, 7));
    EXPECT_EQ(15, buffered.position());
    EXPECT_EQ(0, buffered.ReadBuffer(bytes, 8));
}

// Any mix of piece sizes, smaller and larger than the buffer, keeps bytes and positions.
TEST(BufferedStream, RoundTripsInPiecesOfEverySize) {
    std::string data = Bytes(Pattern(1000));
    // Piece sizes below, equal to and above the 10-byte buffer.
    for (int piece : {1, 3, 9, 10, 11, 25, 1000}) {
        ProbeStream inner;
        {
            CBufferedStream buffered(inner, 10);
            for (int done = 0; done < 1000; done += piece) {
                int32_t count = std::min(piece, 1000 - done);
                ASSERT_EQ(count, buffered.WriteBuffer(data.data() + done, count));
                ASSERT_EQ(done + count, buffered.position());
                // Size counts bytes still held in the buffer, not only those already in the inner
                // stream.
                ASSERT_EQ(done + count, buffered.size());
            }
            // Flush pushes the pending tail so the inner content can be compared.
            buffered.Flush();
            EXPECT_EQ(data, inner.Content()) << "pieces of " << piece;
            buffered.set_position(0);
            std::string back;
            for (int done = 0; done < 1000; done += piece) {
                int32_t count = std::min(piece, 1000 - done);
                std::string part(count, '\0');
                ASSERT_EQ(count, buffered.ReadBuffer(&part[0], count));
                back += part;
                ASSERT_EQ(done + count, buffered.position());
            }
            EXPECT_EQ(data, back) << "pieces of " << piece;
        }
    }
}

TEST(BufferedStream, GathersSmallWritesIntoWholeBuffers) {
    ProbeStream inner;
    CBufferedStream buffered(inner, 64);
    for (int i = 0; i < 200; ++i) {
        char c = static_cast<char>(i);
        Write(buffered, &c, 1);
    }
    // Two hundred one-byte writes fill three 64-byte buffers, 192 bytes in three inner writes.
    EXPECT_EQ(3, inner.writes);
    EXPECT_EQ(192, inner.size());
    buffered.Flush();
    // Flush sends the remaining 8 bytes as a fourth write.
    EXPECT_EQ(4, inner.writes);
    EXPECT_EQ(Bytes(Pattern(200)), inner.Content());
}

TEST(BufferedStream, DestructionWritesThePendingBytes) {
    ProbeStream inner;
    {
        CBufferedStream buffered(inner, 64);
        Write(buffered, "pending", 7);
        // The bytes are still in the buffer until the stream is destroyed.
        EXPECT_EQ(0, inner.size());
    }
    EXPECT_EQ("pending", inner.Content());
}

TEST(BufferedStream, ADestructorThatCannotWriteDoesNotThrow) {
    ProbeStream inner;
    // A limit of 0 makes every inner write fail.
    inner.writeLimit = 0;
    EXPECT_NO_THROW({
        CBufferedStream buffered(inner, 64);
        Write(buffered, "lost", 4);
    });
    // Here Flush reports the failure, and the destructor running during the unwind must stay quiet
    // as well.
    EXPECT_THROW(
        {
            CBufferedStream buffered(inner, 64);
            Write(buffered, "lost", 4);
            buffered.Flush();
        },
        exception);
}

// The stream stands where the caller read to, not where the read-ahead went.
TEST(BufferedStream, MovesRelativeToTheCallersPosition) {
    std::string data = Bytes(Pattern(100));
    ProbeStream inner;
    inner.Load(data);
    CBufferedStream buffered(inner, 32);
    char bytes[4];
    // One 4-byte read fills the whole 32-byte buffer, moving the inner stream to 32.
    Read(buffered, bytes, 4);
    EXPECT_EQ(32, inner.position());
    EXPECT_EQ(4, buffered.position());
    // Ten on from the caller's position 4 is 14, which still lies inside the buffer.
    EXPECT_EQ(14, buffered.seek(10, FromCurrent));
    Read(buffered, bytes, 4);
    EXPECT_EQ(data.substr(14, 4), std::string(bytes, 4));
    // Ten back from the end of 100 is 90, outside what was read ahead.
    EXPECT_EQ(90, buffered.seek(-10, FromEnd));
    Read(buffered, bytes, 4);
    EXPECT_EQ(data.substr(90, 4), std::string(bytes, 4));
    EXPECT_EQ(100, buffered.size());
}

TEST(BufferedStream, AWriteAfterAReadLandsAtTheCallersPosition) {
    std::string data = Bytes(Pattern(100));
    ProbeStream inner;
    inner.Load(data);
    {
        CBufferedStream buffered(inner, 32);
        char bytes[4];
        Read(buffered, bytes, 4);
        // The write lands at 4 to 7 in the inner stream, not at 32 where the read-ahead left it.
        Write(buffered, "WXYZ", 4);
        EXPECT_EQ(8, buffered.position());
        Read(buffered, bytes, 2);
        // The next read continues at 8 with the original bytes.
        EXPECT_EQ(data.substr(8, 2), std::string(bytes, 2));
    }
    std::string expected = data;
    expected.replace(4, 4, "WXYZ");
    EXPECT_EQ(expected, inner.Content());
}

TEST(BufferedStream, SizeCountsPendingBytesAndSetSizeFlushesFirst) {
    ProbeStream inner;
    CBufferedStream buffered(inner, 64);
    Write(buffered, "0123456789", 10);
    // Size counts the 10 pending bytes while the inner stream is still empty.
    EXPECT_EQ(10, buffered.size());
    buffered.set_size(6);
    // The pending bytes reach the inner stream before it is cut to 6.
    EXPECT_EQ("012345", inner.Content());
    EXPECT_EQ(6, buffered.size());
}

TEST(BufferedStream, LargeTransfersGoStraightThrough) {
    std::string data = Bytes(Pattern(300));
    ProbeStream inner;
    CBufferedStream buffered(inner, 64);
    Write(buffered, data.data(), 10);
    // A write larger than the 64-byte buffer is not split into buffer-sized pieces: two inner
    // writes carry all 300 bytes.
    Write(buffered, data.data() + 10, 290);
    EXPECT_EQ(2, inner.writes);
    EXPECT_EQ(data, inner.Content());

    buffered.set_position(0);
    std::string back(300, '\0');
    int reads = inner.reads;
    Read(buffered, &back[0], 300);
    EXPECT_EQ(data, back);
    // The 300-byte read is served by a single inner read rather than through the buffer.
    EXPECT_EQ(reads + 1, inner.reads);
}
