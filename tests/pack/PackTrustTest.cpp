// Packs whose table claims more than the file holds, loose files, settings handed in by the
// owner, and the legacy layout's conversion: crafted packs against the engine.
#include "PackTestSupport.h"

#include "foundation/Config.h"
#include "pack/PackSettings.h"
#include "pack/ProcessPack.h"
#include "support/TestLog.h"

#include <functional>
#include <map>
#include <vector>

using namespace pack_test;

namespace {

// 64 bytes of data: "before" at 0, 32 bytes nobody uses at 16, "after" at 48; the record
// under test says where "bad" lies.
Bytes PackWithRecord(const std::string& name, uint32_t offset, uint32_t size, int method) {
    Bytes data(64, 0);
    const std::string before = "first entry";
    const std::string after = "last entry";
    std::copy(before.begin(), before.end(), data.begin());
    std::copy(after.begin(), after.end(), data.begin() + 48);
    return BuildFromRecords(data, {{"before", 0, 11}, {name, offset, size}, {"after", 48, 10}},
                            method);
}

struct ClaimCase {
    const char* title;
    const char* name;
    uint32_t offset;
    uint32_t size;
    bool kept;
};

const ClaimCase ClaimCases[] = {
    {"claims 2 GiB", "bad", 16, 0x7FFFFFF0u, false},
    {"claims 2^31 bytes", "bad", 16, 0x80000000u, false},
    {"padded size wraps around", "bad", 16, 0xFFFFFFF8u, false},
    {"offset plus size wraps around", "bad", 48, 0xFFFFFFE0u, false},
    {"one padded block past the data", "bad", 16, 49, false},
    {"ends where the table starts", "bad", 16, 48, true},
    {"free region past the data", "\"gone", 16, 0x7FFFFFF0u, false},
};

class PackClaimTest : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Ciphers, PackClaimTest,
                         testing::Values(PackCryptNone, PackCryptXor, PackCryptAes));

// A record whose bytes would run past the data is left out at load with a log line, and the
// rest of the pack works: no destination is sized for it, and after a save the table no longer
// holds it. A record that ends exactly at the table is kept.
TEST_P(PackClaimTest, RecordClaimingMoreThanTheDataIsLeftOut) {
    for (const ClaimCase& c : ClaimCases) {
        SCOPED_TRACE(c.title);
        Bytes disk = PackWithRecord(c.name, c.offset, c.size, GetParam());
        DiskStream file(disk);
        PackSettings settings;
        settings.cryptMethod = GetParam();
        CPackFile pack(&file, false, settings);
        EXPECT_EQ("first entry", ReadEntry(pack, "before"));
        EXPECT_EQ("last entry", ReadEntry(pack, "after"));
        const bool live = c.name[0] != '"';
        if (c.kept) {
            EXPECT_EQ(48u, ReadEntry(pack, c.name).size());
            EXPECT_EQ(0, pack.DroppedEntries().Count);
            continue;
        }
        EXPECT_FALSE(pack.Contains(c.name));
        EXPECT_EQ((std::vector<std::string>{"before", "after"}), Names(pack));
        EXPECT_EQ(live ? 1 : 0, pack.DroppedEntries().Count);
        EXPECT_TRUE(testing_support::LogHas("left out"));

        Source destination("untouched");
        pack.Read(c.name, destination);
        EXPECT_EQ(9, destination.size());

        WriteEntry(pack, "new", Pattern(40, 1));
        pack.SaveFat();
        ParsedPack parsed = ParseCurrent(disk);
        std::map<std::string, std::string> saved;
        for (const Record& record : parsed.records) {
            EXPECT_NE(c.name, record.name);
            if (record.name[0] != '"')
                saved[record.name] = parsed.Content(record);
        }
        EXPECT_EQ((std::map<std::string, std::string>{
                      {"before", "first entry"}, {"after", "last entry"}, {"new", Pattern(40, 1)}}),
                  saved);
    }
}

// Unpacking goes on past an entry it cannot write: the entries after it are written, the one
// that failed leaves no file, and the damaged record counts as failed.
TEST(PackUnpackFailures, AnEntryThatCannotBeWrittenFailsAlone) {
    TempFolder folder;
    Bytes data = BuildCurrent(
        {{"a.txt", "first"}, {"dir", "blocked by a folder"}, {"z.txt", "last"}}, PackCryptNone);
    DiskStream file(data);
    CPackFile good(&file, false);
    CreateDirectoryA("out", nullptr);
    CreateDirectoryA("out\\dir", nullptr);
    std::vector<PackUnpackOutcome> outcomes;
    good.Unpack("out", outcomes);
    ASSERT_EQ(3u, outcomes.size());
    EXPECT_EQ(PackUnpackOutcome::Written, outcomes[0].kind);
    EXPECT_EQ(PackUnpackOutcome::Failed, outcomes[1].kind);
    EXPECT_EQ("dir", Text(outcomes[1].name));
    EXPECT_FALSE(outcomes[1].reason.IsEmpty());
    EXPECT_EQ(PackUnpackOutcome::Written, outcomes[2].kind);
    EXPECT_EQ("first", TempFolder::ReadFile("out\\a.txt"));
    EXPECT_EQ("last", TempFolder::ReadFile("out\\z.txt"));

    // The form without outcomes says so at the end, after writing everything it could.
    DeleteFileA("out\\z.txt");
    try {
        good.Unpack("out");
        FAIL() << "a failed entry passed unnoticed";
    } catch (const slib::exception& error) {
        EXPECT_NE(std::string::npos, Text(error.Message()).find("'dir'")) << Text(error.Message());
    }
    EXPECT_EQ("last", TempFolder::ReadFile("out\\z.txt"));

    Bytes crafted = PackWithRecord("bad", 16, 0x7FFFFFF0u, PackCryptNone);
    DiskStream craftedFile(crafted);
    CPackFile damaged(&craftedFile, false);
    outcomes.clear();
    damaged.Unpack("crafted", outcomes);
    ASSERT_EQ(3u, outcomes.size());
    EXPECT_EQ("first entry", TempFolder::ReadFile("crafted\\before"));
    EXPECT_EQ("last entry", TempFolder::ReadFile("crafted\\after"));
    EXPECT_EQ("bad", Text(outcomes[2].name));
    EXPECT_EQ(PackUnpackOutcome::Failed, outcomes[2].kind);
    EXPECT_FALSE(TempFolder::Exists("crafted\\bad"));
}

// Loose files come only from the configured folder, and only by names that stay inside it.
TEST(PackLooseFiles, OnlyFromTheConfiguredFolderAndOnlyInsideIt) {
    TempFolder folder;
    TempFolder::WriteFile("secret.txt", "not for the movie");
    CreateDirectoryA("dev", nullptr);
    CreateDirectoryA("dev\\sub", nullptr);
    TempFolder::WriteFile("dev\\movie.swf", "movie");
    TempFolder::WriteFile("dev\\sub\\x.txt", "x");
    Bytes disk;

    {
        DiskStream file(disk);
        CPackFile pack(&file, false);
        EXPECT_EQ("", ReadEntry(pack, "secret.txt"));
        EXPECT_EQ("", ReadEntry(pack, "dev\\movie.swf"));
    }

    DiskStream file(disk);
    PackSettings settings;
    settings.looseFileFolder = (folder.Path() + "\\dev\\").c_str();
    CPackFile pack(&file, false, settings);
    EXPECT_EQ("movie", ReadEntry(pack, "movie.swf"));
    EXPECT_EQ("x", ReadEntry(pack, "sub\\x.txt"));
    const std::string refused[] = {
        "..\\secret.txt",
        "sub\\..\\..\\secret.txt",
        "sub/../../secret.txt",
        "\\secret.txt",
        folder.Path() + "\\secret.txt",
        "C:\\windows\\win.ini",
        "...\\secret.txt",
        "Z:secret.txt",
    };
    for (const std::string& name : refused) {
        Source destination("untouched");
        pack.Read(name.c_str(), destination);
        EXPECT_EQ(9, destination.size()) << name;
        EXPECT_EQ(0, std::memcmp(destination.Memory(), "untouched", 9)) << name;
    }
}

// [debug] src names the folder, on the command line or in the settings; one that does not
// exist serves nothing.
TEST(PackLooseFiles, FolderComesFromTheDebugSetting) {
    TempFolder folder;
    CreateDirectoryA("dev", nullptr);
    CreateDirectoryA("other", nullptr);
    EXPECT_EQ("", Text(ReadPackSettings().looseFileFolder));
    slib::SetCommandLineForTesting(("debug.src=" + folder.Path() + "\\other").c_str());
    slib::AppendCommandLineSettings();
    slib::SetCommandLineForTesting(("debug.src=" + folder.Path() + "\\dev").c_str());
    EXPECT_EQ(folder.Path() + "\\dev\\", Text(ReadPackSettings().looseFileFolder));
    slib::SetCommandLineForTesting("");
    EXPECT_EQ(folder.Path() + "\\other\\", Text(ReadPackSettings().looseFileFolder));
    slib::SetCommandLineForTesting(("debug.src=" + folder.Path() + "\\dev").c_str());
    RemoveDirectoryA("dev");
    EXPECT_EQ("", Text(ReadPackSettings().looseFileFolder));
    EXPECT_TRUE(testing_support::LogHas("[packdat] Dir '"));
}

// A mistake in the settings fails the open before the file is touched: an intact pack is never
// taken for a damaged one.
TEST(PackSettingsMistakes, KeyOfWrongLengthLeavesTheIntactPackAlone) {
    TempFolder folder;
    const Bytes intact = BuildCurrent({{"a", "user's entry"}}, PackCryptAes);
    TempFolder::WriteBytes("pack.dat", intact);
    slib::SetCommandLineForTesting("dat_file.aes_key=0123456789abcde");
    slib::AppendCommandLineSettings();
    try {
        ReadPackSettings();
        FAIL() << "a 15-character key was accepted";
    } catch (const slib::exception& error) {
        EXPECT_EQ("The setting [dat_file] aes_key must hold exactly 16 characters",
                  Text(error.Message()));
    }
    EXPECT_THROW(OpenProcessPack(), slib::exception);
    EXPECT_EQ(nullptr, ProcessPack());

    PackSettings wrongKey;
    wrongKey.aesKey = "short";
    EXPECT_THROW(CPackFile("pack.dat", false, wrongKey), slib::exception);
    PackSettings wrongMethod;
    wrongMethod.cryptMethod = 2;
    EXPECT_THROW(CPackFile("new.dat", false, wrongMethod), slib::exception);

    EXPECT_TRUE(intact == TempFolder::ReadBytes("pack.dat"));
    EXPECT_FALSE(TempFolder::Exists("pack.dat.damaged"));
    EXPECT_FALSE(TempFolder::Exists("new.dat"));
}

// A named pack the owner will not have set aside fails the open and stays as it is.
TEST(PackSettingsMistakes, RefusedDamageLeavesTheFile) {
    TempFolder folder;
    Bytes damaged = BuildCurrent({{"a", "x"}}, PackCryptNone);
    damaged[damaged.size() - 2] = 2;
    TempFolder::WriteBytes("d.dat", damaged);
    PackSettings settings;
    settings.refuseDamaged = true;
    for (bool readOnly : {false, true}) {
        try {
            CPackFile pack("d.dat", readOnly, settings);
            FAIL() << "a damaged pack opened";
        } catch (const slib::exception& error) {
            EXPECT_NE(std::string::npos, Text(error.Message()).find("damaged"));
        }
    }
    EXPECT_TRUE(damaged == TempFolder::ReadBytes("d.dat"));
    EXPECT_FALSE(TempFolder::Exists("d.dat.damaged"));
}

// The trailer's reserved field survives every rebuild, named or over a stream.
TEST(PackRebuildKeeps, TheReservedField) {
    TempFolder folder;
    CreateDirectoryA("src", nullptr);
    TempFolder::WriteFile("src\\one.txt", "one");
    const Bytes initial = BuildCurrent({{"old", "old entry"}}, PackCryptXor);
    ASSERT_EQ(0x5A5A0001u, ParseCurrent(initial).reserved);

    TempFolder::WriteBytes("named.dat", initial);
    {
        CPackFile pack("named.dat", false);
        pack.PackFolder("src");
    }
    Bytes stream = initial;
    {
        DiskStream file(stream);
        CPackFile pack(&file, false);
        pack.PackFolder("src");
    }
    for (const Bytes& rebuilt : {TempFolder::ReadBytes("named.dat"), stream}) {
        ParsedPack parsed = ParseCurrent(rebuilt);
        EXPECT_EQ(0x5A5A0001u, parsed.reserved);
        ASSERT_EQ(1u, parsed.records.size());
        EXPECT_EQ("one", parsed.Content(parsed.records[0]));
    }
}

// A folder to pack that does not exist fails before anything changes: a typo never empties a
// pack.
TEST(PackRebuildKeeps, ThePackWhenTheFolderIsMissing) {
    TempFolder folder;
    const Bytes initial = BuildCurrent({{"kept", "kept entry"}}, PackCryptAes);
    TempFolder::WriteBytes("p.dat", initial);
    TempFolder::WriteFile("notafolder", "a file");
    {
        CPackFile pack("p.dat", false);
        EXPECT_THROW(pack.PackFolder("missing"), slib::exception);
        EXPECT_THROW(pack.PackFolder("notafolder"), slib::exception);
        EXPECT_THROW(pack.PackMasks("missing", slib::StringList(), slib::StringList()),
                     slib::exception);
        EXPECT_EQ("kept entry", ReadEntry(pack, "kept"));
    }
    EXPECT_TRUE(initial == TempFolder::ReadBytes("p.dat"));
}

struct FirstChange {
    const char* title;
    std::function<void(CPackFile&)> change;
    std::map<std::string, std::string> expected;
};

// A named legacy pack goes over to the current layout on its first change, through the rebuild
// beside it: every entry reads as before, the byte cipher stays, free regions are gone.
// Opening it, and opening it for reading, change nothing.
TEST(PackLegacyConversion, FirstChangeRebuildsTheNamedPackInTheCurrentLayout) {
    const std::map<std::string, std::string> old = {
        {"a", "legacy bytes"}, {"b\\c.txt", Pattern(77, 3)}, {"z", ""}};
    std::map<std::string, std::string> written = old;
    written["new"] = "fresh";
    std::map<std::string, std::string> deleted = old;
    deleted.erase("a");
    const FirstChange changes[] = {
        {"write", [](CPackFile& pack) { WriteEntry(pack, "new", "fresh"); }, written},
        {"delete", [](CPackFile& pack) { pack.Delete("a"); }, deleted},
        {"save", [](CPackFile& pack) { pack.SaveFat(); }, old},
        {"compact", [](CPackFile& pack) { pack.Defragment(); }, old},
    };
    for (const FirstChange& c : changes) {
        SCOPED_TRACE(c.title);
        TempFolder folder;
        const Bytes legacy = BuildLegacy(
            {{"a", "legacy bytes"}, {"\"gone", "freed"}, {"b\\c.txt", Pattern(77, 3)}, {"z", ""}});
        TempFolder::WriteBytes("old.dat", legacy);
        { CPackFile reader("old.dat", true); }
        {
            CPackFile pack("old.dat", false);
            EXPECT_TRUE(pack.IsLegacy());
        }
        ASSERT_TRUE(legacy == TempFolder::ReadBytes("old.dat"));
        {
            CPackFile pack("old.dat", false);
            c.change(pack);
            EXPECT_FALSE(pack.IsLegacy());
            for (const auto& entry : c.expected)
                EXPECT_EQ(entry.second, ReadEntry(pack, entry.first.c_str())) << entry.first;
        }
        EXPECT_FALSE(TempFolder::Exists("old.dat.rebuild"));
        ParsedPack parsed = ParseCurrent(TempFolder::ReadBytes("old.dat"));
        EXPECT_EQ(PackCryptXor, parsed.cryptMethod);
        EXPECT_EQ(0u, parsed.reserved);
        std::map<std::string, std::string> onDisk;
        for (const Record& record : parsed.records) {
            if (record.name[0] != '"')
                onDisk[record.name] = parsed.Content(record);
        }
        EXPECT_EQ(c.expected, onDisk);
    }
}

// When the new file cannot be made, the change fails and the legacy pack stays byte for byte.
TEST(PackLegacyConversion, FailedConversionLeavesTheOldFile) {
    TempFolder folder;
    const Bytes legacy = BuildLegacy({{"a", "legacy bytes"}});
    TempFolder::WriteBytes("old.dat", legacy);
    CreateDirectoryA("old.dat.rebuild", nullptr);
    {
        CPackFile pack("old.dat", false);
        EXPECT_THROW(WriteEntry(pack, "new", "fresh"), slib::exception);
        EXPECT_TRUE(pack.IsLegacy());
        EXPECT_FALSE(pack.IsDirty());
        EXPECT_EQ("legacy bytes", ReadEntry(pack, "a"));
    }
    EXPECT_TRUE(legacy == TempFolder::ReadBytes("old.dat"));
}

} // namespace
