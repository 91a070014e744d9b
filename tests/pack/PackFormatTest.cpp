#include "PackTestSupport.h"

#include "foundation/Config.h"
#include "pack/PackSettings.h"
#include "streams/CryptStream.h"

#include <map>

using namespace pack_test;

namespace {

class PackFormatTest : public testing::TestWithParam<Layers> {};

INSTANTIATE_TEST_SUITE_P(Ciphers, PackFormatTest,
                         testing::Values(Layers{PackCryptNone, 0}, Layers{PackCryptXor, 0},
                                         Layers{PackCryptAes, 0}, Layers{PackCryptNone, 4096},
                                         Layers{PackCryptXor, 100}, Layers{PackCryptAes, 4096}),
                         LayersName);

// A pack put together by hand from the layout tables opens with every entry, free region and
// trailer field where the tables say.
TEST_P(PackFormatTest, ReadsPackBuiltFromTheLayoutTables) {
    const std::string big = Pattern(5000, 1);
    Bytes disk = BuildCurrent({{"a.txt", "hello"},
                               {"img\\b.swf", big},
                               {"empty", ""},
                               {"\"gone", "old bytes of a deleted entry"},
                               {"Case", "upper"},
                               {"case", "lower"}},
                              GetParam().method);
    DiskStream file(disk);
    CPackFile pack(&file, false, SettingsOf(GetParam()));

    EXPECT_FALSE(pack.IsLegacy());
    EXPECT_EQ(0x5A5A0001u, pack.Header().reserved);
    EXPECT_EQ(GetParam().method, pack.Header().cryptMethod);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "img\\b.swf", "empty", "\"gone", "Case", "case"}),
              Names(pack));
    EXPECT_EQ("hello", ReadEntry(pack, "a.txt"));
    EXPECT_EQ(big, ReadEntry(pack, "img\\b.swf"));
    EXPECT_EQ("", ReadEntry(pack, "empty"));
    EXPECT_TRUE(pack.Contains("empty"));
    EXPECT_FALSE(pack.Contains("\"gone"));
    EXPECT_FALSE(pack.Contains("gone"));
    EXPECT_EQ("upper", ReadEntry(pack, "Case"));
    EXPECT_EQ("lower", ReadEntry(pack, "case"));
    EXPECT_EQ("", ReadEntry(pack, "CASE"));
}

// What the engine writes is checked byte by byte by the independent reader above: records in
// list order, each entry at the padded end of the one before, zero padding, the trailer.
TEST_P(PackFormatTest, WritesTheLayoutEveryReaderExpects) {
    Bytes disk;
    const std::vector<size_t> sizes = {1, 15, 16, 17, 100, 0, 5000, 65536 + 3};
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        for (size_t i = 0; i < sizes.size(); ++i)
            WriteEntry(pack, "entry" + std::to_string(i), Pattern(sizes[i], int(i)));
        pack.SaveFat();
    }
    ParsedPack parsed = ParseCurrent(disk);
    EXPECT_EQ(GetParam().method, parsed.cryptMethod);
    EXPECT_EQ(0u, parsed.reserved);
    ASSERT_EQ(sizes.size(), parsed.records.size());
    uint32_t expected = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Record& record = parsed.records[i];
        EXPECT_EQ("entry" + std::to_string(i), record.name);
        EXPECT_EQ(sizes[i], record.size);
        if (sizes[i] == 0)
            continue;
        EXPECT_EQ(expected, record.offset) << record.name;
        EXPECT_EQ(Pattern(sizes[i], int(i)), parsed.Content(record));
        expected += (record.size + 15) / 16 * 16;
    }
    EXPECT_EQ(expected, parsed.fatOffset);
}

// A new 100-byte entry takes 112 bytes of data; the table follows on the 16-byte grid and the
// file ends with the trailer.
TEST_P(PackFormatTest, HundredBytesTakeAHundredAndTwelve) {
    Bytes disk;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        WriteEntry(pack, "first", Pattern(100, 7));
        pack.SaveFat();
        EXPECT_EQ(112u, pack.Header().fatOffset);
    }
    ParsedPack parsed = ParseCurrent(disk);
    EXPECT_EQ(112u, parsed.fatOffset);
    EXPECT_EQ(1u + 5 + 8, parsed.fatSize);
    EXPECT_EQ(112u + 16 + 16, disk.size());
}

// Reopening and changing a pack keeps every entry readable by the independent reader.
TEST_P(PackFormatTest, ReopenedPackKeepsTheLayout) {
    Bytes disk;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        WriteEntry(pack, "keep", Pattern(300, 1));
        WriteEntry(pack, "drop", Pattern(40, 2));
        WriteEntry(pack, "grow", Pattern(20, 3));
    }
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        pack.Delete("drop");
        WriteEntry(pack, "grow", Pattern(2000, 4));
        WriteEntry(pack, "new", Pattern(10, 5));
    }
    ParsedPack parsed = ParseCurrent(disk);
    std::map<std::string, std::string> live;
    for (const Record& record : parsed.records) {
        if (record.name[0] != '"')
            live[record.name] = parsed.Content(record);
    }
    EXPECT_EQ(3u, live.size());
    EXPECT_EQ(Pattern(300, 1), live["keep"]);
    EXPECT_EQ(Pattern(2000, 4), live["grow"]);
    EXPECT_EQ(Pattern(10, 5), live["new"]);
}

// An empty pack that never receives an entry stays a zero-length file.
TEST_P(PackFormatTest, ZeroLengthStreamStaysZeroLengthWithoutWrites) {
    Bytes disk;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        EXPECT_EQ(GetParam().method, pack.Header().cryptMethod);
        EXPECT_EQ(1, pack.Header().version);
        EXPECT_TRUE(Names(pack).empty());
    }
    EXPECT_TRUE(disk.empty());
}

TEST(PackLegacyLayout, ReadsAPackWithoutTrailer) {
    Bytes disk = BuildLegacy({{"a", "legacy bytes"}, {"b\\c.txt", Pattern(77, 3)}, {"z", ""}});
    DiskStream file(disk);
    CPackFile pack(&file, false);
    EXPECT_TRUE(pack.IsLegacy());
    EXPECT_EQ(PackCryptXor, pack.Header().cryptMethod);
    EXPECT_EQ("legacy bytes", ReadEntry(pack, "a"));
    EXPECT_EQ(Pattern(77, 3), ReadEntry(pack, "b\\c.txt"));
    EXPECT_EQ((std::vector<std::string>{"a", "b\\c.txt", "z"}), Names(pack));
}

// Saving a legacy pack keeps the legacy layout (no padding, fatOffset in the last 4 bytes), so
// it opens again with all its entries, in this program and in older readers.
TEST(PackLegacyLayout, SavedLegacyPackReopensWithAllEntries) {
    Bytes disk = BuildLegacy({{"a", "legacy bytes"}, {"b", Pattern(77, 3)}});
    {
        DiskStream file(disk);
        CPackFile pack(&file, false);
        WriteEntry(pack, "c", Pattern(33, 4));
        WriteEntry(pack, "a", "replaced, and longer than before");
        pack.SaveFat();
    }
    ParsedPack parsed = ParseLegacy(disk);
    std::map<std::string, std::string> live;
    for (const Record& record : parsed.records) {
        if (record.name[0] != '"')
            live[record.name] = parsed.Content(record);
    }
    EXPECT_EQ("replaced, and longer than before", live["a"]);
    EXPECT_EQ(Pattern(77, 3), live["b"]);
    EXPECT_EQ(Pattern(33, 4), live["c"]);

    DiskStream file(disk);
    CPackFile reopened(&file, false);
    EXPECT_TRUE(reopened.IsLegacy());
    EXPECT_EQ("replaced, and longer than before", ReadEntry(reopened, "a"));
    EXPECT_EQ(Pattern(77, 3), ReadEntry(reopened, "b"));
    EXPECT_EQ(Pattern(33, 4), ReadEntry(reopened, "c"));
}

TEST(PackLegacyLayout, CompactedLegacyPackReopens) {
    Bytes disk = BuildLegacy({{"a", Pattern(50, 1)}, {"b", Pattern(77, 3)}, {"c", "c"}});
    {
        DiskStream file(disk);
        CPackFile pack(&file, false);
        pack.Delete("a");
        pack.Defragment();
    }
    DiskStream file(disk);
    CPackFile reopened(&file, false);
    EXPECT_TRUE(reopened.IsLegacy());
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), Names(reopened));
    EXPECT_EQ(Pattern(77, 3), ReadEntry(reopened, "b"));
    EXPECT_EQ("c", ReadEntry(reopened, "c"));
    // 78 bytes of data, two 10-byte records and the 4-byte table offset.
    EXPECT_EQ(78u + 20 + 4, disk.size());
}

// The keys are settings of [dat_file] whose defaults are the built-in keys that every pack
// on disk was written with.
TEST(PackKeys, DefaultsAreTheBuiltInKeys) {
    EXPECT_EQ(XorKey, Text(ReadPackSettings().xorKey));
    EXPECT_EQ(AesKey, Text(ReadPackSettings().aesKey));
    EXPECT_EQ(XorKey, Text(PackSettings().xorKey));
    EXPECT_EQ(AesKey, Text(PackSettings().aesKey));
    EXPECT_EQ(XorKey, Text(slib::BuiltInCryptKey()));
}

TEST(PackKeys, SettingReplacesTheAesKey) {
    slib::SetCommandLineForTesting("dat_file.aes_key=0123456789abcdef");
    slib::AppendCommandLineSettings();
    PackSettings settings = ReadPackSettings();
    EXPECT_EQ("0123456789abcdef", Text(settings.aesKey));
    Bytes disk;
    {
        DiskStream file(disk);
        settings.cryptMethod = PackCryptAes;
        CPackFile pack(&file, false, settings);
        WriteEntry(pack, "x", std::string(16, 'x'));
    }
    // The first block holds the entry, enciphered with the configured key.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>("0123456789abcdef"), nullptr, 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    unsigned char plain[16];
    int produced = 0;
    EVP_CipherUpdate(context, plain, &produced, disk.data(), 16);
    EVP_CIPHER_CTX_free(context);
    EXPECT_EQ(std::string(16, 'x'), std::string(plain, plain + 16));
}

TEST(PackKeys, KeyOfWrongLengthIsRefused) {
    slib::SetCommandLineForTesting("dat_file.xor_key=short");
    slib::AppendCommandLineSettings();
    EXPECT_THROW(ReadPackSettings(), slib::exception);
    Bytes disk;
    DiskStream file(disk);
    PackSettings settings;
    settings.cryptMethod = PackCryptXor;
    settings.xorKey = "short";
    EXPECT_THROW(CPackFile(&file, false, settings), slib::exception);
}

} // namespace
