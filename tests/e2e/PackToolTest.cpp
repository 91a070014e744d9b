// Runs the real program as the pack tool, the way an operator does from a terminal (the
// "Готово" box) and from a script (/quiet: a report on standard output and an exit code), and
// checks that the settings stored in a pack take part in start-up.
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "support/ProgramRunner.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::RunningProgram;

namespace {

// A copy of the program in a scratch folder of this test process, removed afterwards: test
// cases run side by side and never share a folder.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& name)
        : scratch_(name), path_(scratch_.Path().substr(0, scratch_.Path().size() - 1)) {
        if (!CopyFileA(testing_support::BuildPath("launcher.exe").c_str(), Exe().c_str(), FALSE))
            throw std::runtime_error("cannot copy launcher.exe to " + path_);
    }

    const std::string& Path() const { return path_; }
    std::string Exe() const { return path_ + "\\launcher.exe"; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    // The folder the scratch folder lies in.
    std::string Parent() const { return path_.substr(0, path_.find_last_of('\\')); }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream out(File(name), std::ios::binary);
        out << content;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) const {
        return GetFileAttributesA(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    testing_support::ScratchFolder scratch_;
    std::string path_;
};

struct ToolRun {
    int exitCode;
    std::string output;
};

std::string ReadWholeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        text.append(chunk, read);
    CloseHandle(file);
    return text;
}

// Starts the program in its folder with standard output going to a file beside the folder,
// and neither standard input nor standard error, as a script may; waits for its end.
ToolRun RunScripted(const ProgramFolder& folder, const std::string& arguments) {
    const std::string outputPath = folder.Path() + ".stdout";
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE output =
        CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + outputPath);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    std::string commandLine = "\"" + folder.Exe() + "\" " + arguments;
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessA(folder.Exe().c_str(), buffer.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, folder.Path().c_str(), &startup, &info);
    CloseHandle(output);
    if (!started)
        throw std::runtime_error("cannot start " + folder.Exe());
    ToolRun run = {-999, std::string()};
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        run.exitCode = static_cast<int>(code);
    } else {
        // A box waiting for a click would block a script: that is a failure here.
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    run.output = ReadWholeFile(outputPath);
    DeleteFileA(outputPath.c_str());
    return run;
}

int Quit(RunningProgram& program) {
    HWND invoker = program.WaitUntilStarted();
    EXPECT_NE(nullptr, invoker);
    PostMessageA(invoker, WM_QUIT, 0, 0);
    return program.WaitForExit(10000);
}

void WriteContent(const ProgramFolder& folder) {
    CreateDirectoryA(folder.File("content").c_str(), nullptr);
    CreateDirectoryA(folder.File("content\\img").c_str(), nullptr);
    CreateDirectoryA(folder.File("content\\img\\deep").c_str(), nullptr);
    folder.WriteFile("content\\a.swf", "movie a");
    folder.WriteFile("content\\test1.swf", "test movie");
    folder.WriteFile("content\\img\\b.swf", std::string(1000, 'b'));
    folder.WriteFile("content\\img\\test2.swf", "test movie 2");
    folder.WriteFile("content\\img\\deep\\c.swf", "movie c");
    folder.WriteFile("content\\notes.txt", "plain notes");
    folder.WriteFile("masks.ini", "[files]\r\n*.swf\r\n[ignores]\r\ntest*.swf\r\n");
}

// The trailer's cryptMethod field: the 16-bit number 4 bytes before the end.
int CryptMethodOf(const std::string& pack) {
    if (pack.size() < 16)
        return -1;
    const size_t at = pack.size() - 4;
    return static_cast<unsigned char>(pack[at]) | (static_cast<unsigned char>(pack[at + 1]) << 8);
}

std::string LiveNames(const std::string& packPath) {
    CPackFile pack(packPath.c_str(), true);
    slib::StringList names;
    pack.GetNames(names);
    std::string joined;
    for (int i = 0; i < names.Count; ++i) {
        if (!joined.empty())
            joined += "|";
        joined += names.Get(i).CStr();
    }
    return joined;
}

void PutU32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

struct CraftedRecord {
    std::string name;
    uint32_t offset;
    uint32_t size;
};

// A pack without a cipher, put together by hand: the data as given, the records as given
// (whatever they claim), the table's padding, the trailer; version 2 makes it one no reader
// accepts.
std::string CraftedPack(std::string data, const std::vector<CraftedRecord>& records,
                        uint16_t version = 1) {
    data.resize((data.size() + 15) / 16 * 16, '\0');
    const uint32_t fatOffset = static_cast<uint32_t>(data.size());
    for (const CraftedRecord& record : records) {
        data.push_back(static_cast<char>(record.name.size()));
        data += record.name;
        PutU32(data, record.offset);
        PutU32(data, record.size);
    }
    const uint32_t fatSize = static_cast<uint32_t>(data.size()) - fatOffset;
    data.resize((data.size() + 15) / 16 * 16, '\0');
    PutU32(data, 0);
    PutU32(data, fatOffset);
    PutU32(data, fatSize);
    data += std::string("\0\0", 2);
    data.push_back(static_cast<char>(version));
    data.push_back(0);
    return data;
}

class PackToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::SetUserSetting("language", nullptr);
        testing_support::SetUserSetting("home_folder", nullptr);
    }
};

} // namespace

TEST_F(PackToolTest, ScriptedPackWithMaskListAndUnpackReportOnStandardOutput) {
    ProgramFolder folder("tool_masks");
    WriteContent(folder);

    const ToolRun pack = RunScripted(folder, "pack=content list=masks.ini /quiet");
    EXPECT_EQ(0, pack.exitCode);
    EXPECT_EQ("a.swf\r\nimg\\b.swf\r\nimg\\deep\\c.swf\r\n"
              "Packed 3 files from 'content' into 'launcher.dat'.\r\n",
              pack.output);

    const ToolRun unpack = RunScripted(folder, "unpack=out /quiet");
    EXPECT_EQ(0, unpack.exitCode);
    EXPECT_EQ("a.swf\r\nimg\\b.swf\r\nimg\\deep\\c.swf\r\n"
              "Unpacked 3 files from 'launcher.dat' into 'out'.\r\n",
              unpack.output);
    EXPECT_EQ("movie a", folder.ReadFile("out\\a.swf"));
    EXPECT_EQ(std::string(1000, 'b'), folder.ReadFile("out\\img\\b.swf"));
    EXPECT_EQ("movie c", folder.ReadFile("out\\img\\deep\\c.swf"));
    EXPECT_FALSE(folder.Exists("out\\test1.swf"));
    EXPECT_FALSE(folder.Exists("out\\img\\test2.swf"));
    EXPECT_FALSE(folder.Exists("out\\notes.txt"));
}

TEST_F(PackToolTest, PackAloneTakesTheCurrentFolderButNeitherTheProgramNorThePack) {
    ProgramFolder folder("tool_current");
    CreateDirectoryA(folder.File("sub").c_str(), nullptr);
    folder.WriteFile("a.txt", "first");
    folder.WriteFile("sub\\b.txt", "second");
    const ToolRun run = RunScripted(folder, "pack /quiet");
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("a.txt|sub\\b.txt", LiveNames(folder.File("launcher.dat")));
}

struct CryptCase {
    const char* argument;
    int method;
};

TEST_F(PackToolTest, CryptValueChoosesTheCipherOfANewPackOnly) {
    const CryptCase cases[] = {
        {"crypt=none", 0}, {"crypt=xor", 1}, {"crypt=aes", 16}, {"crypt=XOR", 1}, {"", 16},
    };
    for (const CryptCase& c : cases) {
        SCOPED_TRACE(c.argument);
        ProgramFolder folder("tool_crypt");
        WriteContent(folder);
        const ToolRun pack =
            RunScripted(folder, std::string("pack=content ") + c.argument + " /quiet");
        EXPECT_EQ(0, pack.exitCode) << pack.output;
        const std::string stored = folder.ReadFile("launcher.dat");
        EXPECT_EQ(c.method, CryptMethodOf(stored));
        // Only a pack without a cipher shows its entries' bytes as they are.
        EXPECT_EQ(c.method == 0, stored.find("plain notes") != std::string::npos);

        const std::string other = c.method == 1 ? "crypt=none" : "crypt=xor";
        EXPECT_EQ(0, RunScripted(folder, "pack=content " + other + " /quiet").exitCode);
        EXPECT_EQ(c.method, CryptMethodOf(folder.ReadFile("launcher.dat")));

        EXPECT_EQ(0, RunScripted(folder, "unpack=out /quiet").exitCode);
        EXPECT_EQ("plain notes", folder.ReadFile("out\\notes.txt"));
        EXPECT_EQ(std::string(1000, 'b'), folder.ReadFile("out\\img\\b.swf"));
    }
}

struct FailureCase {
    const char* arguments;
    const char* message;
};

TEST_F(PackToolTest, ScriptedFailurePrintsTheReasonAndEndsWithCodeTwo) {
    const FailureCase cases[] = {
        {"pack=content crypt=rot13 /quiet", "Pack tool failed: Unsupported crypt method\r\n"},
        {"pack=content list=missing.ini /quiet", "Pack tool failed: Open file "},
        {"pack=contnet /quiet", "Pack tool failed: The folder 'contnet' does not exist\r\n"},
        {"unpack=out /quiet", "Pack tool failed: The pack 'launcher.dat' does not exist\r\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramFolder folder("tool_failure");
        WriteContent(folder);
        const ToolRun run = RunScripted(folder, c.arguments);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(0u, run.output.find(c.message)) << run.output;
        EXPECT_EQ(1u, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
        EXPECT_FALSE(folder.Exists("launcher.dat")) << "a failed command created a pack";
    }
}

// A mistaken command leaves an existing pack byte for byte as it was, keeps no copies and
// makes no new files: a typo in the folder never rebuilds the pack empty, a crypt value the
// tool does not know fails whether or not the pack exists.
TEST_F(PackToolTest, MistakenCommandLeavesTheExistingPackAsItWas) {
    const FailureCase cases[] = {
        {"pack=contnet /quiet", "Pack tool failed: The folder 'contnet' does not exist\r\n"},
        {"pack=content crypt=rot13 /quiet", "Pack tool failed: Unsupported crypt method\r\n"},
        {"unpack=out crypt=rot13 /quiet", "Pack tool failed: Unsupported crypt method\r\n"},
        {"purge crypt=rot13 /quiet", "Pack tool failed: Unsupported crypt method\r\n"},
    };
    ProgramFolder folder("tool_mistake");
    WriteContent(folder);
    ASSERT_EQ(0, RunScripted(folder, "pack=content /quiet").exitCode);
    const std::string stored = folder.ReadFile("launcher.dat");
    ASSERT_FALSE(stored.empty());
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunScripted(folder, c.arguments);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(c.message, run.output);
        EXPECT_TRUE(stored == folder.ReadFile("launcher.dat"));
        EXPECT_FALSE(folder.Exists("launcher.dat.damaged"));
        EXPECT_FALSE(folder.Exists("launcher.dat.rebuild"));
        EXPECT_FALSE(folder.Exists("out"));
    }
}

// The tool never sets a pack aside: a pack that does not load is reported as damaged, every
// command fails with code 2, and the file stays for its owner to look at.
TEST_F(PackToolTest, DamagedPackIsReportedAndLeftAsItIs) {
    ProgramFolder folder("tool_damaged");
    WriteContent(folder);
    const std::string damaged = CraftedPack("user's entry", {{"a.txt", 0, 12}}, 2);
    folder.WriteFile("launcher.dat", damaged);
    for (const char* arguments : {"unpack=out /quiet", "purge /quiet", "pack=content /quiet"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = RunScripted(folder, arguments);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(0u, run.output.find("Pack tool failed: The pack 'launcher.dat' is damaged and "
                                      "was left as it is: "))
            << run.output;
        EXPECT_TRUE(damaged == folder.ReadFile("launcher.dat"));
        EXPECT_FALSE(folder.Exists("launcher.dat.damaged"));
        EXPECT_FALSE(folder.Exists("out\\a.txt"));
    }
}

// An entry whose size claims far more than the file holds fails alone: the entries after it
// are written, and the run says which one failed and ends with code 2.
TEST_F(PackToolTest, UnpackGoesOnPastADamagedEntry) {
    ProgramFolder folder("tool_bad_entry");
    std::string data(64, '\0');
    data.replace(0, 11, "first entry");
    data.replace(48, 10, "last entry");
    const std::string crafted = CraftedPack(
        data, {{"before.txt", 0, 11}, {"pack.ini", 16, 0x7FFFFFF0u}, {"after.txt", 48, 10}});
    folder.WriteFile("launcher.dat", crafted);
    const ToolRun run = RunScripted(folder, "unpack=out /quiet");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ("before.txt\r\nafter.txt\r\n"
              "Could not unpack 'pack.ini': the entry is damaged: its size runs past the data\r\n"
              "Unpacked 2 files from 'launcher.dat' into 'out'.\r\n"
              "Pack tool failed: 1 entries could not be unpacked\r\n",
              run.output);
    EXPECT_EQ("first entry", folder.ReadFile("out\\before.txt"));
    EXPECT_EQ("last entry", folder.ReadFile("out\\after.txt"));
    EXPECT_FALSE(folder.Exists("out\\pack.ini"));
    EXPECT_TRUE(crafted == folder.ReadFile("launcher.dat"));
}

// A name of the longest length a record holds, unpacked under a folder of the current
// folder, makes a path of more than 260 characters in full: it is written, and reported as
// written.
TEST_F(PackToolTest, LongestNamesUnderAFolderAreReportedAsWritten) {
    ProgramFolder folder("tool_long");
    const std::string name = "sub\\" + std::string(251, 'n');
    {
        CPackFile pack(folder.File("launcher.dat").c_str(), false);
        slib::CMemoryStream content;
        slib::Write(content, "long", 4);
        content.set_position(0);
        pack.Write(name.c_str(), &content);
    }
    const ToolRun run = RunScripted(folder, "unpack=out /quiet");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(name + "\r\nUnpacked 1 files from 'launcher.dat' into 'out'.\r\n", run.output);
    const std::string full = folder.File("out\\" + name);
    ASSERT_GT(full.size(), 260u);
    const std::wstring wide = L"\\\\?\\" + std::wstring(full.begin(), full.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    char content[16] = {0};
    DWORD read = 0;
    ReadFile(file, content, sizeof(content), &read, nullptr);
    CloseHandle(file);
    EXPECT_EQ("long", std::string(content, read));
}

// A key of the wrong length in the program's ini file is a mistake in the settings, not damage
// in the pack: the tool and the program's start fail with the setting's name, and the intact
// pack is neither renamed nor replaced.
TEST_F(PackToolTest, KeyOfWrongLengthFailsClearlyAndLeavesThePack) {
    ProgramFolder folder("tool_key");
    WriteContent(folder);
    ASSERT_EQ(0, RunScripted(folder, "pack=content /quiet").exitCode);
    const std::string stored = folder.ReadFile("launcher.dat");
    folder.WriteFile("launcher.ini", "[dat_file]\r\naes_key=0123456789abcde\r\n");
    const std::string message = "The setting [dat_file] aes_key must hold exactly 16 characters";

    const ToolRun run = RunScripted(folder, "unpack=out /quiet");
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ("Pack tool failed: " + message + "\r\n", run.output);

    RunningProgram program(folder.Exe(), "");
    HWND box = program.WaitForWindow("#32770", 20000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(message, testing_support::MessageBoxText(box));
    testing_support::ClickButton(box, IDOK);
    EXPECT_EQ(-1, program.WaitForExit(10000));

    EXPECT_TRUE(stored == folder.ReadFile("launcher.dat"));
    EXPECT_FALSE(folder.Exists("launcher.dat.damaged"));
}

TEST_F(PackToolTest, UnknownCryptCreatesNothingAndShowsTheErrorInteractively) {
    ProgramFolder folder("tool_rot13");
    WriteContent(folder);
    RunningProgram program(folder.Exe(), "pack=content crypt=rot13");
    HWND box = program.WaitForWindow("#32770", 20000);
    ASSERT_NE(nullptr, box);
    // The text comes once the box is filled in, the caption with it.
    EXPECT_EQ("Unsupported crypt method", testing_support::MessageBoxText(box));
    char caption[64] = {0};
    GetWindowTextA(box, caption, sizeof(caption));
    EXPECT_STREQ("Error", caption);
    testing_support::ClickButton(box, IDOK);
    EXPECT_EQ(-1, program.WaitForExit(10000));
    EXPECT_FALSE(folder.Exists("launcher.dat"));
}

TEST_F(PackToolTest, InteractiveRunSaysGotovoOnceThePackIsComplete) {
    ProgramFolder folder("tool_box");
    WriteContent(folder);
    RunningProgram program(folder.Exe(), "pack=content list=masks.ini");
    HWND box = program.WaitForWindow("#32770", 20000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Готово", testing_support::MessageBoxText(box));
    // While the box waits for the operator the pack is already saved and closed.
    EXPECT_EQ("a.swf|img\\b.swf|img\\deep\\c.swf", LiveNames(folder.File("launcher.dat")));
    EXPECT_TRUE(program.IsRunning());
    testing_support::ClickButton(box, IDOK);
    EXPECT_EQ(0, program.WaitForExit(10000));
}

TEST_F(PackToolTest, PurgeDropsTheSpaceOfDeletedEntries) {
    ProgramFolder folder("tool_purge");
    WriteContent(folder);
    ASSERT_EQ(0, RunScripted(folder, "pack=content crypt=xor /quiet").exitCode);
    {
        CPackFile pack(folder.File("launcher.dat").c_str(), false);
        pack.Delete("img\\b.swf");
    }
    const size_t before = folder.ReadFile("launcher.dat").size();

    const ToolRun run = RunScripted(folder, "purge /quiet");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("Compacted 'launcher.dat': 5 entries.\r\n", run.output);
    EXPECT_GE(before - folder.ReadFile("launcher.dat").size(), 1008u);
    const std::string names = LiveNames(folder.File("launcher.dat"));
    EXPECT_EQ(std::string::npos, names.find('"')) << names;
    EXPECT_EQ(std::string::npos, names.find("img\\b.swf")) << names;

    ASSERT_EQ(0, RunScripted(folder, "unpack=out /quiet").exitCode);
    EXPECT_EQ("movie c", folder.ReadFile("out\\img\\deep\\c.swf"));
    EXPECT_EQ("plain notes", folder.ReadFile("out\\notes.txt"));
}

TEST_F(PackToolTest, UnpackWritesNothingOutsideTheTargetFolder) {
    ProgramFolder folder("tool_escape");
    const std::string parent = folder.Parent();
    const std::string escapes[] = {
        folder.File("escaped_pack_tool.txt"), folder.File("up_pack_tool.txt"),
        parent + "\\escaped_pack_tool.txt",   parent + "\\up_pack_tool.txt",
        "Z:\\rooted_pack_tool.txt",           folder.File("drive.txt"),
    };
    for (const std::string& path : escapes)
        DeleteFileA(path.c_str());
    {
        CPackFile pack(folder.File("launcher.dat").c_str(), false);
        const std::string names[] = {"good.txt", "..\\escaped_pack_tool.txt",
                                     "sub\\..\\..\\up_pack_tool.txt", "\\rooted_pack_tool.txt",
                                     folder.File("drive.txt")};
        for (const std::string& name : names) {
            slib::CMemoryStream content;
            slib::Write(content, "x", 1);
            content.set_position(0);
            pack.Write(name.c_str(), &content);
        }
    }
    // Into a folder, and into the current folder, where a leading "\\" means the drive's root.
    const char* runs[] = {"unpack=out /quiet", "unpack /quiet"};
    for (const char* arguments : runs) {
        SCOPED_TRACE(arguments);
        const ToolRun run = RunScripted(folder, arguments);
        EXPECT_EQ(0, run.exitCode) << run.output;
        const std::string skipped = "': the name leads out of the folder.\r\n";
        EXPECT_EQ("good.txt\r\n"
                  "Skipped '..\\escaped_pack_tool.txt" +
                      skipped + "Skipped 'sub\\..\\..\\up_pack_tool.txt" + skipped +
                      "Skipped '\\rooted_pack_tool.txt" + skipped + "Skipped '" +
                      folder.File("drive.txt") + skipped +
                      "Unpacked 1 files from 'launcher.dat' into '" +
                      (arguments == runs[0] ? "out" : ".") + "'.\r\n",
                  run.output);
    }
    EXPECT_EQ("x", folder.ReadFile("out\\good.txt"));
    EXPECT_EQ("x", folder.ReadFile("good.txt"));
    for (const std::string& path : escapes)
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str())) << path;
}

TEST_F(PackToolTest, PackSettingsOverrideFilesBesideTheProgramButNotTheCommandLine) {
    ProgramFolder folder("tool_settings");
    folder.WriteFile("setup.ini", "[log]\r\nlevel=3\r\n[general]\r\ncaption=FromFile\r\n");
    CreateDirectoryA(folder.File("content").c_str(), nullptr);
    folder.WriteFile("content\\pack.ini", "[general]\r\ncaption=FromPack\r\n");
    folder.WriteFile("content\\extra.ini", "[general]\r\ncaption=FromSetupEntry\r\n");
    ASSERT_EQ(0, RunScripted(folder, "pack=content /quiet").exitCode);

    struct Case {
        const char* arguments;
        const char* caption;
    };
    const Case cases[] = {
        {"", "FromPack"},
        {"setup=extra.ini", "FromSetupEntry"},
        {"general.caption=FromCommandLine setup=extra.ini", "FromCommandLine"},
        // Installation has not recorded a home folder yet: the pack is left closed.
        {"/useinstalldir setup=extra.ini", "FromFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        DeleteFileA(folder.File("launcher.log").c_str());
        RunningProgram program(folder.Exe(), c.arguments);
        EXPECT_EQ(0, Quit(program));
        const std::string log = folder.ReadFile("launcher.log");
        EXPECT_NE(std::string::npos,
                  log.find(std::string("[startup] caption : ") + c.caption + "\r\n"))
            << log;
    }
}
