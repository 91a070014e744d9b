// The plug-in manager with real libraries: test builds of one small plug-in that differ in
// their entry points, answers and game lists (tests/shell/plugins), copied into a folder of
// the test, and the sample games library.

#include "shell/PluginManager.h"

#include "support/ProgramRunner.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>
#include <windows.h>

using testing_support::BuildPath;
using testing_support::CountInMemoryLog;
using testing_support::LogHas;

namespace {

// Signature of the FixtureCalls export, which returns the library's record of calls as text.
typedef const char*(WINAPI* CallsFunction)();

class PluginManagerTest : public ::testing::Test {
protected:
    // Each test gets a fresh PluginManager and its own emptied folder, shell_plugins\<test name>,
    // under the build path.
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The parent is created first, since CreateDirectoryA makes only one level; its failure
        // when it already exists is ignored.
        CreateDirectoryA(BuildPath("shell_plugins").c_str(), nullptr);
        folder_ = BuildPath(std::string("shell_plugins\\") + test->name());
        // Removes files from an earlier run, so the folder holds only what this test adds.
        testing_support::RemoveTree(folder_);
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    }

    void Add(const std::string& fixture) {
        // FALSE lets a copy overwrite an existing file of the same name.
        ASSERT_TRUE(CopyFileA(BuildPath("plugin-fixtures\\" + fixture + ".dll").c_str(),
                              Path(fixture + ".dll").c_str(), FALSE))
            << fixture;
    }

    std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

    // Every call the library of that file received, in order; "(not loaded)" when the
    // process does not hold it.
    std::string Calls(const std::string& file) const {
        // GetModuleHandleA only finds a module the process already holds and never loads it, so
        // asking for calls changes nothing.
        HMODULE module = GetModuleHandleA(Path(file).c_str());
        if (module == nullptr)
            return "(not loaded)";
        auto calls = reinterpret_cast<CallsFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "FixtureCalls")));
        return calls != nullptr ? calls() : "(no record)";
    }

    // The folder's "*.dll" files in the order the system lists them.
    std::vector<std::string> Listed() const {
        // FindFirstFileA order decides which library registers first, so tests whose outcome
        // depends on order read it from here.
        std::vector<std::string> names;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA(Path("*.dll").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
        return names;
    }

    std::set<std::string> Games() const {
        // A set, so the order and repeats of gameNames do not matter.
        std::set<std::string> names;
        for (int i = 0; i < plugins_.gameNames.Count; ++i)
            names.insert(plugins_.gameNames.Get(i).CStr());
        return names;
    }

    std::string folder_;
    PluginManager plugins_;
};

} // namespace

// Only Full and RequiredOnly register. Refused stays loaded but unused, NoInterface is unloaded,
// and the non-library, the folder and the wrongly named file are never candidates.
TEST_F(PluginManagerTest, RegistersOnlyLibrariesThatOfferTheInterfaceAndAgree) {
    for (const char* fixture :
         {"FixtureFull", "FixtureRequiredOnly", "FixtureRefused", "FixtureNoInterface"})
        Add(fixture);
    // Not a library at all; a folder and a file of another kind that are no candidates.
    {
        // Thirteen bytes of text under a library's name, so loading it fails and is logged.
        HANDLE file = CreateFileA(Path("broken.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, "not a library", 13, &written, nullptr);
        CloseHandle(file);
    }
    ASSERT_TRUE(CreateDirectoryA(Path("folder.dll").c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(BuildPath("plugin-fixtures\\FixtureTwin.dll").c_str(),
                          Path("twin.dll.off").c_str(), FALSE));

    plugins_.LoadPluginsFrom(folder_.c_str());

    // ASSERT stops the test before Get(i) could run past the list.
    ASSERT_EQ(2, plugins_.plugins.Count);
    std::set<std::string> registered;
    for (int i = 0; i < plugins_.plugins.Count; ++i)
        registered.insert(plugins_.plugins.Get(i)->path.CStr());
    EXPECT_EQ((std::set<std::string>{Path("FixtureFull.dll"), Path("FixtureRequiredOnly.dll")}),
              registered);
    // Games from both registered libraries together.
    EXPECT_EQ((std::set<std::string>{"alpha", "beta", "shared", "delta"}), Games());

    // Loaded by its full path, asked for its games once, and told nothing yet.
    EXPECT_TRUE(LogHas("[plugin] " + Path("FixtureFull.dll") + " : loaded"));
    // Registering and listing games are the only calls so far; no Set* announcements have been
    // made.
    EXPECT_EQ("RegisterPlugin(11);GetPluginGameList(11);", Calls("FixtureFull.dll"));
    // Only the required entry points: three missing ones, each logged once.
    for (const char* missing : {"SetMouseVisible", "SetSoundEnabled", "SetLanguage"})
        EXPECT_EQ(
            1, CountInMemoryLog(Path("FixtureRequiredOnly.dll") + " : " + missing + " is missed"))
            << missing;
    // A library that refuses to register stays loaded, unused.
    EXPECT_TRUE(LogHas("[" + Path("FixtureRefused.dll") + "] registered fail."));
    // The call record is readable, so the refused library is still in the process.
    EXPECT_EQ("RegisterPlugin(0);", Calls("FixtureRefused.dll"));
    // One without the interface is unloaded again; one that is no library is logged.
    EXPECT_EQ("(not loaded)", Calls("FixtureNoInterface.dll"));
    EXPECT_FALSE(LogHas(Path("FixtureNoInterface.dll") + " : loaded"));
    EXPECT_TRUE(LogHas("[plugin] " + Path("broken.dll") + " : not loaded (error "));
    // Never loaded: its name does not end in ".dll".
    EXPECT_EQ("(not loaded)", Calls("twin.dll.off"));
}

TEST_F(PluginManagerTest, AGameBelongsToTheFirstLibraryListedAndNamesMatchExactly) {
    Add("FixtureFull");
    Add("FixtureTwin");
    plugins_.LoadPluginsFrom(folder_.c_str());
    ASSERT_EQ(2, plugins_.plugins.Count);
    // The listing order is the order the manager registers in.
    const std::vector<std::string> listed = Listed();
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(Path(listed[0]), plugins_.plugins.Get(0)->path.CStr());

    // "alpha" CR LF, an empty line, "beta" LF, "shared" LF; then "shared" CR LF "gamma".
    const std::string fullGames = "alpha;beta;shared";
    const std::string expected =
        listed[0] == "FixtureFull.dll" ? fullGames + ";gamma" : "shared;gamma;alpha;beta";
    EXPECT_EQ(expected, plugins_.GamesText().CStr());
    // A repeated game goes to the first registered library.
    EXPECT_EQ(plugins_.plugins.Get(0), plugins_.games.Get("shared", nullptr));
    EXPECT_EQ(4, plugins_.gameNames.Count);

    // Game names are case-sensitive: "Alpha" and "ALPHA" find nothing, and a failed start opens no
    // window.
    EXPECT_EQ(nullptr, plugins_.games.Get("Alpha", nullptr));
    EXPECT_FALSE(plugins_.StartGame("ALPHA", "s", 1, "127.0.0.1"));
    EXPECT_TRUE(LogHas("game 'ALPHA' not found"));
    EXPECT_EQ(nullptr, plugins_.gameWindow);
}

TEST_F(PluginManagerTest, AnnouncementsReachEveryLibraryThatTakesThemEvenPastOneThatRaises) {
    Add("FixtureFull");
    Add("FixtureRequiredOnly");
    Add("FixtureSoundRaises");
    plugins_.LoadPluginsFrom(folder_.c_str());
    ASSERT_EQ(3, plugins_.plugins.Count);
    // Records are taken after loading, so each check compares only the calls made afterwards.
    const std::string full = Calls("FixtureFull.dll");
    const std::string raising = Calls("FixtureSoundRaises.dll");
    const std::string requiredOnly = Calls("FixtureRequiredOnly.dll");

    plugins_.UpdateSound(true);
    EXPECT_EQ(full + "SetSoundEnabled(1);", Calls("FixtureFull.dll"));
    // The raising library got the call, and the failure is logged without stopping the others.
    EXPECT_EQ(raising + "SetSoundEnabled(1);", Calls("FixtureSoundRaises.dll"));
    EXPECT_TRUE(LogHas("[plugin] " + Path("FixtureSoundRaises.dll") + " : SetSoundEnabled failed"));
    // RequiredOnly lacks SetSoundEnabled, so its record stays as it was.
    EXPECT_EQ(requiredOnly, Calls("FixtureRequiredOnly.dll"));
    EXPECT_TRUE(plugins_.soundEnabled);

    // The value already stored: no line, no call.
    plugins_.UpdateSound(true);
    EXPECT_EQ(1, CountInMemoryLog("[plugin] sound = on"));
    EXPECT_EQ(full + "SetSoundEnabled(1);", Calls("FixtureFull.dll"));

    plugins_.UpdateLanguage(1);
    plugins_.AnnounceMouse(false);
    // Language and mouse announcements arrive in order, after the sound call.
    EXPECT_EQ(full + "SetSoundEnabled(1);SetLanguage(1);SetMouseVisible(0);",
              Calls("FixtureFull.dll"));
    EXPECT_EQ(requiredOnly, Calls("FixtureRequiredOnly.dll"));
    EXPECT_TRUE(LogHas("[plugin] language = 1"));
    EXPECT_TRUE(LogHas("[plugin] mouse = off"));
}

TEST_F(PluginManagerTest, AnEmptyFolderGivesNoGamesAndAnnouncementsOnlyLog) {
    // With no libraries, AnnounceSound still writes its log line.
    plugins_.LoadPluginsFrom(folder_.c_str());
    EXPECT_EQ(0, plugins_.plugins.Count);
    EXPECT_TRUE(plugins_.GamesText().IsEmpty());
    plugins_.AnnounceSound(true);
    EXPECT_TRUE(LogHas("[plugin] sound = on"));
}

TEST_F(PluginManagerTest, ShutdownUnregistersEachLibraryOnceInOrderAndUnloadsNone) {
    Add("FixtureFull");
    Add("FixtureTwin");
    plugins_.LoadPluginsFrom(folder_.c_str());
    ASSERT_EQ(2, plugins_.plugins.Count);
    const std::string first = plugins_.plugins.Get(0)->path.CStr();
    const std::string second = plugins_.plugins.Get(1)->path.CStr();

    // Shutdown empties the list and the games. Both call records stay readable, so neither library
    // is unloaded.
    plugins_.Shutdown();
    EXPECT_EQ(0, plugins_.plugins.Count);
    EXPECT_TRUE(plugins_.GamesText().IsEmpty());
    EXPECT_EQ("RegisterPlugin(11);GetPluginGameList(11);UnregisterPlugin(11);",
              Calls("FixtureFull.dll"));
    EXPECT_EQ("RegisterPlugin(12);GetPluginGameList(12);UnregisterPlugin(12);",
              Calls("FixtureTwin.dll"));
    const std::string log = testing_support::MemoryLogText();
    // Comparing log positions shows the libraries were unregistered in registration order.
    const size_t firstAt = log.find("[plugin] unregistered " + first);
    const size_t secondAt = log.find("[plugin] unregistered " + second);
    ASSERT_NE(std::string::npos, firstAt);
    ASSERT_NE(std::string::npos, secondAt);
    EXPECT_LT(firstAt, secondAt);
}

// Before the main window exists a game opens as a window of its own.
TEST_F(PluginManagerTest, AGameStartedWithoutTheMainWindowIsAVisiblePopup) {
    // The sample games library is registered directly, with no folder scan.
    ASSERT_TRUE(plugins_.RegisterLibrary(BuildPath("SampleGames.dll").c_str()));
    ASSERT_TRUE(plugins_.StartGame("roulette", "", 1, "127.0.0.1"));
    HWND game = plugins_.gameWindow;
    ASSERT_NE(nullptr, game);
    EXPECT_EQ(nullptr, GetParent(game));
    EXPECT_TRUE(GetWindowLongA(game, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(game));
    char text[32] = {0};
    GetWindowTextA(game, text, sizeof(text));
    EXPECT_STREQ("roulette", text);
    // The test destroys the popup itself, so no window outlives the test.
    DestroyWindow(game);
}
