// Installation with real files, the registry of the test prefix, the desktop's shell link and
// real processes: the program installed is a copy of launcher.exe, and the copy that
// installation starts finds the single-instance mutex taken by the test and ends with 1.
#include "shell/Installation.h"

#include "foundation/Log.h"
#include "pack/PackFile.h"
#include "pack/PackSettings.h"
#include "streams/MemoryStream.h"
#include "support/Wait.h"
#include "support/TestFiles.h"
#include "support/ProgramRunner.h"
#include "support/UpdateWindow.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

using testing_support::BuildPath;
using testing_support::ProgramFolder;
using testing_support::ReadAll;
using testing_support::RunningProgram;
using testing_support::WaitFor;

namespace {

// Name of the mutex SetUp creates already owned; while the fixture holds it, the copy that
// CarryOut starts is expected to end with exit code 1, which InstallAndCheckItStarted checks.
const char kMutex[] = "{86D7EF51-D745-431f-93E3-5954B519D3A5}";

// Binary mode keeps the bytes exact, so the CR LF, embedded NUL and 0xFF of a partner block reach
// the file unchanged; a file that cannot be opened is silently left unwritten.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Paths are compared through this to ignore letter case; each char goes through unsigned char so
// bytes above 0x7F never reach tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// Gives the installation a path in other letter case than the files on disk have.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return text;
}

// The 8 bytes of "PARTNER" with its terminating NUL, then the length in 4 little-endian bytes:
// Trailer(5) ends in 05 00 00 00, 12 bytes in all.
std::string Trailer(uint32_t length) {
    std::string trailer("PARTNER", 8);
    for (int i = 0; i < 4; ++i)
        trailer += static_cast<char>((length >> (8 * i)) & 0xFF);
    return trailer;
}

// Yields "(none)" when the value is missing, not a string or longer than 512 bytes; WriteValue
// reads that same text as "delete", so saved values round-trip through TearDown.
std::string ReadValue(const char* key, const char* name) {
    char value[512] = {0};
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "(none)";
    return value;
}

void WriteValue(const char* key, const char* name, const std::string& value) {
    if (value == "(none)") {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, key, name);
        return;
    }
    // The size counts the terminating NUL that REG_SZ data carries.
    RegSetKeyValueA(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>(value.size() + 1));
}

// An empty result on failure makes the case-insensitive path comparisons fail instead of throwing.
std::string ImageOf(HANDLE process) {
    char path[MAX_PATH] = {0};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameA(process, 0, path, &size))
        return std::string();
    return path;
}

// loaded stays false, with both strings empty, when the link cannot be created or loaded.
struct Shortcut {
    bool loaded = false;
    std::string target;
    std::string workingFolder;
};

// COM is set up and torn down within this call; path and working folder are read in turn into one
// reused MAX_PATH buffer.
Shortcut ReadShortcut(const std::string& file) {
    Shortcut shortcut;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkA* link = nullptr;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        // IPersistFile::Load takes a wide path; each char is widened as it is.
        std::wstring wide(file.begin(), file.end());
        if (SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
            char text[MAX_PATH] = {0};
            link->GetPath(text, MAX_PATH, nullptr, 0);
            shortcut.target = text;
            link->GetWorkingDirectory(text, MAX_PATH);
            shortcut.workingFolder = text;
            shortcut.loaded = true;
        }
    }
    // Released in the reverse order of acquisition, each only if it was obtained.
    if (persist)
        persist->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return shortcut;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A named mutex shared by every test process serializes use of the user's registry keys; a
        // test waits up to two minutes for its turn.
        registryTurn_ = CreateMutexA(nullptr, FALSE, "LauncherTestsUserRegistry");
        WaitForSingleObject(registryTurn_, 120000);
        // saved_[0] is Kestrelon's value and saved_[1] Tolvik's; TearDown restores them by these
        // indexes.
        for (const char* key : {"Software\\Kestrelon", "Software\\Tolvik"})
            saved_.push_back(ReadValue(key, "home_folder"));
        // Whole-program tests run one at a time: the mutex is free here, and holding it makes
        // every copy installation starts end at once with 1.
        instance_ = CreateMutexA(nullptr, TRUE, kMutex);
        // The process id keeps parallel test processes apart; RemoveTree clears what an earlier
        // run with the same id left.
        root_ = BuildPath("e2e\\install_" + std::to_string(GetCurrentProcessId()));
        testing_support::RemoveTree(root_);
        // CreateDirectoryA makes one level only, so the parent comes first; its failure when it
        // already exists is ignored.
        CreateDirectoryA(BuildPath("e2e").c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        program_ = ReadAll(BuildPath("launcher.exe"));
        // Guards against reading an empty or truncated build before any copy is made.
        ASSERT_GT(program_.size(), 100000u);
        // The trailing backslash lets target be built by appending the name, and is the form
        // compared with the registry values.
        plan_.homeFolder = (root_ + "\\home\\").c_str();
        plan_.target = plan_.homeFolder + "launcher.exe";
        plan_.shortcutName = ("launcher test " + std::to_string(GetCurrentProcessId())).c_str();
    }

    void TearDown() override {
        DeleteFileA(ShortcutPath(plan_.shortcutName).CStr());
        WriteValue("Software\\Kestrelon", "home_folder", saved_[0]);
        WriteValue("Software\\Tolvik", "home_folder", saved_[1]);
        ReleaseMutex(instance_);
        CloseHandle(instance_);
        ReleaseMutex(registryTurn_);
        CloseHandle(registryTurn_);
    }

    // The program to install: launcher.exe followed by the bytes given.
    std::string MakeSource(const std::string& appended) {
        // Each call overwrites the same source file, so cases in one test reuse it.
        const std::string source = root_ + "\\setup_launcher.exe";
        WriteAll(source, program_ + appended);
        plan_.program = source.c_str();
        return source;
    }

    // Installs and checks what every installation does: the folder recorded, the shortcut to
    // the installed program, and the installed program started in its folder.
    void InstallAndCheckItStarted() {
        ProcessInfo started;
        // CarryOut fills started with the process it launched.
        CarryOut(plan_, started);
        ASSERT_TRUE(started.process.IsValid());
        EXPECT_EQ(Lower(plan_.target.CStr()), Lower(ImageOf(started.process.Get())));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.process.Get(), 30000));
        // Starting at 99 makes a failed GetExitCodeProcess show up as a mismatch rather than a
        // false pass.
        DWORD code = 99;
        GetExitCodeProcess(started.process.Get(), &code);
        EXPECT_EQ(1u, code) << "the started copy did not meet the held mutex";

        EXPECT_EQ(plan_.homeFolder.CStr(), ReadValue("Software\\Tolvik", "home_folder"));
        EXPECT_EQ(plan_.homeFolder.CStr(), ReadValue("Software\\Kestrelon", "home_folder"));
        const Shortcut shortcut = ReadShortcut(ShortcutPath(plan_.shortcutName).CStr());
        ASSERT_TRUE(shortcut.loaded) << ShortcutPath(plan_.shortcutName).CStr();
        EXPECT_EQ(Lower(plan_.target.CStr()), Lower(shortcut.target));
        // The shortcut's working folder has no trailing backslash, unlike homeFolder.
        EXPECT_EQ(Lower(root_ + "\\home"), Lower(shortcut.workingFolder));
        EXPECT_TRUE(testing_support::LogHas("OS version : ("));
    }

    std::string PackEntry(const std::string& pack, const char* name) {
        // The pack's settings are read first so the pack is opened with the same settings the
        // program uses.
        PackSettings settings = ReadPackSettings();
        CPackFile file(pack.c_str(), true, settings);
        slib::CMemoryStream entry;
        file.Read(name, entry);
        std::string bytes(static_cast<size_t>(entry.size()), '\0');
        // The entry's bytes were just written into the stream, so it is rewound before being read
        // back; an empty entry skips the read.
        entry.set_position(0);
        if (!bytes.empty())
            entry.ReadBuffer(&bytes[0], static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    // Held from SetUp to TearDown so registry changes of concurrent test processes never
    // interleave.
    HANDLE registryTurn_ = nullptr;
    HANDLE instance_ = nullptr;
    // home_folder values found before the test, restored afterwards.
    std::vector<std::string> saved_;
    std::string root_;
    std::string program_;
    InstallPlan plan_;
};

} // namespace

TEST_F(InstallTest, APartnerBlockMovesIntoThePackBesideTheShortenedCopy) {
    // The block holds CR LF, an embedded NUL and 0xFF; dropping only the literal's final NUL
    // leaves 41 bytes, so the trailer says 41.
    const char bytes[] = "partner=kestrel&campaign=spring\r\n\0binary\xff";
    const std::string block(bytes, sizeof(bytes) - 1);
    MakeSource(block + Trailer(static_cast<uint32_t>(block.size())));
    InstallAndCheckItStarted();
    const std::string installed = ReadAll(plan_.target.CStr());
    // The installed copy has lost exactly the block and its 12-byte trailer.
    EXPECT_EQ(program_.size(), installed.size());
    EXPECT_TRUE(installed == program_) << "the installed copy differs from the program";
    EXPECT_EQ(block, PackEntry(root_ + "\\home\\launcher.dat", "partner_info.dat"));
    EXPECT_FALSE(testing_support::LogHas("Partner info is missed."));
}

// Without a trailer, or with one whose length cannot be, the whole file is the program.
TEST_F(InstallTest, WithoutAUsableTrailerTheWholeProgramIsCopied) {
    // No tail; a trailer claiming 0x7FFFFFF0 bytes, more than the file holds; and 12 bytes whose
    // tag differs in its last letter.
    const std::string cases[] = {"", Trailer(0x7FFFFFF0u), "PARTNEX" + std::string(5, '\0')};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        // Each case starts without the home folder, so a launcher.dat left by a previous case
        // cannot hide a wrong one.
        testing_support::RemoveTree(root_ + "\\home");
        MakeSource(cases[i]);
        const int before = testing_support::CountInMemoryLog("Partner info is missed.");
        InstallAndCheckItStarted();
        EXPECT_TRUE(ReadAll(plan_.target.CStr()) == program_ + cases[i]);
        EXPECT_EQ(before + 1, testing_support::CountInMemoryLog("Partner info is missed."));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
                  GetFileAttributesA((root_ + "\\home\\launcher.dat").c_str()));
        // An existing shortcut is left alone, so it is removed for the next case to create and
        // check again.
        DeleteFileA(ShortcutPath(plan_.shortcutName).CStr());
    }
}

TEST_F(InstallTest, InstallingTheInstalledCopyCopiesNothing) {
    const std::string block = "ref=7";
    const std::string withBlock = program_ + block + Trailer(static_cast<uint32_t>(block.size()));
    CreateDirectoryA((root_ + "\\home").c_str(), nullptr);
    WriteAll(plan_.target.CStr(), withBlock);
    // The source is the target itself in upper case; installing it must recognise the same file,
    // keeping the trailer and making no pack.
    plan_.program = Upper(plan_.target.CStr()).c_str();
    InstallAndCheckItStarted();
    EXPECT_TRUE(ReadAll(plan_.target.CStr()) == withBlock);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesA((root_ + "\\home\\launcher.dat").c_str()));
}

TEST_F(InstallTest, AShortcutThatExistsIsLeftAlone) {
    MakeSource("");
    const std::string file = ShortcutPath(plan_.shortcutName).CStr();
    // Junk under the shortcut's name shows whether installation overwrites an existing file.
    WriteAll(file, "not a shortcut");
    ProcessInfo started;
    CarryOut(plan_, started);
    EXPECT_EQ("not a shortcut", ReadAll(file));
    // The started copy is waited for so it does not outlive the test.
    WaitForSingleObject(started.process.Get(), 30000);
}

TEST_F(InstallTest, TheInstallSettingsNameOnlyPlainNames) {
    struct Case {
        const char* name;
        bool plain;
    } const cases[] = {{"launcher", true},
                       {"Kestrelon.exe", true},
                       {"", false},
                       {"..", false},
                       {".", false},
                       {"..\\Windows", false},
                       {"C:\\Windows", false},
                       {"a/b", false},
                       {"D:", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, IsPlainName(c.name)) << c.name;
    // From "C:\Program Files" and "launcher" the home folder is "C:\launcher\": only the drive is
    // kept, and the name is appended with a trailing backslash.
    EXPECT_EQ("C:\\launcher\\", std::string(HomeFolderOn("C:\\Program Files", "launcher").CStr()));
}

// The program started elsewhere with "useinstalldir" copies itself into the recorded home
// folder and starts the program there, which runs from that folder.
TEST_F(InstallTest, UseInstallDirRelaunchesFromTheHomeFolder) {
    // The single-instance mutex is given up so the relaunched copy can run; the handle is nulled
    // so TearDown does not release or close it again.
    ReleaseMutex(instance_);
    CloseHandle(instance_);
    instance_ = nullptr;
    const std::string home = root_ + "\\home";
    CreateDirectoryA(home.c_str(), nullptr);
    // The relaunched copy lets the user start at once, without asking a server.
    WriteAll(home + "\\setup.ini", "[log]\r\nlevel=15\r\n[install]\r\nexename=launcher.exe\r\n"
                                   "[switches]\r\nskipupdate=on\r\n");
    // Recorded in other letter case than the files have: the paths compare ignoring it.
    WriteValue("Software\\Kestrelon", "home_folder", Upper(home) + "\\");

    ProgramFolder elsewhere("install_elsewhere_" + std::to_string(GetCurrentProcessId()));
    elsewhere.WriteFile("setup.ini", "[log]\r\nlevel=15\r\n[install]\r\nexename=launcher.exe\r\n");
    RunningProgram first(elsewhere.Exe(), "/useinstalldir");
    // The first copy ends with 0 once it has copied itself and started the one in the home folder.
    EXPECT_EQ(0, first.WaitForExit(30000));
    EXPECT_NE(std::string::npos,
              elsewhere.ReadFile("launcher.log").find("restart from home folder"));
    EXPECT_TRUE(ReadAll(home + "\\launcher.exe") == program_);

    // The copy in the home folder runs; its own start does not relaunch again.
    HWND form = nullptr;
    // The first copy has already exited, so the ProgressForm window found belongs to the
    // relaunched one.
    ASSERT_TRUE(WaitFor(
        [&] {
            form = FindWindowA("ProgressForm", nullptr);
            return form != nullptr;
        },
        30000));
    DWORD processId = 0;
    GetWindowThreadProcessId(form, &processId);
    HANDLE relaunched = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    // Whatever happens below, the relaunched copy must not outlive the test: it holds the
    // program's single-instance lock.
    struct EndsWithTheTest {
        HANDLE process;
        ~EndsWithTheTest() {
            if (process != nullptr) {
                if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
                    TerminateProcess(process, 99);
                CloseHandle(process);
            }
        }
    } guard{relaunched};
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(processId));
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = FindWindowA("LAUNCHER", nullptr);
            return window != nullptr;
        },
        30000));
    // A second handle with query rights, which ImageOf needs and the guard's handle lacks.
    HANDLE second = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                FALSE, processId);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(Lower(home + "\\launcher.exe"), Lower(ImageOf(second)));
    // The home copy's own log has no restart line, so it did not relaunch again.
    EXPECT_EQ(std::string::npos, ReadAll(home + "\\launcher.log").find("restart from home folder"));
    PostMessageA(window, WM_CLOSE, 0, 0);
    // The copy gets 20 seconds to close on WM_CLOSE before it is terminated.
    if (WaitForSingleObject(second, 20000) != WAIT_OBJECT_0)
        TerminateProcess(second, 99);
    CloseHandle(second);
}
