#include "PackTestSupport.h"

#include <map>

using namespace pack_test;

namespace {

typedef std::map<std::string, std::string> Contents;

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

// Bytes `change` writes to a copy of `initial`, counted on a disk that never fails; the copy
// as it ends up goes to `result` when given.
template <class Change>
int64_t BytesWritten(const Bytes& initial, const Layers& layers, Change change,
                     Bytes* result = nullptr) {
    const int64_t unlimited = int64_t(1) << 40;
    Bytes disk = initial;
    int64_t remaining = 0;
    {
        FailingDisk file(disk, unlimited);
        {
            CPackFile pack(&file, false, SettingsOf(layers));
            change(pack);
        }
        remaining = file.Remaining();
    }
    if (result != nullptr)
        *result = disk;
    return unlimited - remaining;
}

// Runs `change` on a copy of `initial` over a disk that stops after `budget` bytes and answers
// what the disk holds then.
template <class Change>
Bytes StoppedDisk(const Bytes& initial, const Layers& layers, int64_t budget, Change change) {
    Bytes disk = initial;
    {
        FailingDisk file(disk, budget);
        try {
            CPackFile pack(&file, false, SettingsOf(layers));
            change(pack);
        } catch (const slib::exception&) {
        }
    }
    return disk;
}

// Opens a stopped disk and reads its live entries into `after`; a failure when it does not open.
testing::AssertionResult OpensAfterStop(const Bytes& disk, const Layers& layers, int64_t budget,
                                        Contents& after) {
    try {
        after = ContentsOf(disk, layers);
        return testing::AssertionSuccess();
    } catch (const slib::exception& error) {
        return testing::AssertionFailure()
               << "stopped after " << budget
               << " bytes, the pack does not open: " << error.Message().CStr();
    }
}

void Compact(CPackFile& pack) {
    pack.Defragment();
}

class PackCrashTest : public testing::TestWithParam<Layers> {};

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
    const int64_t total = BytesWritten(initial, layers, ChangePack);
    ASSERT_GT(total, 10000);

    std::vector<int> seen(states.size(), 0);
    for (int64_t budget = 0; budget <= total + 7; budget += 7) {
        Bytes disk = StoppedDisk(initial, layers, budget, ChangePack);
        Contents after;
        ASSERT_TRUE(OpensAfterStop(disk, layers, budget, after));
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

    Bytes compacted;
    const int64_t total = BytesWritten(initial, layers, Compact, &compacted);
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
        Bytes disk = StoppedDisk(initial, layers, budget, Compact);
        Contents after;
        ASSERT_TRUE(OpensAfterStop(disk, layers, budget, after));
        ASSERT_EQ(before, after) << "stopped after " << budget << " bytes";
    }
}

} // namespace

namespace {

// The files a rebuild packs, relative to "src": entries of the initial pack grown, shrunk and
// emptied, new ones, and one in a subfolder.
const std::vector<std::pair<std::string, std::string>>& RebuildFiles() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"e1", Pattern(2500, 301)},
        {"e2", Pattern(17, 302)},
        {"fresh.swf", Pattern(6000, 303)},
        {"e5", ""},
        {"sub\\deep.bin", Pattern(129, 304)},
        {"zero", Pattern(64, 305)},
        {"last", Pattern(1, 306)}};
    return files;
}

slib::StringList RebuildNames() {
    slib::StringList names;
    for (const auto& file : RebuildFiles())
        names.Add(file.first.c_str());
    return names;
}

Contents RebuiltContents() {
    Contents contents;
    for (const auto& file : RebuildFiles())
        contents[file.first] = file.second;
    return contents;
}

void WriteRebuildSources() {
    CreateDirectoryA("src", nullptr);
    CreateDirectoryA("src\\sub", nullptr);
    for (const auto& file : RebuildFiles())
        TempFolder::WriteFile("src\\" + file.first, file.second);
}

void Rebuild(CPackFile& pack) {
    pack.PackFiles("src", RebuildNames());
}

// A rebuild that runs to its end saves its table before the pack closes.
void RebuildAndExpectSaved(CPackFile& pack) {
    Rebuild(pack);
    EXPECT_FALSE(pack.IsDirty());
}

// A rebuild of a pack over a stream, stopped after any number of bytes, leaves the pack opening
// with its old contents or with the new ones complete. Run to its end, it leaves the same bytes
// a rebuild of an empty stream does: the entries from the start, the table, the trailer.
TEST_P(PackCrashTest, RebuildStoppedAnywhereLeavesOldOrNewContents) {
    const Layers layers = GetParam();
    TempFolder folder;
    WriteRebuildSources();
    const Bytes initial = InitialPack(layers);
    const Contents before = ContentsOf(initial, layers);
    const Contents rebuilt = RebuiltContents();

    Bytes fresh;
    {
        DiskStream file(fresh);
        CPackFile pack(&file, false, SettingsOf(layers));
        pack.PackFiles("src", RebuildNames());
    }
    Bytes complete;
    const int64_t total = BytesWritten(initial, layers, RebuildAndExpectSaved, &complete);
    EXPECT_EQ(rebuilt, ContentsOf(complete, layers));
    EXPECT_TRUE(fresh == complete) << "rebuilt over an old pack: " << complete.size()
                                   << " bytes, over an empty stream: " << fresh.size();
    ParsedPack parsed = ParseCurrent(complete);
    ASSERT_EQ(RebuildFiles().size(), parsed.records.size());
    for (size_t i = 0; i < parsed.records.size(); ++i)
        EXPECT_EQ(RebuildFiles()[i].first, parsed.records[i].name);

    int oldSeen = 0;
    int newSeen = 0;
    for (int64_t budget = 0; budget <= total; budget += 11) {
        Bytes disk = StoppedDisk(initial, layers, budget, Rebuild);
        Contents after;
        ASSERT_TRUE(OpensAfterStop(disk, layers, budget, after));
        if (after == before)
            ++oldSeen;
        else if (after == rebuilt)
            ++newSeen;
        else
            FAIL() << "stopped after " << budget << " bytes: neither the old nor the new contents";
    }
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);

    // A source that cannot be read stops the rebuild with the disk intact: the pack keeps its
    // old entries, also after an unsaved change made before, and nothing half-done is saved
    // when it closes.
    Bytes disk = initial;
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(layers));
        WriteEntry(pack, "e9", Pattern(10, 400));
        slib::StringList names = RebuildNames();
        names.Add("missing.bin");
        EXPECT_THROW(pack.PackFiles("src", names), slib::exception);
        EXPECT_FALSE(pack.IsDirty());
        EXPECT_EQ(Pattern(137, 1), ReadEntry(pack, "e1"));
        EXPECT_FALSE(pack.Contains("fresh.swf"));
    }
    Contents changed = before;
    changed["e9"] = Pattern(10, 400);
    EXPECT_EQ(changed, ContentsOf(disk, layers));
}

struct NamedRebuildCase {
    const char* title;
    bool legacy;
};

// The pack a named rebuild starts from: the crash series' pack with the byte cipher, or a
// legacy one.
Bytes NamedInitialPack(bool legacy) {
    if (!legacy)
        return InitialPack(Layers{PackCryptXor, 0});
    std::vector<HandEntry> entries;
    entries.push_back(HandEntry{"e1", Pattern(80, 1)});
    entries.push_back(HandEntry{"gone", "old"});
    return BuildLegacy(entries);
}

class PackNamedRebuildTest : public testing::TestWithParam<NamedRebuildCase> {};

INSTANTIATE_TEST_SUITE_P(Layouts, PackNamedRebuildTest,
                         testing::Values(NamedRebuildCase{"current_xor", false},
                                         NamedRebuildCase{"legacy", true}),
                         [](const testing::TestParamInfo<NamedRebuildCase>& info) {
                             return std::string(info.param.title);
                         });

// A named pack is rebuilt in a file beside it. A rebuild stopped at any of its files leaves the
// pack's file byte for byte as it was, no file beside it, and the open pack working with its
// entries; a complete one gives the new contents with the old cipher in the current layout (a
// legacy pack is converted), and the open pack goes on with the new file.
TEST_P(PackNamedRebuildTest, OldFileStaysUntilTheNewOneIsComplete) {
    const NamedRebuildCase param = GetParam();
    TempFolder folder;
    WriteRebuildSources();
    const Bytes initial = NamedInitialPack(param.legacy);
    const std::string oldE1 = param.legacy ? Pattern(80, 1) : Pattern(137, 1);
    TempFolder::WriteBytes("out.dat", initial);
    // Left behind by a rebuild that was killed.
    TempFolder::WriteFile("out.dat.rebuild", "stale half-built pack");

    const slib::StringList all = RebuildNames();
    for (int stop = 0; stop <= all.Count; ++stop) {
        slib::StringList names;
        for (int i = 0; i < all.Count; ++i) {
            if (i == stop)
                names.Add("missing.bin");
            names.Add(all.Get(i));
        }
        if (stop == all.Count)
            names.Add("missing.bin");
        {
            CPackFile pack("out.dat", false);
            ASSERT_EQ(param.legacy, pack.IsLegacy());
            EXPECT_THROW(pack.PackFiles("src", names), slib::exception) << "stop at " << stop;
            EXPECT_FALSE(TempFolder::Exists("out.dat.rebuild")) << "stop at " << stop;
            EXPECT_EQ(oldE1, ReadEntry(pack, "e1")) << "stop at " << stop;
            EXPECT_TRUE(pack.Contains("gone") || !param.legacy) << "stop at " << stop;
        }
        EXPECT_TRUE(initial == TempFolder::ReadBytes("out.dat")) << "stop at " << stop;
    }

    {
        CPackFile pack("out.dat", false);
        pack.PackFiles("src", all);
        EXPECT_FALSE(TempFolder::Exists("out.dat.rebuild"));
        EXPECT_EQ("out.dat", Text(pack.GetFileName()));
        EXPECT_FALSE(pack.IsLegacy());
        EXPECT_EQ(Pattern(2500, 301), ReadEntry(pack, "e1"));
        EXPECT_FALSE(pack.Contains("gone"));
        WriteEntry(pack, "after", "written after the rebuild");
    }

    const Bytes saved = TempFolder::ReadBytes("out.dat");
    ParsedPack parsed = ParseCurrent(saved);
    EXPECT_EQ(PackCryptXor, parsed.cryptMethod);
    Contents expected = RebuiltContents();
    expected["after"] = "written after the rebuild";
    Contents onDisk;
    for (const Record& record : parsed.records) {
        if (record.name[0] != '"')
            onDisk[record.name] = parsed.Content(record);
    }
    EXPECT_EQ(expected, onDisk);
}

// A legacy pack over a stream stays in its layout through a rebuild: entries back to back from
// the start, the table, its offset.
TEST(PackStreamRebuild, LegacyPackKeepsItsLayout) {
    TempFolder folder;
    WriteRebuildSources();
    Bytes disk = BuildLegacy({{"e1", Pattern(80, 1)}, {"gone", "old"}});
    {
        DiskStream file(disk);
        CPackFile pack(&file, false, SettingsOf(Layers{PackCryptXor, 0}));
        ASSERT_TRUE(pack.IsLegacy());
        pack.PackFiles("src", RebuildNames());
        EXPECT_TRUE(pack.IsLegacy());
    }
    ParsedPack parsed = ParseLegacy(disk);
    Contents onDisk;
    uint32_t next = 0;
    for (const Record& record : parsed.records) {
        onDisk[record.name] = parsed.Content(record);
        if (record.size > 0) {
            EXPECT_EQ(next, record.offset) << record.name;
            next += record.size;
        }
    }
    EXPECT_EQ(next, parsed.fatOffset);
    EXPECT_EQ(RebuiltContents(), onDisk);
}

// A pack opened for reading only refuses a rebuild and keeps its file.
TEST(PackNamedRebuild, ReadOnlyPackRefusesARebuild) {
    TempFolder folder;
    WriteRebuildSources();
    const Bytes initial = InitialPack(Layers{PackCryptAes, 0});
    TempFolder::WriteBytes("out.dat", initial);
    CPackFile pack("out.dat", true);
    EXPECT_THROW(pack.PackFiles("src", RebuildNames()), slib::exception);
    EXPECT_TRUE(initial == TempFolder::ReadBytes("out.dat"));
    EXPECT_EQ(Pattern(137, 1), ReadEntry(pack, "e1"));
}

} // namespace
