// The pack tool's command reading and commands, and the pack's ini entries as settings, run
// in-process on packs in scratch folders.
#include "foundation/Exception.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "pack/PackFile.h"
#include "pack/PackFileIni.h"
#include "pack/PackTool.h"
#include "streams/MemoryStream.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

using slib::string;
using slib::StringList;

namespace {

// A fresh folder of its own for one test: test cases run side by side, each in its own process.
class TestFolder {
public:
    // Takes the scratch folder's path without its final character, and File adds a backslash of
    // its own before each name. path_ can read scratch_ here because scratch_ is declared first
    // and so is built first.
    explicit TestFolder(const std::string& name)
        : scratch_("pack_tool_" + name),
          path_(scratch_.Path().substr(0, scratch_.Path().size() - 1)) {}

    std::string Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

    // Makes the folders leading to the file before opening it, so a nested name such as
    // content\img\deep\c.swf needs one call. Binary mode keeps the "\r\n" of ini texts byte for
    // byte.
    void Write(const std::string& name, const std::string& content) const {
        slib::CreateDirectories(File(name).c_str());
        std::ofstream out(File(name), std::ios::binary);
        out << content;
    }

    // Reads the whole file in binary, so the text comes back exactly as Write put it.
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // True for a folder as well as a file, since it asks only whether the path has attributes.
    bool Exists(const std::string& name) const {
        return GetFileAttributesA(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    testing_support::ScratchFolder scratch_;
    std::string path_;
};

// Joins with "|" so a whole list is compared as one string; an empty list gives "".
std::string Joined(const StringList& list) {
    return list.Join("|").CStr();
}

// Leaves out names that begin with PackFreeMark, the mark of free regions. An empty name is read
// at its terminator and kept.
std::string LiveNames(CPackFile& pack) {
    StringList names;
    pack.GetNames(names);
    StringList live;
    for (int i = 0; i < names.Count; ++i) {
        if (names.Get(i).CStr()[0] != PackFreeMark)
            live.Add(names.Get(i));
    }
    return Joined(live);
}

// Reads the entry into memory and copies exactly size() bytes, so content with embedded zeros
// survives.
std::string EntryText(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    return std::string(content.Memory(), static_cast<size_t>(content.size()));
}

// The stream is set back to position 0 after being filled, so the pack is handed the entry from
// its first byte rather than from the end where writing left it.
void WriteEntry(CPackFile& pack, const char* name, const std::string& text) {
    slib::CMemoryStream content;
    slib::Write(content, text.data(), static_cast<int32_t>(text.size()));
    content.set_position(0);
    pack.Write(name, &content);
}

} // namespace

// One command text and what parsing must give for it: the action, the folder and mask list taken
// from it, and whether it is marked scripted.
struct ParseCase {
    const char* text;
    PackToolAction action;
    const char* folder;
    const char* maskList;
    bool scripted;
};

TEST(PackToolCommandTest, CommandIsChosenByExactArgumentsInFixedOrder) {
    const ParseCase cases[] = {
        {"", PackToolAction::None, "", "", false},
        {"purge=1", PackToolAction::None, "", "", false},
        {"Pack", PackToolAction::None, "", "", false},
        {"repack packs=x", PackToolAction::None, "", "", false},
        {"list=masks.ini", PackToolAction::None, "", "", false},
        {"/autoupdate general.caption=x", PackToolAction::None, "", "", false},
        {"pack", PackToolAction::Pack, "", "", false},
        {"pack=content list=masks.ini", PackToolAction::Pack, "content", "masks.ini", false},
        {"unpack=out pack=in", PackToolAction::Pack, "in", "", false},
        {"pack unpack", PackToolAction::Pack, "", "", false},
        {"purge unpack", PackToolAction::Unpack, "", "", false},
        {"list=masks.ini unpack=out", PackToolAction::Unpack, "out", "", false},
        {"unpack=", PackToolAction::Unpack, "", "", false},
        {"crypt=xor purge", PackToolAction::Purge, "", "", false},
        {"purge /quiet", PackToolAction::Purge, "", "", true},
        {"pack=a  crypt=aes /quietly", PackToolAction::Pack, "a", "", true},
        {"pack=a quiet", PackToolAction::Pack, "a", "", false},
    };
    // SCOPED_TRACE names the command text in any failure from this round.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const PackToolCommand command = ParsePackToolCommand(c.text);
        // The enum values are compared as ints, so a mismatch prints as plain numbers.
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(command.action));
        EXPECT_STREQ(c.folder, command.folder.CStr());
        EXPECT_STREQ(c.maskList, command.maskList.CStr());
        EXPECT_EQ(c.scripted, command.scripted);
    }
}

TEST(PackToolCommandTest, MaskSectionsTakeWholeLinesUpToTheNextHeader) {
    TestFolder folder("masks");
    folder.Write("masks.ini", "[other]\r\nx.txt\r\n[Files]  \r\n*.swf\r\na=b\r\n\r\n"
                              "*.txt \r\n[more]\r\ny.txt\r\n[IGNORES]\r\ntest*.swf\r\n");
    slib::CMemIniFile list(folder.File("masks.ini").c_str());
    StringList include;
    StringList exclude;
    StringList missing;
    ReadMaskSection(list.Lines(), "files", include);
    ReadMaskSection(list.Lines(), "ignores", exclude);
    ReadMaskSection(list.Lines(), "absent", missing);
    EXPECT_EQ("*.swf|a=b|*.txt ", Joined(include));
    EXPECT_EQ("test*.swf", Joined(exclude));
    EXPECT_EQ(0, missing.Count);
}

// Six files in three folder levels, and a mask list that takes *.swf and ignores test*. test*
// keeps out both test1.swf and img\test2.swf, so packing with the list gives a.swf, img\b.swf and
// img\deep\c.swf.
class PackToolRunTest : public ::testing::Test {
protected:
    PackToolRunTest() : folder("run") {
        folder.Write("content\\a.swf", "movie a");
        folder.Write("content\\test1.swf", "test movie");
        folder.Write("content\\img\\b.swf", std::string(1000, 'b'));
        folder.Write("content\\img\\test2.swf", "test movie 2");
        folder.Write("content\\img\\deep\\c.swf", "movie c");
        folder.Write("content\\notes.txt", "not a movie");
        folder.Write("masks.ini", "[files]\r\n*.swf\r\n[ignores]\r\ntest*\r\n");
    }

    // Builds the command directly, without parsing; scripted keeps its default. An empty mask list
    // packs every file, notes.txt included.
    PackToolCommand Command(PackToolAction action, const std::string& target,
                            const std::string& maskList = std::string()) {
        PackToolCommand command;
        command.action = action;
        command.folder = target.c_str();
        command.maskList = maskList.c_str();
        return command;
    }

    TestFolder folder;
};

TEST_F(PackToolRunTest, PackWithMaskListTakesMatchingFilesInEveryFolderAndUnpackRestoresThem) {
    const std::string content = folder.File("content");
    const std::string packName = folder.File("tool.dat");
    {
        // The first pack lives in a block of its own, so it is closed before the same file is
        // opened again for unpacking.
        CPackFile pack(packName.c_str(), false);
        StringList report;
        CarryOutPackCommand(pack, Command(PackToolAction::Pack, content, folder.File("masks.ini")),
                            report);
        // The report holds one line per entry, then a summary with the count and both paths.
        EXPECT_EQ("a.swf|img\\b.swf|img\\deep\\c.swf", LiveNames(pack));
        EXPECT_EQ("a.swf|img\\b.swf|img\\deep\\c.swf|Packed 3 files from '" + content + "' into '" +
                      packName + "'.",
                  Joined(report));
    }
    CPackFile pack(packName.c_str(), false);
    StringList report;
    // out does not exist beforehand; unpacking makes it and its subfolders.
    CarryOutPackCommand(pack, Command(PackToolAction::Unpack, folder.File("out")), report);
    EXPECT_EQ("movie a", folder.Read("out\\a.swf"));
    EXPECT_EQ(std::string(1000, 'b'), folder.Read("out\\img\\b.swf"));
    EXPECT_EQ("movie c", folder.Read("out\\img\\deep\\c.swf"));
    EXPECT_FALSE(folder.Exists("out\\test1.swf"));
    EXPECT_FALSE(folder.Exists("out\\notes.txt"));
    EXPECT_EQ("a.swf|img\\b.swf|img\\deep\\c.swf|Unpacked 3 files from '" + packName + "' into '" +
                  folder.File("out") + "'.",
              Joined(report));
}

TEST_F(PackToolRunTest, PackingTheFolderThatHoldsThePackLeavesThePackItselfOut) {
    const std::string packName = folder.File("content\\own.dat");
    CPackFile pack(packName.c_str(), false);
    StringList report;
    CarryOutPackCommand(pack, Command(PackToolAction::Pack, folder.File("content")), report);
    const std::string names = LiveNames(pack);
    EXPECT_EQ(std::string::npos, names.find("own.dat")) << names;
    EXPECT_NE(std::string::npos, names.find("notes.txt")) << names;
    EXPECT_NE(std::string::npos, names.find("img\\deep\\c.swf")) << names;
    EXPECT_EQ("movie c", EntryText(pack, "img\\deep\\c.swf"));
}

// The pack first holds all six files. Deleting img\b.swf leaves five. Rewriting a.swf with 300
// bytes, more than its 7, may leave free regions for purge to drop. Purge takes no folder.
// Afterwards no name carries the free mark, and the count is five.
TEST_F(PackToolRunTest, PurgeDropsFreeRegionsAndKeepsEveryEntry) {
    const std::string packName = folder.File("tool.dat");
    CPackFile pack(packName.c_str(), false);
    StringList report;
    CarryOutPackCommand(pack, Command(PackToolAction::Pack, folder.File("content")), report);
    pack.Delete("img\\b.swf");
    WriteEntry(pack, "a.swf", std::string(300, 'a'));
    // Cleared so that the check sees only purge's line.
    report.Clear();
    CarryOutPackCommand(pack, Command(PackToolAction::Purge, ""), report);

    StringList names;
    pack.GetNames(names);
    for (int i = 0; i < names.Count; ++i)
        EXPECT_NE(PackFreeMark, names.Get(i).CStr()[0]) << names.Get(i).CStr();
    EXPECT_EQ(5, names.Count);
    EXPECT_EQ(std::string(300, 'a'), EntryText(pack, "a.swf"));
    EXPECT_EQ("movie c", EntryText(pack, "img\\deep\\c.swf"));
    EXPECT_EQ("Compacted '" + packName + "': 5 entries.", Joined(report));
}

// With no [files] section nothing matches, yet the pack is still rebuilt, and the entry old
// written before is gone.
TEST_F(PackToolRunTest, MaskListWithoutFilesSectionRebuildsAnEmptyPack) {
    folder.Write("ignores_only.ini", "[ignores]\r\ntest*\r\n");
    const std::string packName = folder.File("tool.dat");
    CPackFile pack(packName.c_str(), false);
    WriteEntry(pack, "old", "old entry");
    StringList report;
    CarryOutPackCommand(
        pack,
        Command(PackToolAction::Pack, folder.File("content"), folder.File("ignores_only.ini")),
        report);
    EXPECT_EQ("", LiveNames(pack));
    EXPECT_EQ("Packed 0 files from '" + folder.File("content") + "' into '" + packName + "'.",
              Joined(report));
}

// The mask list is read before anything is rebuilt: the missing file throws os_exception, kept is
// still there, and nothing was reported.
TEST_F(PackToolRunTest, MissingMaskListFailsBeforeThePackChanges) {
    const std::string packName = folder.File("tool.dat");
    CPackFile pack(packName.c_str(), false);
    WriteEntry(pack, "kept", "kept entry");
    StringList report;
    EXPECT_THROW(CarryOutPackCommand(pack,
                                     Command(PackToolAction::Pack, folder.File("content"),
                                             folder.File("missing.ini")),
                                     report),
                 slib::os_exception);
    EXPECT_EQ("kept", LiveNames(pack));
    EXPECT_EQ(0, report.Count);
}

// Unpacking reports every entry as it went: the written ones, then the failed one with its
// reason, and fails as a whole so that a partial extraction never passes for done.
TEST_F(PackToolRunTest, UnpackReportsEachFailedEntryAndFails) {
    // The three entries are written in a block that closes the pack, which is then reopened with
    // true, for reading only.
    const std::string packName = folder.File("tool.dat");
    {
        CPackFile pack(packName.c_str(), false);
        WriteEntry(pack, "a.txt", "first");
        WriteEntry(pack, "blocked", "cannot be written over a folder");
        WriteEntry(pack, "z.txt", "last");
    }
    // out is made first because CreateDirectoryA makes one level only. The folder out\blocked then
    // stands where the entry blocked would be written.
    CreateDirectoryA(folder.File("out").c_str(), nullptr);
    CreateDirectoryA(folder.File("out\\blocked").c_str(), nullptr);
    CPackFile pack(packName.c_str(), true);
    StringList report;
    try {
        CarryOutPackCommand(pack, Command(PackToolAction::Unpack, folder.File("out")), report);
        FAIL() << "a failed entry passed for done";
    } catch (const slib::exception& error) {
        // The message counts the failed entries: one here.
        EXPECT_EQ("1 entries could not be unpacked", std::string(error.Message().CStr()));
    }
    ASSERT_EQ(4, report.Count);
    EXPECT_EQ("a.txt", std::string(report.Get(0).CStr()));
    // Only the start of the failure line is fixed; the reason after it comes from the system.
    EXPECT_EQ(0u, std::string(report.Get(1).CStr()).find("Could not unpack 'blocked': "));
    EXPECT_EQ("z.txt", std::string(report.Get(2).CStr()));
    // The summary counts only the two entries that were written.
    EXPECT_EQ("Unpacked 2 files from '" + packName + "' into '" + folder.File("out") + "'.",
              std::string(report.Get(3).CStr()));
    EXPECT_EQ("last", folder.Read("out\\z.txt"));
}

// A name of the longest length a record holds, unpacked under a folder of the current folder,
// is given to the system as a path of less than 260 characters that is longer than that in
// full: it is written, and reported as written.
TEST_F(PackToolRunTest, LongestNamesUnderAFolderAreReportedAsWritten) {
    // The four characters of "sub\" plus PackMaxNameLength - 4 letters make a name exactly
    // PackMaxNameLength long.
    const std::string longName = "sub\\" + std::string(PackMaxNameLength - 4, 'n');
    char previous[MAX_PATH] = {0};
    // Saves the current folder and switches to the scratch folder, so the relative names tool.dat
    // and out resolve there; the folder is set back at the end.
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(folder.Path().c_str());
    {
        CPackFile pack("tool.dat", false);
        WriteEntry(pack, longName.c_str(), "long");
    }
    // Guards the premise: the full path of the unpacked file must exceed 260 characters, or the
    // test proves nothing.
    ASSERT_GT(folder.File("out\\" + longName).size(), 260u);
    {
        CPackFile pack("tool.dat", true);
        StringList report;
        CarryOutPackCommand(pack, Command(PackToolAction::Unpack, "out"), report);
        EXPECT_EQ(longName + "|Unpacked 1 files from 'tool.dat' into 'out'.", Joined(report));
    }
    // Read back through the same relative path the tool was given.
    std::ifstream written("out\\" + longName, std::ios::binary);
    std::string content;
    std::getline(written, content);
    EXPECT_EQ("long", content);
    // Closed before the current folder changes back.
    written.close();
    SetCurrentDirectoryA(previous);
}

// A command text and the problem CheckPackToolCommand must name; an empty problem means the
// command is accepted.
struct CheckCase {
    const char* text;
    const char* problem;
};

// What can be refused before a pack is opened is: an unknown cipher, a folder to pack that does
// not exist, no pack to unpack.
TEST(PackToolCommandTest, CommandIsCheckedBeforeAnyPackOpens) {
    // Cipher names ignore case, so "XOR" passes, and an unknown one is refused even for purge.
    // pack= must name a folder: the file content\a.txt is refused just like a misspelt name.
    TestFolder folder("check");
    folder.Write("content\\a.txt", "a");
    char previous[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(folder.Path().c_str());
    // The default pack name is relative, so it resolves in the scratch folder made current above.
    const std::string packName = std::string(CPackFile::DefaultFileName().CStr());
    const CheckCase cases[] = {
        {"pack=content", ""},
        {"pack", ""},
        {"pack=content crypt=XOR", ""},
        {"pack=content crypt=rot13", "Unsupported crypt method"},
        {"purge crypt=rot13", "Unsupported crypt method"},
        {"pack=contnet", "The folder 'contnet' does not exist"},
        {"pack=content\\a.txt", "The folder 'content\\a.txt' does not exist"},
        {"purge", ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.problem,
                  std::string(CheckPackToolCommand(ParsePackToolCommand(c.text)).CStr()));
    }
    // unpack is refused while the default pack is missing. An empty file of that name is enough to
    // pass.
    EXPECT_EQ("The pack '" + packName + "' does not exist",
              std::string(CheckPackToolCommand(ParsePackToolCommand("unpack=out")).CStr()));
    folder.Write(packName, "");
    EXPECT_EQ("", std::string(CheckPackToolCommand(ParsePackToolCommand("unpack=out")).CStr()));
    SetCurrentDirectoryA(previous);
}

// Text with no command makes RunPackTool return false without touching exitCode (77 stays) and
// without creating the default pack.
TEST(PackToolTest, TextWithoutCommandOpensNoPack) {
    const string defaultPack = CPackFile::DefaultFileName();
    // Precondition: the default pack must not already exist in the current folder, or the last
    // check proves nothing.
    ASSERT_FALSE(slib::FileExists(defaultPack));
    int exitCode = 77;
    EXPECT_FALSE(RunPackTool("purge=1 Pack list=x.ini /quiet", "", exitCode));
    EXPECT_FALSE(RunPackTool("", "", exitCode));
    EXPECT_EQ(77, exitCode);
    EXPECT_FALSE(slib::FileExists(defaultPack));
}

class PackFileIniTest : public ::testing::Test {
protected:
    // folder is declared before pack, so the scratch folder exists when the pack is opened in it.
    PackFileIniTest() : folder("ini"), pack(folder.File("own.dat").c_str(), false) {}

    TestFolder folder;
    CPackFile pack;
};

TEST_F(PackFileIniTest, LooksKeysUpInTheEntryAsStored) {
    WriteEntry(pack, "pack.ini",
               "[General]\r\ncaption = spaced\r\nCaption=second\r\ncopyright= (c) x \r\n"
               "\r\n[window]  \r\nwidth=640\r\n[run]\r\nscreen_0=main.swf\r\n");
    // Because key names stay untrimmed, "caption = spaced" is stored under "caption " and never
    // answers. Caption=second answers for caption instead. width=640 stays in general because
    // "[window]  " opened no section.
    CPackFileIni source(&pack, "pack.ini");
    // The key's name is taken untrimmed; the value trimmed; letter case is ignored.
    EXPECT_EQ("second", std::string(source.GetValue("general", "caption", "default").CStr()));
    EXPECT_EQ("(c) x", std::string(source.GetValue("GENERAL", "copyright", "").CStr()));
    // A header with trailing spaces opens no section and does not end the one before it.
    EXPECT_EQ("default", std::string(source.GetValue("window", "width", "default").CStr()));
    EXPECT_EQ("640", std::string(source.GetValue("general", "width", "default").CStr()));
    EXPECT_EQ("main.swf", std::string(source.GetValue("run", "screen_0", "").CStr()));
    EXPECT_EQ("default", std::string(source.GetValue("run", "screen_1", "default").CStr()));
}

// The entry is read when the CPackFileIni is made, so later writes to pack.ini, or a late entry of
// the absent name, change no answer.
TEST_F(PackFileIniTest, EntryIsReadOnceWhetherOrNotItExists) {
    WriteEntry(pack, "pack.ini", "[general]\r\ncaption=first\r\n");
    // A loose file of the entry's name, which the pack would serve for a missing entry, is no
    // source of settings.
    char current[MAX_PATH] = {0};
    // The loose file goes in the current folder under the absent entry's name.
    GetCurrentDirectoryA(MAX_PATH, current);
    const std::string loose = std::string(current) + "\\absent_pack_tool_entry.ini";
    {
        std::ofstream out(loose, std::ios::binary);
        out << "[general]\r\ncaption=loose\r\n";
    }
    CPackFileIni present(&pack, "pack.ini");
    CPackFileIni absent(&pack, "absent_pack_tool_entry.ini");
    EXPECT_EQ("first", std::string(present.GetValue("general", "caption", "").CStr()));
    EXPECT_EQ("none", std::string(absent.GetValue("general", "caption", "none").CStr()));

    WriteEntry(pack, "pack.ini", "[general]\r\ncaption=changed\r\n");
    WriteEntry(pack, "absent_pack_tool_entry.ini", "[general]\r\ncaption=late\r\n");
    EXPECT_EQ("first", std::string(present.GetValue("general", "caption", "").CStr()));
    EXPECT_EQ("none", std::string(absent.GetValue("general", "caption", "none").CStr()));
    // Removes the loose file so that later tests do not see it.
    DeleteFileA(loose.c_str());
}

// Each of the four entries sets fewer keys of section s than the one before, so each key shows
// which source won. k1 is only in pack.ini. k2 last appears in prog.ini, k3 in own.ini. k4 comes
// from extra.ini when the setup names it and from own.ini otherwise.
TEST_F(PackFileIniTest, LaterEntriesOverrideEarlierOnesInChainOrder) {
    WriteEntry(pack, "pack.ini", "[s]\r\nk1=pack\r\nk2=pack\r\nk3=pack\r\nk4=pack\r\n");
    WriteEntry(pack, "prog.ini", "[s]\r\nk2=prog\r\nk3=prog\r\nk4=prog\r\n");
    WriteEntry(pack, "own.ini", "[s]\r\nk3=own\r\nk4=own\r\n");
    WriteEntry(pack, "extra.ini", "[s]\r\nk4=extra\r\n");
    struct Case {
        const char* setup;
        const char* k4;
        int sources;
    };
    // Naming extra.ini as the setup adds a fourth source; an empty setup leaves three.
    const Case cases[] = {{"extra.ini", "extra", 4}, {"", "own", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        slib::ConfigurationChain chain;
        AddPackIniSources(chain, &pack, "C:\\programs\\prog.exe", c.setup);
        ASSERT_EQ(c.sources, chain.Count);
        EXPECT_EQ("pack", std::string(slib::GetConfigString(chain, "s", "k1", "").CStr()));
        EXPECT_EQ("prog", std::string(slib::GetConfigString(chain, "s", "k2", "").CStr()));
        EXPECT_EQ("own", std::string(slib::GetConfigString(chain, "s", "k3", "").CStr()));
        EXPECT_EQ(c.k4, std::string(slib::GetConfigString(chain, "s", "k4", "").CStr()));
        // k5 is in no entry, so the lookup returns the default it was given.
        EXPECT_EQ("base", std::string(slib::GetConfigString(chain, "s", "k5", "base").CStr()));
    }
}
