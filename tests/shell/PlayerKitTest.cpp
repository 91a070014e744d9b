/*
 * Tests loading the player module from bytes, and the automation channel of a loaded player. Each
 * loading test uses TempFolder to point TMP at a scratch folder, so the files under its player-kit
 * folder can be listed with KitFiles. The checks: one file per load, named after the process ID,
 * unwritable while loaded and deleted on unload, with the leftovers of ended processes removed at
 * the next load. StartChild runs this same test program to supply one ended and one running
 * process ID. The automation tests drive PlayerHost and question its window.
 */
#include "PlayerKit.h"
#include "shell/PlayerTestSupport.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace player_tests;

namespace {

// The kit's files in its folder under the temporary folder.
std::vector<std::string> KitFiles(const std::string& temp) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // Only files are collected, so the . and .. entries and any subfolders are skipped, and a
    // missing folder gives an empty list.
    HANDLE search = FindFirstFileA((temp + "player-kit\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool HasKitFile(const std::string& temp, const std::string& name) {
    for (const std::string& file : KitFiles(temp)) {
        if (file == name)
            return true;
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Points the temporary folder of this process into a scratch folder for one test.
class TempFolder {
public:
    TempFolder() : scratch_("player_kit_temp") {
        char saved[MAX_PATH] = {0};
        GetEnvironmentVariableA("TMP", saved, MAX_PATH);
        saved_ = saved;
        // TMP gets the scratch path without its last character, the trailing separator that
        // KitFiles relies on, so the kit's temporary files land there for this test only.
        SetEnvironmentVariableA("TMP",
                                scratch_.Path().substr(0, scratch_.Path().size() - 1).c_str());
    }
    // A TMP that was unset or empty at the start is restored by deleting the variable, since a
    // null value removes it.
    ~TempFolder() { SetEnvironmentVariableA("TMP", saved_.empty() ? nullptr : saved_.c_str()); }
    const std::string& Path() const { return scratch_.Path(); }

private:
    testing_support::ScratchFolder scratch_;
    std::string saved_;
};

PROCESS_INFORMATION StartChild(DWORD flags) {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The child only lists this program's tests and exits, so it ends quickly; with
    // CREATE_SUSPENDED it stays alive instead, giving the ID of a process that still runs.
    std::string line = std::string("\"") + path + "\" --gtest_list_tests";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    CreateProcessA(path, &line[0], nullptr, nullptr, FALSE, flags | CREATE_NO_WINDOW, nullptr,
                   nullptr, &startup, &child);
    return child;
}

} // namespace

TEST(PlayerKitLoading, ModuleRunsFromItsOwnFileWhichUnloadingDeletes) {
    TempFolder temp;
    const std::string bytes = ModuleBytes();
    ASSERT_GT(bytes.size(), 10000u);
    HMODULE module = PlayerLoadModule(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, module);

    const std::vector<std::string> files = KitFiles(temp.Path());
    ASSERT_EQ(1u, files.size());
    // Each file name starts with "player-" and the ID of the loading process.
    const std::string prefix = "player-" + std::to_string(GetCurrentProcessId()) + "-";
    EXPECT_EQ(0u, files[0].find(prefix)) << files[0];
    // The running module is that file, and nobody may write to it meanwhile.
    char loadedFrom[MAX_PATH] = {0};
    GetModuleFileNameA(module, loadedFrom, MAX_PATH);
    EXPECT_NE(std::string::npos, std::string(loadedFrom).find(files[0])) << loadedFrom;
    HANDLE writer = CreateFileA((temp.Path() + "player-kit\\" + files[0]).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // Even though every kind of sharing is requested, opening the file for writing must fail.
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    HWND window =
        PlayerCreateWindow(module, 0, "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    EXPECT_STREQ("PlayerKitMovie", className);

    // Unloading ends the module's windows too, so nothing is left calling into freed code.
    PlayerUnloadModule(module);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(KitFiles(temp.Path()).empty());
    // The freed module handle no longer creates windows and gives null.
    EXPECT_EQ(nullptr,
              PlayerCreateWindow(module, 0, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr));
}

TEST(PlayerKitLoading, TwoLoadsUseTwoFiles) {
    TempFolder temp;
    const std::string bytes = ModuleBytes();
    HMODULE first = PlayerLoadModule(bytes.data(), bytes.size());
    HMODULE second = PlayerLoadModule(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Each load gets its own handle and file, and unloading the first leaves the second working.
    EXPECT_NE(first, second);
    EXPECT_EQ(2u, KitFiles(temp.Path()).size());
    PlayerUnloadModule(first);
    EXPECT_EQ(1u, KitFiles(temp.Path()).size());
    HWND window =
        PlayerCreateWindow(second, 0, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, window);
    PlayerUnloadModule(second);
    EXPECT_TRUE(KitFiles(temp.Path()).empty());
}

// A run that ended without unloading leaves its file; the next load removes it, but keeps the
// files of processes that still run.
TEST(PlayerKitLoading, LeftoversOfEndedRunsAreRemovedAtTheNextLoad) {
    TempFolder temp;
    CreateDirectoryA((temp.Path() + "player-kit").c_str(), nullptr);

    PROCESS_INFORMATION ended = StartChild(0);
    ASSERT_NE(nullptr, ended.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended.hProcess, 30000));
    PROCESS_INFORMATION running = StartChild(CREATE_SUSPENDED);
    ASSERT_NE(nullptr, running.hProcess);

    // Both names use the kit's pattern, one with the ended child's ID and one with the suspended
    // child's ID, while the third name falls outside the pattern and must survive.
    const std::string crashed = "player-" + std::to_string(ended.dwProcessId) + "-1-00000000.dll";
    const std::string inUse = "player-" + std::to_string(running.dwProcessId) + "-1-00000000.dll";
    const std::string foreign = "notes.txt";
    for (const std::string& name : {crashed, inUse, foreign})
        WriteFile(temp.Path() + "player-kit\\" + name, "leftover");

    const std::string bytes = ModuleBytes();
    HMODULE module = PlayerLoadModule(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, module);
    EXPECT_FALSE(HasKitFile(temp.Path(), crashed));
    EXPECT_TRUE(HasKitFile(temp.Path(), inUse));
    EXPECT_TRUE(HasKitFile(temp.Path(), foreign));
    PlayerUnloadModule(module);

    // The suspended child is ended, so the next load finds its ID no longer running.
    TerminateProcess(running.hProcess, 0);
    WaitForSingleObject(running.hProcess, 10000);
    for (PROCESS_INFORMATION* child : {&ended, &running}) {
        CloseHandle(child->hThread);
        CloseHandle(child->hProcess);
    }
    // Once its process has ended, the other file goes at the next load as well.
    module = PlayerLoadModule(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, module);
    EXPECT_FALSE(HasKitFile(temp.Path(), inUse));
    PlayerUnloadModule(module);
}

TEST(PlayerKitLoading, BytesThatAreNotThePlayerAreRefused) {
    TempFolder temp;
    const std::string module = ModuleBytes();
    char program[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::ifstream in(program, std::ios::binary);
    const std::string testProgram((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Plain text, a module cut in half and a real program without the player's entry points must
    // all be refused, and no refusal may leave a file behind.
    const std::pair<const char*, std::string> cases[] = {
        {"text", std::string(4096, 'x')},
        {"half the module", module.substr(0, module.size() / 2)},
        {"a program without the player's entry points", testProgram},
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.first);
        EXPECT_EQ(nullptr, PlayerLoadModule(bytes.second.data(), bytes.second.size()));
        EXPECT_TRUE(KitFiles(temp.Path()).empty());
    }
    // A null pointer and a zero size are refused as well.
    EXPECT_EQ(nullptr, PlayerLoadModule(nullptr, 100));
    EXPECT_EQ(nullptr, PlayerLoadModule(module.data(), 0));
}

// Without the setting, a player takes no requests: the sender is refused and the host hears
// nothing. Only "1" turns it on.
TEST(PlayerAutomation, IsOffUnlessTheLoadingProcessAsksForIt) {
    // An empty value, "0", "yes" and "1" with a trailing space all leave automation off.
    const char* const settings[] = {"", "0", "yes", "1 "};
    for (const char* setting : settings) {
        SCOPED_TRACE(std::string("PLAYER_AUTOMATION=") + setting);
        PlayerHost::Options options;
        options.automation = setting;
        PlayerHost host(options);
        ASSERT_TRUE(host.Loaded());
        ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\n"));
        const testing_support::PlayerAnswer answer =
            testing_support::AskPlayer(host.Player(), "command quit", 1000);
        EXPECT_FALSE(answer.accepted);
        EXPECT_FALSE(answer.arrived);
        // Pumping messages for a while shows that the refused request never reached the host as a
        // command either.
        host.Pump(300);
        EXPECT_TRUE(host.Commands().empty());
    }
}

TEST(PlayerAutomation, FindsThePlayerWindowOfAProcess) {
    // With the default options the player answers, as the assertions below rely on.
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.Player(), testing_support::FindPlayerWindow(GetCurrentProcessId(), 2000));
    const testing_support::PlayerAnswer answer = testing_support::AskPlayer(host.Player(), "movie");
    ASSERT_TRUE(answer.arrived);
    EXPECT_TRUE(answer.ok);
    // With no movie loaded the kind is "none", and an unknown request is refused by naming only
    // its first word.
    EXPECT_EQ("none", answer.Value("kind"));
    const testing_support::PlayerAnswer unknown =
        testing_support::AskPlayer(host.Player(), "dance now");
    ASSERT_TRUE(unknown.arrived);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ("unknown request 'dance'", unknown.text);
}
