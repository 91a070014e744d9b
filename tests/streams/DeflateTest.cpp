/*
 * Tests CDeflateStream, a write-only zlib compressor, and CInflateStream, a read-only
 * decompressor, against bytes produced by the Python zlib module and against each other. Deflated
 * writes a text in pieces and finishes the stream before taking the inner content; InflatedAll
 * reads in fixed pieces until a read comes back short. LargeText gives a deterministic body large
 * enough to cross many internal buffers, and ProbeStream limits inner reads or fails inner writes
 * to reach the edge cases. The remaining tests cover sizes and positions, finishing in the
 * destructor or twice, failures during finish, and the zlib error codes raised by truncated or
 * damaged input.
 */
#include "streams/DeflateStream.h"

#include "LayeredTestSupport.h"
#include "StreamTestSupport.h"

#include <zlib.h>

using namespace slib;
using streams_test::Bytes;
using streams_test::MessageOf;
using streams_test::ProbeStream;

namespace {

// Three copies of a 66-character line, 198 bytes, the plain size the inflate tests check against.
const std::string Sample = "Hello, hello, hello! The quick brown fox jumps over the lazy dog. "
                           "Hello, hello, hello! The quick brown fox jumps over the lazy dog. "
                           "Hello, hello, hello! The quick brown fox jumps over the lazy dog. ";

// Python's zlib.compress(Sample), default level.
const unsigned char SampleCompressed[] = {
    0x78, 0x9c, 0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0xc8, 0x40, 0xa2, 0x14, 0x15,
    0x42, 0x32, 0x52, 0x15, 0x0a, 0x4b, 0x33, 0x93, 0xb3, 0x15, 0x92, 0x8a, 0xf2, 0xcb,
    0xf3, 0x14, 0xd2, 0xf2, 0x2b, 0x14, 0xb2, 0x4a, 0x73, 0x0b, 0x8a, 0x15, 0xf2, 0xcb,
    0x52, 0x8b, 0x14, 0x4a, 0x80, 0xd2, 0x39, 0x89, 0x55, 0x95, 0x0a, 0x29, 0xf9, 0xe9,
    0x7a, 0x0a, 0x1e, 0x83, 0xc0, 0x04, 0x00, 0xef, 0x14, 0x45, 0x55};

std::string Compressed() {
    // The explicit size keeps every byte of the table instead of stopping at a terminator.
    return std::string(reinterpret_cast<const char*>(SampleCompressed), sizeof(SampleCompressed));
}

// Text that compresses somewhat but runs through many of the 4096-byte buffers.
std::string LargeText() {
    std::string text;
    // A fixed seed makes the text the same on every run, so compressed sizes and failures repeat.
    uint32_t seed = 12345;
    while (text.size() < 300000) {
        seed = seed * 1103515245u + 12345u;
        // seed % 1000 varies the number, and bit 0x100 picks one of two words.
        text += "line " + std::to_string(seed % 1000) + (seed & 0x100 ? " alpha" : " beta");
        // The top byte of the seed adds one byte of any value, so the text compresses only partly.
        text += static_cast<char>(seed >> 24);
    }
    return text;
}

std::string Deflated(const std::string& plain, int piece) {
    ProbeStream inner;
    CDeflateStream deflate(inner);
    // The last piece is clipped to what remains of the text.
    for (size_t done = 0; done < plain.size(); done += piece) {
        int32_t count = static_cast<int32_t>(std::min<size_t>(piece, plain.size() - done));
        Write(deflate, plain.data() + done, count);
    }
    // Finish writes the end of the compressed stream before the content is taken, while the
    // deflate stream is still alive.
    deflate.Finish();
    return inner.Content();
}

// Stops at the first read shorter than a piece, so it relies on the stream returning full pieces
// until the end: 198 bytes in pieces of 64 come as 64, 64, 64 and 6.
std::string InflatedAll(CInflateStream& inflate, int piece) {
    std::string plain;
    std::string part(piece, '\0');
    for (;;) {
        int32_t got = inflate.ReadBuffer(&part[0], piece);
        // A zero-length final read appends nothing and ends the loop.
        plain.append(part.data(), got);
        if (got < piece)
            return plain;
    }
}

} // namespace

TEST(DeflateStream, ProducesTheSameBytesAsThePythonZlib) {
    EXPECT_EQ(Compressed(), Deflated(Sample, static_cast<int>(Sample.size())));
    // Writing in 7-byte pieces gives the same bytes as one write, so the output does not depend on
    // how writes are split.
    EXPECT_EQ(Compressed(), Deflated(Sample, 7));
}

TEST(DeflateStream, CountsWhatWasWrittenAndKeepsTheDeclaredSize) {
    ProbeStream inner;
    CDeflateStream deflate(inner);
    // An undeclared size reads as -1.
    EXPECT_EQ(-1, deflate.size());
    deflate.set_size(198);
    Write(deflate, Sample.data(), 100);
    EXPECT_EQ(100, deflate.position());
    // The declared size is kept even though only 100 bytes have been written, and position counts
    // plain bytes.
    EXPECT_EQ(198, deflate.size());
    EXPECT_EQ("CDeflateStream::ReadBuffer unsupported",
              MessageOf<exception>([&] { deflate.ReadBuffer(nullptr, 1); }));
    EXPECT_THROW(deflate.seek(0, FromBeginning), exception);
}

TEST(DeflateStream, DestructionFinishesAnUnfinishedStream) {
    ProbeStream inner;
    {
        // No Finish is called here; the destructor must write the end of the stream.
        CDeflateStream deflate(inner);
        Write(deflate, Sample.data(), static_cast<int32_t>(Sample.size()));
    }
    EXPECT_EQ(Compressed(), inner.Content());
}

TEST(DeflateStream, FinishTwiceWritesTheEndOnce) {
    ProbeStream inner;
    {
        CDeflateStream deflate(inner);
        Write(deflate, Sample.data(), static_cast<int32_t>(Sample.size()));
        deflate.Finish();
        // The second Finish adds nothing, so the content still equals the reference bytes.
        deflate.Finish();
        EXPECT_TRUE(deflate.Finished());
        // After Finish, any further write is refused.
        EXPECT_THROW(Write(deflate, "x", 1), exception);
    }
    EXPECT_EQ(Compressed(), inner.Content());
}

// Finish reports a failing inner stream; the destructor of an unfinished stream over the
// same failure stays quiet.
TEST(DeflateStream, FinishReportsFailuresAndTheDestructorNeverThrows) {
    std::string text = LargeText();
    ProbeStream inner;
    // The inner stream fails once more than 10 bytes would be written in total.
    inner.writeLimit = 10;
    EXPECT_THROW(
        {
            CDeflateStream deflate(inner);
            Write(deflate, text.data(), 500);
            deflate.Finish();
        },
        exception);

    ProbeStream quiet;
    quiet.writeLimit = 10;
    EXPECT_NO_THROW({
        CDeflateStream deflate(quiet);
        Write(deflate, text.data(), 500);
    });
    // ProbeStream checks its limit before storing, so a refused write leaves nothing behind and
    // the size stays within the limit.
    EXPECT_LE(quiet.size(), 10);
}

TEST(InflateStream, ReadsThePythonZlibOutput) {
    ProbeStream inner;
    inner.Load(Compressed());
    CInflateStream inflate(inner);
    // The size stays unknown until the end of the compressed data has been reached.
    EXPECT_EQ(-1, inflate.size());
    std::string plain(198, '\0');
    EXPECT_EQ(100, inflate.ReadBuffer(&plain[0], 100));
    EXPECT_EQ(100, inflate.position());
    EXPECT_EQ(-1, inflate.size());
    // Only 98 bytes remain of 198, so asking for 150 returns 98, and reaching the end fixes the
    // size at 198.
    EXPECT_EQ(98, inflate.ReadBuffer(&plain[100], 150));
    EXPECT_EQ(Sample, plain);
    EXPECT_EQ(198, inflate.size());
    EXPECT_EQ(198, inflate.position());
    char more;
    // Reads at the end return 0, both for one byte and for a zero count.
    EXPECT_EQ(0, inflate.ReadBuffer(&more, 1));
    EXPECT_EQ(0, inflate.ReadBuffer(&more, 0));
}

TEST(InflateStream, ADeclaredSizeIsKept) {
    ProbeStream inner;
    inner.Load(Compressed());
    CInflateStream inflate(inner);
    inflate.set_size(198);
    // Pieces of 64 give 64, 64, 64 and then 6, which ends InflatedAll.
    EXPECT_EQ(Sample, InflatedAll(inflate, 64));
    EXPECT_EQ(198, inflate.size());
    EXPECT_EQ("CInflateStream::WriteBuffer unsupported",
              MessageOf<exception>([&] { inflate.WriteBuffer("x", 1); }));
}

// Large bodies cross many input and output buffers, and the inner stream may deliver in
// small pieces as a socket does.
TEST(InflateStream, RoundTripsLargeBodiesInAnyPieces) {
    std::string text = LargeText();
    std::string compressed = Deflated(text, 5000);
    // Guards that the body really compressed, so the reads below decode real deflate data.
    ASSERT_LT(compressed.size(), text.size());
    for (int readPiece : {1, 1000, 100000}) {
        for (int piece : {1, 4096, 1000000}) {
            // A limit of one byte on the inner read and one byte per caller read would take too
            // long to be worth it.
            if (readPiece == 1 && piece == 1)
                continue; // one byte each way takes too long to be worth it
            ProbeStream inner;
            inner.Load(compressed);
            inner.readPiece = readPiece;
            CInflateStream inflate(inner);
            EXPECT_EQ(text, InflatedAll(inflate, piece)) << readPiece << "/" << piece;
            // Reaching the end sets the size to the plain length, as in the small case.
            EXPECT_EQ(static_cast<int32_t>(text.size()), inflate.size());
        }
    }
}

TEST(InflateStream, TruncatedOrDamagedDataThrowsZlibExceptions) {
    // Forty bytes stop inside the compressed data, before its end.
    std::string truncated = Compressed().substr(0, 40);
    ProbeStream inner;
    inner.Load(truncated);
    CInflateStream inflate(inner);
    std::string plain(198, '\0');
    try {
        Read(inflate, &plain[0], 198);
        ADD_FAILURE() << "no exception";
    } catch (const zlib_exception& error) {
        // Input running out before the end of the data is reported as Z_BUF_ERROR.
        EXPECT_EQ(Z_BUF_ERROR, error.Code());
    }

    std::string damaged = Compressed();
    // Changing the first header byte makes zlib reject the stream header before any output.
    damaged[0] = 0x79;
    ProbeStream damagedInner;
    damagedInner.Load(damaged);
    CInflateStream damagedInflate(damagedInner);
    try {
        damagedInflate.ReadBuffer(&plain[0], 10);
        ADD_FAILURE() << "no exception";
    } catch (const zlib_exception& error) {
        EXPECT_EQ(Z_DATA_ERROR, error.Code());
        EXPECT_FALSE(error.Message().IsEmpty());
    }
}
