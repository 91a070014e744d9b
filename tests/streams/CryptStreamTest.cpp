/*
 * Tests two encrypting stream layers over a ProbeStream: CCryptStream, which combines each byte
 * with the key byte at its position modulo 32, and CCryptBlockStream, which enciphers whole
 * 16-byte blocks with AES-128 and keeps a partial tail pending. The helpers in the anonymous
 * namespace build the keys and a six-block enciphered store. StoreEnciphered writes through one
 * block stream and rewinds the inner stream, so a fresh block stream over it can read from the
 * first block. The block tests check that the logical position stays separate from the inner one,
 * which they expect on a block boundary after a read or a write.
 */
#include "streams/CryptBlockStream.h"
#include "streams/CryptStream.h"

#include "LayeredTestSupport.h"
#include "StreamTestSupport.h"

#include <cctype>

using namespace slib;
using streams_test::Bytes;
using streams_test::FromHex;
using streams_test::MessageOf;
using streams_test::Pattern;
using streams_test::ProbeStream;

namespace {

// Exactly 32 characters, so it passes the length check of CCryptStream; the tests index it with
// position % 32 to build expected output by hand.
const string XorKey("0123456789abcdefghijklmnopqrstuv");

// The AES-128 example of FIPS-197, appendix C.1.
const char* const FipsKey = "000102030405060708090a0b0c0d0e0f";
const char* const FipsPlain = "00112233445566778899aabbccddeeff";
const char* const FipsCipher = "69c4e0d86a7b0430d8cdb78070b4c55a";

// Converts the hex key into 16 raw bytes held in the library's string type.
string AesKey() {
    std::string key = FromHex(FipsKey);
    // The length is passed explicitly, so any zero byte in the key is kept rather than read as a
    // terminator.
    return string(key.data(), static_cast<int>(key.size()));
}

// 96 bytes enciphered block by block, as a pack stores them.
std::string PlainBlocks() {
    // 96 bytes is six whole 16-byte blocks, so writing them leaves nothing pending in the block
    // stream.
    return Bytes(Pattern(96, 97));
}

void StoreEnciphered(ProbeStream& inner, const std::string& plain) {
    // The writer is destroyed when the function returns; all six blocks are already whole, so
    // every one reaches the inner stream.
    CCryptBlockStream writer(inner, AesKey());
    Write(writer, plain.data(), static_cast<int32_t>(plain.size()));
    // Rewinds the inner stream so that the next block stream constructed over it starts reading at
    // the first block.
    inner.set_position(0);
}

} // namespace

TEST(CryptStream, BuiltInKeyHas32PrintableCharacters) {
    string key = BuiltInCryptKey();
    ASSERT_EQ(CryptKeyLength, key.Length());
    // The cast to unsigned char keeps isprint defined for byte values above 127.
    for (int i = 0; i < key.Length(); ++i)
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(key.CStr()[i]))) << i;
}

TEST(CryptStream, RefusesKeysOfAnotherLength) {
    CMemoryStream inner;
    // Both a five-character key and an empty key are refused by the constructor itself, before any
    // byte is written.
    EXPECT_THROW(CCryptStream(inner, string("short")), invalid_parameter);
    EXPECT_THROW(CCryptStream(inner, string()), invalid_parameter);
}

// Every byte is combined with the key byte of its position, whatever the pieces written.
TEST(CryptStream, CombinesEachByteWithTheKeyByteOfItsPosition) {
    std::string plain = Bytes(Pattern(100));
    std::string expected = plain;
    // The expected store uses key byte i % 32, so byte 33 is combined with key byte 1 and byte 64
    // with key byte 0.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] ^= XorKey.CStr()[i % 32];

    // Piece sizes on both sides of the 32-byte key length make the key wrap in the middle of a
    // call as well as between calls.
    for (int piece : {1, 7, 31, 32, 33, 100}) {
        ProbeStream inner;
        CCryptStream crypt(inner, XorKey);
        for (int done = 0; done < 100; done += piece) {
            // The last piece is clipped to what remains: with pieces of 7, the fifteenth write
            // carries only 2 bytes.
            int32_t count = std::min(piece, 100 - done);
            ASSERT_EQ(count, crypt.WriteBuffer(plain.data() + done, count));
        }
        EXPECT_EQ(expected, inner.Content()) << "pieces of " << piece;
        // Position and size count plain bytes, which here equal the inner ones because the byte
        // stream adds nothing.
        EXPECT_EQ(100, crypt.position());
        EXPECT_EQ(100, crypt.size());
    }
}

TEST(CryptStream, ReadsBackWhatWasWrittenAndAfterSeek) {
    std::string plain = Bytes(Pattern(40));
    ProbeStream inner;
    {
        // The writer lives only inside this block, so the reader below is a separate stream that
        // must find its key offset from the position alone.
        CCryptStream writer(inner, XorKey);
        Write(writer, plain.data(), 40);
    }
    inner.set_position(0);
    CCryptStream reader(inner, XorKey);
    std::string back(40, '\0');
    Read(reader, &back[0], 40);
    EXPECT_EQ(plain, back);

    // Position 35 is combined with key byte 3.
    EXPECT_EQ(35, reader.seek(35, FromBeginning));
    char byte = 0;
    Read(reader, &byte, 1);
    EXPECT_EQ(plain[35], byte);
    // Checks the stored byte itself, so a stream that read back correctly while storing plain
    // bytes would still fail.
    EXPECT_EQ(static_cast<char>(plain[35] ^ XorKey.CStr()[3]), inner.Content()[35]);

    // Short reads from below still keep the key in step.
    inner.readPiece = 3;
    // Thirty bytes back from the end of 40 lands on position 10.
    reader.seek(-30, FromEnd);
    std::string tail(30, '\0');
    int32_t got = 0;
    // Each inner read gives at most 3 bytes, so ReadBuffer may return less than asked; the loop
    // gathers the rest, and the ASSERT_GT stops it from spinning on a zero return.
    while (got < 30) {
        int32_t n = reader.ReadBuffer(&tail[got], 30 - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    // The last 30 of the 40 bytes start at position 10.
    EXPECT_EQ(plain.substr(10), tail);
}

TEST(CryptStream, StopsAtAShortWriteBelowAndReportsIt) {
    // An inner stream that takes at most 45 bytes in total and then accepts nothing more.
    class ShortWriter : public CMemoryStream {
    public:
        int32_t WriteBuffer(const void* bytes, int32_t count) override {
            // Allowed is what remains below 45: the first call of 100 bytes gets 45, every later
            // call gets 0.
            int32_t allowed = std::min(count, 45 - size());
            return allowed > 0 ? CMemoryStream::WriteBuffer(bytes, allowed) : 0;
        }
    } inner;
    CCryptStream crypt(inner, XorKey);
    std::string plain = Bytes(Pattern(100));
    // The crypt stream passes the short count up instead of throwing.
    EXPECT_EQ(45, crypt.WriteBuffer(plain.data(), 100));
    // With the inner stream taking nothing, the Write helper sees no progress and is expected to
    // throw.
    EXPECT_THROW(Write(crypt, plain.data(), 10), exception);
}

TEST(CryptBlockStream, RefusesKeysOfAnotherLength) {
    CMemoryStream inner;
    // The block key must be 16 bytes, and this one has 17 characters.
    EXPECT_THROW(CCryptBlockStream(inner, string("0123456789abcdef0")), invalid_parameter);
}

TEST(CryptBlockStream, EnciphersTheFipsExample) {
    std::string plain = FromHex(FipsPlain);
    ProbeStream inner;
    {
        // A single 16-byte write is one whole block, so it is enciphered at once.
        CCryptBlockStream crypt(inner, AesKey());
        Write(crypt, plain.data(), 16);
    }
    EXPECT_EQ(FromHex(FipsCipher), inner.Content());

    inner.set_position(0);
    CCryptBlockStream crypt(inner, AesKey());
    std::string back(16, '\0');
    Read(crypt, &back[0], 16);
    EXPECT_EQ(plain, back);
}

// A long run goes to the cipher in pieces larger than a block, yet each block stands alone:
// equal plain blocks give equal cipher blocks anywhere in the run.
TEST(CryptBlockStream, EnciphersEveryBlockOfALongRunOnItsOwn) {
    // Ten thousand copies of one plain block, 160000 bytes in all.
    std::string block = FromHex(FipsPlain);
    std::string plain;
    for (int i = 0; i < 10000; ++i)
        plain += block;
    ProbeStream inner;
    CCryptBlockStream crypt(inner, AesKey());
    Write(crypt, plain.data(), static_cast<int32_t>(plain.size()));
    std::string stored = inner.Content();
    ASSERT_EQ(plain.size(), stored.size());
    std::string cipher = FromHex(FipsCipher);
    // Every 16-byte slice must equal the single-block cipher, which holds only if no block depends
    // on those before it.
    for (size_t at = 0; at < stored.size(); at += 16)
        ASSERT_EQ(cipher, stored.substr(at, 16)) << "block at " << at;

    inner.set_position(0);
    // Both streams go back to the start before reading the whole run back in one call.
    crypt.set_position(0);
    std::string back(plain.size(), '\0');
    Read(crypt, &back[0], static_cast<int32_t>(back.size()));
    EXPECT_EQ(plain, back);
}

TEST(CryptBlockStream, WritesOnlyWholeBlocksAndKeepsTheRestPending) {
    std::string plain = PlainBlocks();
    ProbeStream inner;
    CCryptBlockStream crypt(inner, AesKey());
    // Twenty bytes give one whole block below and four bytes pending.
    Write(crypt, plain.data(), 20);
    EXPECT_EQ(16, inner.size());
    // Position and size count the pending bytes, which have not reached the inner stream.
    EXPECT_EQ(20, crypt.position());
    EXPECT_EQ(20, crypt.size());
    // The 12 further bytes complete the second block, so 32 bytes stand below and none are
    // pending.
    Write(crypt, plain.data() + 20, 12);
    EXPECT_EQ(32, inner.size());
    EXPECT_EQ(32, crypt.position());
}

TEST(CryptBlockStream, SetPositionStartsInsideTheBlockBelow) {
    std::string plain = PlainBlocks();
    ProbeStream inner;
    StoreEnciphered(inner, plain);
    CCryptBlockStream crypt(inner, AesKey());
    // Position 37 lies in the block starting at 32 (37 / 16 = 2, times 16), so the inner stream
    // stands at 32.
    crypt.set_position(37);
    EXPECT_EQ(32, inner.position());
    EXPECT_EQ(37, crypt.position());
    char bytes[3];
    // Reading bytes 37 to 39 loads the whole block 32 to 47, which moves the inner stream to 48.
    Read(crypt, bytes, 3);
    EXPECT_EQ(plain.substr(37, 3), std::string(bytes, 3));
    EXPECT_EQ(48, inner.position());
    // The logical position, not the inner one plus the offset in the block.
    EXPECT_EQ(40, crypt.position());
    // Size comes from the inner stream: six blocks, 96 bytes.
    EXPECT_EQ(96, crypt.size());
}

// Every start and length across block boundaries reads the right bytes and leaves the
// position after them.
TEST(CryptBlockStream, PositionFollowsReadsAcrossBlockBoundaries) {
    std::string plain = PlainBlocks();
    ProbeStream inner;
    StoreEnciphered(inner, plain);
    CCryptBlockStream crypt(inner, AesKey());
    for (int start : {0, 1, 15, 16, 17, 37, 63, 80}) {
        for (int length : {1, 5, 15, 16, 20, 40}) {
            // Skips combinations running past the 96 stored bytes, such as a start of 80 with 20
            // bytes.
            if (start + length > 96)
                continue;
            crypt.seek(start, FromBeginning);
            int at = start;
            // In two reads, so that the second one starts inside a loaded block.
            int first = length / 2;
            std::string got(length, '\0');
            Read(crypt, &got[0], first);
            at += first;
            ASSERT_EQ(at, crypt.position()) << start << "+" << first;
            Read(crypt, &got[first], length - first);
            ASSERT_EQ(start + length, crypt.position()) << start << "+" << length;
            ASSERT_EQ(plain.substr(start, length), got) << start << "+" << length;
            ASSERT_EQ(96, crypt.size());
        }
    }
}

TEST(CryptBlockStream, SeeksFromEveryOrigin) {
    std::string plain = PlainBlocks();
    ProbeStream inner;
    StoreEnciphered(inner, plain);
    CCryptBlockStream crypt(inner, AesKey());
    // Six bytes back from the end of 96 is 90; after the 4-byte read the position is 94.
    EXPECT_EQ(90, crypt.seek(-6, FromEnd));
    char bytes[4];
    Read(crypt, bytes, 4);
    EXPECT_EQ(plain.substr(90, 4), std::string(bytes, 4));
    // Ten bytes back from 94 is 84, which lies in a different block from 94.
    EXPECT_EQ(84, crypt.seek(-10, FromCurrent));
    Read(crypt, bytes, 4);
    EXPECT_EQ(plain.substr(84, 4), std::string(bytes, 4));
    // An origin value of 3 is refused as a parameter error.
    EXPECT_THROW(crypt.seek(0, 3), invalid_parameter);
    // A negative position is refused as well.
    EXPECT_THROW(crypt.set_position(-1), exception);
}

// Rewriting the end of a block keeps its first bytes, whether the block was just read or
// the position was only moved into it.
TEST(CryptBlockStream, RewritingPartOfABlockKeepsTheRestOfIt) {
    std::string plain = PlainBlocks();
    const std::string patch = "ABCDEFGHIJK";
    // Reaching position 37 by a read leaves block 32 loaded; reaching it by a move alone does not,
    // so both paths are checked.
    for (bool readFirst : {false, true}) {
        ProbeStream inner;
        StoreEnciphered(inner, plain);
        CCryptBlockStream crypt(inner, AesKey());
        if (readFirst) {
            crypt.set_position(32);
            char head[5];
            Read(crypt, head, 5);
        } else {
            crypt.set_position(37);
        }
        ASSERT_EQ(37, crypt.position());
        // The eleven bytes fill the block to its end at 48, so the whole block is written and the
        // inner stream stands at 48.
        Write(crypt, patch.data(), 11);
        EXPECT_EQ(48, crypt.position());
        EXPECT_EQ(48, inner.position());

        std::string expected = plain;
        // Bytes 32 to 36 must survive the patch, which needs the stored block at 32 deciphered
        // before the new bytes are merged into it.
        expected.replace(37, 11, patch);
        std::string back(96, '\0');
        crypt.set_position(0);
        Read(crypt, &back[0], 96);
        EXPECT_EQ(expected, back) << (readFirst ? "after a read" : "after a move");
    }
}

TEST(CryptBlockStream, ATruncatedBlockBelowFailsTheRead) {
    std::string plain = PlainBlocks();
    ProbeStream inner;
    StoreEnciphered(inner, plain);
    // Cutting the store to 40 bytes leaves only 8 bytes of the block at 32.
    inner.set_size(40);
    CCryptBlockStream crypt(inner, AesKey());
    crypt.set_position(32);
    char bytes[4];
    // Reading inside that block cannot load a whole block and fails with the inner stream's read
    // message.
    EXPECT_EQ("read from stream fail", MessageOf<exception>([&] { Read(crypt, bytes, 4); }));
}
