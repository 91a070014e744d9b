#include "PackTestSupport.h"

#include "foundation/Config.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"

#include <algorithm>

using namespace pack_test;

namespace {

std::string ProgramDat() {
    return Text(slib::ChangeExtension(slib::ExecutablePath(), "dat"));
}

std::string ProgramName() {
    return Text(slib::FileName(slib::ExecutablePath()));
}

// The default pack is "<program>.dat" when it is beside the program, else "pack.dat" when it
// is in the current folder, else "<program>.dat", which is then created in the current folder.
TEST(PackFileName, DefaultNameRule) {
    TempFolder folder;
    const std::string programDat = Text(slib::FileName(ProgramDat().c_str()));
    DeleteFileA(ProgramDat().c_str());
    EXPECT_EQ(programDat, Text(CPackFile::DefaultFileName()));

    TempFolder::WriteFile("pack.dat", "");
    EXPECT_EQ("pack.dat", Text(CPackFile::DefaultFileName()));

    TempFolder::WriteFile(ProgramDat(), "");
    EXPECT_EQ(programDat, Text(CPackFile::DefaultFileName()));
    DeleteFileA(ProgramDat().c_str());

    DeleteFileA("pack.dat");
    {
        slib::SetCommandLineForTesting("");
        CPackFile pack;
        EXPECT_EQ(programDat, Text(pack.GetFileName()));
        WriteEntry(pack, "x", "y");
    }
    EXPECT_TRUE(TempFolder::Exists(programDat));
}

// A zero-length file becomes an empty pack with the command line's cipher (aes without one);
// an unknown cipher fails before the open and leaves the file as it was.
TEST(PackFileName, CipherOfANewPackComesFromTheCommandLine) {
    TempFolder folder;
    const struct {
        const char* commandLine;
        int method;
    } cases[] = {{"", PackCryptAes},
                 {"crypt=none", PackCryptNone},
                 {"crypt=XOR", PackCryptXor},
                 {"crypt=aes", PackCryptAes},
                 {"crypt=", PackCryptAes}};
    for (const auto& c : cases) {
        slib::SetCommandLineForTesting(c.commandLine);
        TempFolder::WriteFile("new.dat", "");
        {
            CPackFile pack("new.dat", false, ReadPackSettings());
            EXPECT_EQ(c.method, pack.Header().cryptMethod) << c.commandLine;
        }
        EXPECT_EQ(0u, TempFolder::ReadBytes("new.dat").size()) << c.commandLine;
    }
    slib::SetCommandLineForTesting("crypt=rot13");
    try {
        CPackFile pack("new.dat", false, ReadPackSettings());
        FAIL() << "an unknown cipher was accepted";
    } catch (const slib::exception& error) {
        EXPECT_EQ("Unsupported crypt method", Text(error.Message()));
    }
    EXPECT_TRUE(TempFolder::Exists("new.dat"));
    EXPECT_EQ(0u, TempFolder::ReadBytes("new.dat").size());

    // An existing pack keeps its cipher whatever the command line says.
    slib::SetCommandLineForTesting("crypt=xor");
    {
        CPackFile pack("new.dat", false, ReadPackSettings());
        WriteEntry(pack, "a", "b");
    }
    slib::SetCommandLineForTesting("crypt=none");
    CPackFile pack("new.dat", false, ReadPackSettings());
    EXPECT_EQ(PackCryptXor, pack.Header().cryptMethod);
    EXPECT_EQ("b", ReadEntry(pack, "a"));
}

// Changes reach the file at the latest when the object goes away.
TEST(PackFileName, DestructorSavesTheTable) {
    TempFolder folder;
    slib::SetCommandLineForTesting("crypt=aes");
    {
        CPackFile pack("d.dat", false);
        WriteEntry(pack, "a", Pattern(1000, 1));
        WriteEntry(pack, "b", "");
        EXPECT_TRUE(pack.IsDirty());
    }
    CPackFile pack("d.dat", true);
    EXPECT_EQ(Pattern(1000, 1), ReadEntry(pack, "a"));
    EXPECT_TRUE(pack.Contains("b"));
}

TEST(PackFileName, ReadOnlyPackIsShared) {
    TempFolder folder;
    {
        CPackFile pack("s.dat", false);
        WriteEntry(pack, "a", "shared");
    }
    CPackFile first("s.dat", true);
    CPackFile second("s.dat", true);
    EXPECT_EQ("shared", ReadEntry(first, "a"));
    EXPECT_EQ("shared", ReadEntry(second, "a"));
    EXPECT_THROW(CPackFile("missing.dat", true), slib::os_exception);
}

// A name the pack lacks is served from the loose file of that name in the configured folder,
// when there is one; else the destination is left untouched.
TEST(PackRead, LooseFileFallback) {
    TempFolder folder;
    TempFolder::WriteFile("loose.txt", "from the folder");
    PackSettings settings;
    settings.looseFileFolder = (folder.Path() + "\\").c_str();
    CPackFile pack("l.dat", false, settings);
    EXPECT_EQ("from the folder", ReadEntry(pack, "loose.txt"));

    Source destination("untouched");
    destination.set_position(4);
    pack.Read("missing.txt", destination);
    pack.Read("", destination);
    EXPECT_EQ(9, destination.size());
    EXPECT_EQ(4, destination.position());
    EXPECT_EQ(0, std::memcmp(destination.Memory(), "untouched", 9));
}

// Read pre-sizes the destination to the entry and copies it where the destination stands.
TEST(PackRead, DestinationIsSizedToTheEntry) {
    Bytes disk;
    DiskStream file(disk);
    CPackFile pack(&file, false);
    WriteEntry(pack, "a", "12345");
    Source destination(std::string(100, 'x'));
    pack.Read("a", destination);
    EXPECT_EQ(5, destination.size());
    EXPECT_EQ(0, std::memcmp(destination.Memory(), "12345", 5));
}

class PackBulkTest : public testing::Test {
protected:
    void SetUp() override {
        slib::SetCommandLineForTesting("crypt=xor");
        settings = ReadPackSettings();
        CreateDirectoryA("src", nullptr);
        CreateDirectoryA("src\\img", nullptr);
        CreateDirectoryA("src\\img\\deep", nullptr);
        TempFolder::WriteFile("src\\a.swf", Pattern(3000, 1));
        TempFolder::WriteFile("src\\testa.swf", "test movie");
        TempFolder::WriteFile("src\\notes.txt", "notes");
        TempFolder::WriteFile("src\\empty.bin", "");
        TempFolder::WriteFile("src\\pack.dat", "not packed at the top");
        TempFolder::WriteFile("src\\" + ProgramName(), "the program");
        TempFolder::WriteFile("src\\img\\b.swf", Pattern(40, 2));
        TempFolder::WriteFile("src\\img\\pack.dat", "packed below the top");
        TempFolder::WriteFile("src\\img\\deep\\test2.swf", "deep test");
        TempFolder::WriteFile("src\\img\\deep\\c.swf", "deep movie");
    }

    std::vector<std::string> LiveNames(CPackFile& pack) {
        std::vector<std::string> names;
        for (const std::string& name : Names(pack)) {
            if (name[0] != '"')
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    PackSettings settings;
};

// The folder is packed recursively with "\" between folders; the pack itself and the program
// are skipped at the top level only; unpacking gives every file back.
TEST_F(PackBulkTest, PackFolderAndUnpack) {
    {
        CPackFile pack("out.dat", false, settings);
        WriteEntry(pack, "stale", "replaced by the rebuild");
        pack.PackFolder("src");
        EXPECT_FALSE(pack.IsDirty());
        EXPECT_EQ((std::vector<std::string>{"a.swf", "empty.bin", "img\\b.swf", "img\\deep\\c.swf",
                                            "img\\deep\\test2.swf", "img\\pack.dat", "notes.txt",
                                            "testa.swf"}),
                  LiveNames(pack));
    }
    ParsedPack parsed = ParseCurrent(TempFolder::ReadBytes("out.dat"));
    EXPECT_EQ(PackCryptXor, parsed.cryptMethod);
    EXPECT_EQ(8u, parsed.records.size());
    {
        CPackFile pack("out.dat", true, settings);
        pack.Unpack("copy");
    }
    EXPECT_EQ(Pattern(3000, 1), TempFolder::ReadFile("copy\\a.swf"));
    EXPECT_EQ(Pattern(40, 2), TempFolder::ReadFile("copy\\img\\b.swf"));
    EXPECT_EQ("deep movie", TempFolder::ReadFile("copy\\img\\deep\\c.swf"));
    EXPECT_EQ("packed below the top", TempFolder::ReadFile("copy\\img\\pack.dat"));
    EXPECT_TRUE(TempFolder::Exists("copy\\empty.bin"));
    EXPECT_EQ("", TempFolder::ReadFile("copy\\empty.bin"));
    EXPECT_FALSE(TempFolder::Exists("copy\\pack.dat"));
    EXPECT_FALSE(TempFolder::Exists("copy\\" + ProgramName()));
}

// Include masks and exclude masks apply in every folder of the tree.
TEST_F(PackBulkTest, PackMasks) {
    CPackFile pack("out.dat", false, settings);
    slib::StringList include;
    include.Add("*.swf");
    slib::StringList exclude;
    exclude.Add("test*.swf");
    pack.PackMasks("src\\", include, exclude);
    EXPECT_EQ((std::vector<std::string>{"a.swf", "img\\b.swf", "img\\deep\\c.swf"}),
              LiveNames(pack));
    EXPECT_EQ("deep movie", ReadEntry(pack, "img\\deep\\c.swf"));

    pack.PackMasks("src", slib::StringList(), slib::StringList());
    EXPECT_TRUE(LiveNames(pack).empty());
}

// PackFiles takes the names as listed; the pack keeps working after the rebuild.
TEST_F(PackBulkTest, PackFilesThenChange) {
    {
        CPackFile pack("out.dat", false, settings);
        slib::StringList names;
        names.Add("notes.txt");
        names.Add("pack.dat");
        names.Add("img\\b.swf");
        pack.PackFiles("src", names);
        EXPECT_EQ((std::vector<std::string>{"notes.txt", "img\\b.swf"}), Names(pack));
        WriteEntry(pack, "added", "later");
    }
    CPackFile pack("out.dat", false, settings);
    EXPECT_EQ("notes", ReadEntry(pack, "notes.txt"));
    EXPECT_EQ(Pattern(40, 2), ReadEntry(pack, "img\\b.swf"));
    EXPECT_EQ("later", ReadEntry(pack, "added"));
}

} // namespace
