#include "PackTestSupport.h"

#include "foundation/Config.h"

#include <map>

using namespace pack_test;

namespace {

class PackDefragmentTest : public testing::TestWithParam<Layers> {};

INSTANTIATE_TEST_SUITE_P(Ciphers, PackDefragmentTest,
                         testing::Values(Layers{PackCryptNone, 0}, Layers{PackCryptXor, 0},
                                         Layers{PackCryptAes, 0}, Layers{PackCryptNone, 4096},
                                         Layers{PackCryptXor, 4096}, Layers{PackCryptAes, 300}),
                         LayersName);

// Compaction moves entries by distances that are not multiples of 32 (the xor key's period),
// over entries of size 0 and free regions anywhere, through the buffer layer or not: every
// entry reads back, in the same object and after reopening, and the table has no free region.
TEST_P(PackDefragmentTest, EveryEntryStaysReadable) {
    Bytes disk;
    std::map<std::string, std::string> expected;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(GetParam()));
        WriteEntry(pack, "gone1", Pattern(48, 1));
        WriteEntry(pack, "a", Pattern(5000, 2));
        WriteEntry(pack, "empty1", "");
        WriteEntry(pack, "gone2", Pattern(16, 3));
        WriteEntry(pack, "b", Pattern(17, 4));
        WriteEntry(pack, "c", Pattern(8200, 5));
        WriteEntry(pack, "empty2", "");
        WriteEntry(pack, "gone3", Pattern(100, 6));
        WriteEntry(pack, "d", Pattern(1, 7));
        pack.SaveFat();
        pack.Delete("gone1");
        pack.Delete("gone2");
        pack.Delete("gone3");
        WriteEntry(pack, "b", Pattern(19, 8)); // leaves a free region behind

        pack.Defragment();
        expected = {{"a", Pattern(5000, 2)}, {"empty1", ""}, {"b", Pattern(19, 8)},
                    {"c", Pattern(8200, 5)}, {"empty2", ""}, {"d", Pattern(1, 7)}};
        for (const auto& entry : expected)
            EXPECT_EQ(entry.second, ReadEntry(pack, entry.first.c_str())) << entry.first;
        EXPECT_FALSE(pack.IsDirty());
        uint32_t next = 0;
        for (int i = 0; i < pack.Entries().Count; ++i) {
            const pack_file_item* item = pack.Entries().Get(i);
            EXPECT_NE('"', item->name.CStr()[0]) << "no free region after compaction";
            if (item->size == 0) {
                EXPECT_EQ(0u, item->offset);
                continue;
            }
            EXPECT_EQ(next, item->offset) << Text(item->name);
            next += CPackFile::AlignUp(item->size);
        }
        EXPECT_EQ(next, pack.Header().fatOffset);
    }
    ParsedPack parsed = ParseCurrent(disk);
    EXPECT_EQ(6u, parsed.records.size());
    for (const Record& record : parsed.records)
        EXPECT_EQ(expected[record.name], parsed.Content(record)) << record.name;
    EXPECT_EQ(CPackFile::AlignUp(parsed.fatOffset + parsed.fatSize) + 16, disk.size());
}

// A table whose entries are out of order is refused with "Invalid FAT" before anything moves:
// every entry stays readable.
TEST(PackDefragment, OutOfOrderTableIsRefusedAndStaysReadable) {
    Bytes data(64, 0);
    std::string a = Pattern(16, 1), b = Pattern(16, 2);
    std::copy(a.begin(), a.end(), data.begin() + 32);
    std::copy(b.begin(), b.end(), data.begin());
    Bytes disk = BuildFromRecords(data, {{"a", 32, 16}, {"b", 0, 16}}, PackCryptNone);
    DiskStream file(disk);
    PackSettings settings;
    settings.bufferSize = 0;
    CPackFile pack(&file, false, settings);
    EXPECT_THROW(pack.Defragment(), slib::exception);
    EXPECT_EQ(a, ReadEntry(pack, "a"));
    EXPECT_EQ(b, ReadEntry(pack, "b"));
}

// A damaged pack is kept under a telling name and a new empty pack takes its place.
TEST(PackDamaged, FileIsMovedAsideNotCut) {
    TempFolder folder;
    Bytes damaged = BuildCurrent({{"a", "user's file"}}, PackCryptAes);
    damaged[damaged.size() - 2] = 2; // version 2: neither current nor legacy
    TempFolder::WriteBytes("client.dat", damaged);
    {
        slib::SetCommandLineForTesting("crypt=none");
        CPackFile pack("client.dat", false, ReadPackSettings());
        EXPECT_TRUE(Names(pack).empty());
        EXPECT_EQ(PackCryptNone, pack.Header().cryptMethod);
    }
    EXPECT_EQ(damaged, TempFolder::ReadBytes("client.dat.damaged"));
    EXPECT_TRUE(TempFolder::Exists("client.dat"));
    EXPECT_EQ(0u, TempFolder::ReadBytes("client.dat").size());

    // A second damaged pack does not replace the first one kept.
    Bytes other = damaged;
    other[0] ^= 1;
    TempFolder::WriteBytes("client.dat", other);
    { CPackFile pack("client.dat", false); }
    EXPECT_EQ(damaged, TempFolder::ReadBytes("client.dat.damaged"));
    EXPECT_EQ(other, TempFolder::ReadBytes("client.dat.damaged2"));
}

// Damage of every kind the loader detects leads to the same: the bytes kept, an empty pack.
TEST(PackDamaged, EveryKindOfDamageIsKept) {
    TempFolder folder;
    Bytes good = BuildCurrent({{"a", "content"}, {"b", "more"}}, PackCryptNone);
    Bytes badOffset = good;
    badOffset[good.size() - 12] = 0xFF; // fatOffset beyond the file
    Bytes recordPastTable = BuildFromRecords(Bytes(16, 0), {{"a", 64, 4}}, PackCryptNone);
    Bytes shortTable = good;
    shortTable[good.size() - 8] = 200; // fatSize runs past the file
    Bytes tiny = {1, 2, 3};
    // fatSize wraps around past fatOffset: no empty table, but damage.
    Bytes wrappingTable = good;
    for (int i = 0; i < 4; ++i)
        wrappingTable[good.size() - 8 + i] = i == 0 ? 0xF8 : 0xFF;
    // The table runs into the trailer.
    Bytes tableIntoTrailer = good;
    tableIntoTrailer[good.size() - 8] = static_cast<unsigned char>(good.size() - 16 - 32 + 1);
    for (const Bytes& damaged :
         {badOffset, recordPastTable, shortTable, tiny, wrappingTable, tableIntoTrailer}) {
        TempFolder::WriteBytes("p.dat", damaged);
        DeleteFileA("p.dat.damaged");
        { CPackFile pack("p.dat", false); }
        EXPECT_EQ(damaged, TempFolder::ReadBytes("p.dat.damaged"));
    }
}

// Read-only opening touches nothing: the pack is empty in memory only.
TEST(PackDamaged, ReadOnlyOpeningLeavesTheFile) {
    TempFolder folder;
    Bytes damaged = BuildCurrent({{"a", "x"}}, PackCryptNone);
    damaged[damaged.size() - 2] = 2;
    TempFolder::WriteBytes("r.dat", damaged);
    {
        CPackFile pack("r.dat", true);
        EXPECT_TRUE(Names(pack).empty());
    }
    EXPECT_EQ(damaged, TempFolder::ReadBytes("r.dat"));
    EXPECT_FALSE(TempFolder::Exists("r.dat.damaged"));
}

// Over a caller's stream the caller decides: the failure reaches it and nothing is written.
TEST(PackDamaged, StreamOfTheCallerIsLeftAlone) {
    Bytes damaged = BuildCurrent({{"a", "x"}}, PackCryptNone);
    damaged[damaged.size() - 2] = 2;
    Bytes disk = damaged;
    DiskStream file(disk);
    EXPECT_THROW(CPackFile(&file, false), slib::exception);
    EXPECT_EQ(damaged, disk);
}

// The table keeps a name's length in one byte: a longer name is refused before anything
// changes.
TEST(PackNames, LongerThan255BytesIsRefused) {
    Bytes disk;
    PackSettings settings;
    settings.cryptMethod = PackCryptNone;
    settings.bufferSize = 0;
    DiskStream file(disk);
    CPackFile pack(&file, false, settings);
    WriteEntry(pack, "kept", "kept");
    pack.SaveFat();
    const Bytes saved = disk;

    const std::string tooLong(256, 'n');
    try {
        WriteEntry(pack, tooLong, "data");
        FAIL() << "a 256-byte name was accepted";
    } catch (const slib::exception& error) {
        EXPECT_NE(std::string::npos, Text(error.Message()).find("255")) << Text(error.Message());
    }
    EXPECT_FALSE(pack.IsDirty());
    EXPECT_EQ((std::vector<std::string>{"kept"}), Names(pack));
    EXPECT_EQ(saved, disk);

    // 255 bytes fit, and the free mark in front of it on deletion does not break the table.
    const std::string longest(255, 'm');
    WriteEntry(pack, longest, "longest");
    EXPECT_EQ("longest", ReadEntry(pack, longest.c_str()));
    pack.Delete(longest.c_str());
    pack.SaveFat();
    ParsedPack parsed = ParseCurrent(disk);
    int cut = 0;
    for (const Record& record : parsed.records) {
        if (record.name.size() == 255 && record.name[0] == '"')
            ++cut;
    }
    EXPECT_EQ(1, cut) << "the deleted entry keeps a name of 255 bytes, the free mark first";
}

TEST(PackNames, EmptyNameAndFreeMarkAreRefused) {
    Bytes disk;
    DiskStream file(disk);
    PackSettings settings;
    settings.cryptMethod = PackCryptNone;
    CPackFile pack(&file, false, settings);
    EXPECT_THROW(WriteEntry(pack, "", "x"), slib::exception);
    EXPECT_THROW(WriteEntry(pack, "\"name", "x"), slib::exception);
    EXPECT_TRUE(Names(pack).empty());
}

// Unpacking writes nothing outside the folder: names with parent steps, a drive or a leading
// separator are skipped, the others are written.
TEST(PackUnpack, NamesLeavingTheFolderAreSkipped) {
    TempFolder folder;
    CreateDirectoryA("out", nullptr);
    CreateDirectoryA("out\\sub", nullptr);
    Bytes disk = BuildCurrent({{"..\\escape1.txt", "x"},
                               {"sub\\..\\..\\escape2.txt", "x"},
                               {"C:escape3.txt", "x"},
                               {"\\escape4.txt", "x"},
                               {"/escape5.txt", "x"},
                               {"sub/../../escape6.txt", "x"},
                               {"... \\escape7.txt", "x"},
                               {"ok.txt", "fine"},
                               {"sub\\deeper\\ok2.txt", "fine too"},
                               {"..dots.txt", "a name, not a step"}},
                              PackCryptNone);
    DiskStream file(disk);
    CPackFile pack(&file, false);
    pack.Unpack("out\\sub");
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "escape" + std::to_string(i) + ".txt";
        EXPECT_FALSE(TempFolder::Exists(name)) << name;
        EXPECT_FALSE(TempFolder::Exists("out\\" + name)) << name;
        EXPECT_FALSE(TempFolder::Exists("C:" + name)) << name;
        EXPECT_FALSE(TempFolder::Exists("C:\\" + name)) << name;
    }
    EXPECT_EQ("fine", TempFolder::ReadFile("out\\sub\\ok.txt"));
    EXPECT_EQ("fine too", TempFolder::ReadFile("out\\sub\\sub\\deeper\\ok2.txt"));
    EXPECT_EQ("a name, not a step", TempFolder::ReadFile("out\\sub\\..dots.txt"));
}

} // namespace
