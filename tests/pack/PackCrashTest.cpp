#include "PackTestSupport.h"

#include <map>

using namespace pack_test;

namespace {

typedef std::map<std::string, std::string> Contents;

struct Layers {
    int method;
    int32_t bufferSize;
};

PackSettings SettingsOf(const Layers& layers) {
    PackSettings settings;
    settings.cryptMethod = layers.method;
    settings.bufferSize = layers.bufferSize;
    return settings;
}

// Every live entry of the pack on the disk, read by a fresh object.
Contents ContentsOf(Bytes disk, const Layers& layers) {
    DiskStream file(disk);
    CPackFile pack(&file, false, SettingsOf(layers));
    Contents contents;
    for (const std::string& name : Names(pack)) {
        if (name[0] != '"')
            contents[name] = ReadEntry(pack, name.c_str());
    }
    return contents;
}

Bytes InitialPack(const Layers& layers) {
    Bytes disk;
    DiskStream file(disk);
    CPackFile pack(&file, false, SettingsOf(layers));
    for (int i = 0; i < 10; ++i)
        WriteEntry(pack, "e" + std::to_string(i), Pattern(100 + 37 * i, i));
    WriteEntry(pack, "zero", "");
    pack.SaveFat();
    return disk;
}

// Two batches of changes, each ended by a save, as the updater makes them: replacements larger
// and smaller than before, deletions, new entries, entries emptied.
void ChangePack(CPackFile& pack) {
    WriteEntry(pack, "e1", Pattern(900, 101));
    WriteEntry(pack, "e2", Pattern(20, 102));
    pack.Delete("e3");
    WriteEntry(pack, "new1", Pattern(5000, 103));
    WriteEntry(pack, "e4", "");
    WriteEntry(pack, "zero", Pattern(33, 104));
    pack.SaveFat();
    WriteEntry(pack, "e5", Pattern(300, 105));
    WriteEntry(pack, "new2", Pattern(70, 106));
    pack.Delete("e6");
    WriteEntry(pack, "e1", Pattern(40, 107));
    WriteEntry(pack, "e7", Pattern(4096, 108));
}

// The contents the pack has on disk after each save of the series.
std::vector<Contents> SavedStates(const Bytes& initial, const Layers& layers) {
    std::vector<Contents> states;
    states.push_back(ContentsOf(initial, layers));
    Bytes disk = initial;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(layers));
        WriteEntry(pack, "e1", Pattern(900, 101));
        WriteEntry(pack, "e2", Pattern(20, 102));
        pack.Delete("e3");
        WriteEntry(pack, "new1", Pattern(5000, 103));
        WriteEntry(pack, "e4", "");
        WriteEntry(pack, "zero", Pattern(33, 104));
        pack.SaveFat();
        states.push_back(ContentsOf(disk, layers));
    }
    disk = initial;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(layers));
        ChangePack(pack);
    }
    states.push_back(ContentsOf(disk, layers));
    return states;
}

// Bytes the whole series writes, counted on a disk that never fails.
int64_t BytesWritten(const Bytes& initial, const Layers& layers) {
    Bytes disk = initial;
    FailingDisk file(disk, int64_t(1) << 40);
    {
        CPackFile pack(&file, false, SettingsOf(layers));
        ChangePack(pack);
    }
    return (int64_t(1) << 40) - file.Remaining();
}

class PackCrashTest : public testing::TestWithParam<Layers> {};

std::string LayersName(const testing::TestParamInfo<Layers>& info) {
    const char* method = info.param.method == PackCryptNone  ? "none"
                         : info.param.method == PackCryptXor ? "xor"
                                                             : "aes";
    return std::string(method) + (info.param.bufferSize > 0 ? "_buffered" : "_direct");
}

INSTANTIATE_TEST_SUITE_P(Ciphers, PackCrashTest,
                         testing::Values(Layers{PackCryptNone, 0}, Layers{PackCryptXor, 0},
                                         Layers{PackCryptAes, 0}, Layers{PackCryptNone, 4096},
                                         Layers{PackCryptXor, 1000}, Layers{PackCryptAes, 4096}),
                         LayersName);

// The disk stops after N bytes, for N across the whole series. The pack must open afterwards
// holding exactly one of its saved states (so every entry is either as it was or as written),
// and must go on working.
TEST_P(PackCrashTest, EveryStopLeavesASavedState) {
    const Layers layers = GetParam();
    const Bytes initial = InitialPack(layers);
    const std::vector<Contents> states = SavedStates(initial, layers);
    ASSERT_NE(states[0], states[1]);
    ASSERT_NE(states[1], states[2]);
    const int64_t total = BytesWritten(initial, layers);
    ASSERT_GT(total, 10000);

    std::vector<int> seen(states.size(), 0);
    for (int64_t budget = 0; budget <= total + 7; budget += 7) {
        Bytes disk = initial;
        {
            FailingDisk file(disk, budget);
            try {
                CPackFile pack(&file, false, SettingsOf(layers));
                ChangePack(pack);
            } catch (const slib::exception&) {
            }
        }
        Contents after;
        try {
            after = ContentsOf(disk, layers);
        } catch (const slib::exception& error) {
            FAIL() << "stopped after " << budget
                   << " bytes, the pack does not open: " << error.Message().CStr();
        }
        size_t state = 0;
        while (state < states.size() && states[state] != after)
            ++state;
        ASSERT_LT(state, states.size()) << "stopped after " << budget << " bytes";
        ++seen[state];

        // The pack goes on working after the stop.
        {
            DiskStream file(disk);
            CPackFile pack(&file, false, SettingsOf(layers));
            WriteEntry(pack, "after", Pattern(50, 200));
        }
        Contents resumed = ContentsOf(disk, layers);
        ASSERT_EQ(Pattern(50, 200), resumed["after"]) << "stopped after " << budget << " bytes";
        resumed.erase("after");
        ASSERT_EQ(after, resumed) << "stopped after " << budget << " bytes";
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

} // namespace

namespace {

// A pack with free regions between its entries, entries of size 0, and unsaved appends.
Bytes FragmentedPack(const Layers& layers) {
    Bytes disk;
    DiskStream file(disk);
    CPackFile pack(&file, false, SettingsOf(layers));
    for (int i = 0; i < 12; ++i)
        WriteEntry(pack, "f" + std::to_string(i), Pattern(200 + 300 * i, i));
    WriteEntry(pack, "zero", "");
    pack.SaveFat();
    pack.Delete("f0");
    pack.Delete("f3");
    pack.Delete("f4");
    pack.Delete("f11");
    WriteEntry(pack, "f5", Pattern(10, 50));
    pack.SaveFat();
    return disk;
}

// Compaction stopped at any point leaves a pack that opens with every entry unchanged; when it
// runs to the end the file holds the entries back to back, the table and the trailer.
TEST_P(PackCrashTest, CompactionStoppedAnywhereKeepsEveryEntry) {
    const Layers layers = GetParam();
    const Bytes initial = FragmentedPack(layers);
    const Contents before = ContentsOf(initial, layers);

    Bytes compacted = initial;
    int64_t total = 0;
    {
        FailingDisk file(compacted, int64_t(1) << 40);
        {
            CPackFile pack(&file, false, SettingsOf(layers));
            pack.Defragment();
        }
        total = (int64_t(1) << 40) - file.Remaining();
    }
    EXPECT_EQ(before, ContentsOf(compacted, layers));
    EXPECT_LT(compacted.size(), initial.size());
    ParsedPack parsed = ParseCurrent(compacted);
    uint32_t next = 0;
    for (const Record& record : parsed.records) {
        EXPECT_NE('"', record.name[0]);
        if (record.size > 0) {
            EXPECT_EQ(next, record.offset) << record.name;
            next += (record.size + 15) / 16 * 16;
        }
    }
    EXPECT_EQ(next, parsed.fatOffset);

    for (int64_t budget = 0; budget <= total; budget += 5) {
        Bytes disk = initial;
        {
            FailingDisk file(disk, budget);
            try {
                CPackFile pack(&file, false, SettingsOf(layers));
                pack.Defragment();
            } catch (const slib::exception&) {
            }
        }
        Contents after;
        try {
            after = ContentsOf(disk, layers);
        } catch (const slib::exception& error) {
            FAIL() << "stopped after " << budget
                   << " bytes, the pack does not open: " << error.Message().CStr();
        }
        ASSERT_EQ(before, after) << "stopped after " << budget << " bytes";
    }
}

} // namespace
