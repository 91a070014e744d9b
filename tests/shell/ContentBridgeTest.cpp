// The content bridge and the main window with the real player kit and module, in this
// process: a pack in memory holds the movie and its files, the main window of class
// "LAUNCHER" holds the player, and the player's automation reads back what the movie got
// and acts as the movie. Plug-in games come from the sample games library.
#include "shell/PlayerTestSupport.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/ScratchFolder.h"
#include "support/TestLog.h"

#include "foundation/Config.h"
#include "foundation/Delegate.h"
#include "foundation/MemIniFile.h"
#include "foundation/PendingException.h"
#include "pack/PackFile.h"
#include "report/IErrorReport.h"
#include "shell/ContentBridge.h"
#include "shell/DataModule.h"
#include "shell/MainWindow.h"
#include "shell/PlayerModule.h"
#include "shell/PluginManager.h"
#include "streams/MemoryStream.h"
#include "updater/IFilePatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

using testing_support::AskPlayer;
using testing_support::PlayerAnswer;

namespace {

// Scene text for the main movie that Start runs unless a test passes another; the secondary-movie
// test also runs it as a popup.
const char kVariablesScene[] = "PLAYER-SCENE 1\n"
                               "size 800 600\n"
                               "background #204080\n"
                               "variables 10 10 780 580 size=11\n";

// The sample library's game window: its class and the controls the tests read and press.
const char kGameClass[] = "SampleGamesTable";
// Control identifiers inside the game window, found with GetDlgItem: 101 is a label whose text
// reads "Table active" or "Table inactive", and 111 and 112 are buttons pressed with BM_CLICK.
const int kGameActivity = 101;
const int kGameSoundButton = 111;
const int kGameLeaveButton = 112;
// Used only as the port= field of the launch command string.
const int kGamePort = 18830;

using Variables = std::vector<std::pair<std::string, std::string>>;

// Returns the value of the last variable with this name, since later matches overwrite earlier
// ones, or an empty string when none matches; a missing variable and an empty one look the same
// here.
std::string Value(const Variables& variables, const std::string& name) {
    std::string value;
    for (const auto& variable : variables) {
        if (variable.first == name)
            value = variable.second;
    }
    return value;
}

// Counts entries with this name, which tells a variable sent twice from one sent once, something
// Value cannot show.
int Count(const Variables& variables, const std::string& name) {
    int count = 0;
    for (const auto& variable : variables)
        count += variable.first == name ? 1 : 0;
    return count;
}

// Names in the order the movie got them, with duplicates kept.
std::vector<std::string> Names(const Variables& variables) {
    std::vector<std::string> names;
    for (const auto& variable : variables)
        names.push_back(variable.first);
    return names;
}

// Reads at most 511 characters; a longer text is cut, and a failed call leaves the zeroed buffer,
// giving an empty string.
std::string WindowText(HWND window) {
    char text[512] = {0};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// EnumThreadWindows callback: it keeps the last PlayerKitMovie window in the HWND that LPARAM
// points to, and returns TRUE so every window is visited. EnumThreadWindows visits only non-child
// windows, so the main player, a child of the main window, is never matched.
BOOL CALLBACK FindPlayerPopup(HWND window, LPARAM found) {
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    if (lstrcmpA(className, "PlayerKitMovie") == 0)
        *reinterpret_cast<HWND*>(found) = window;
    return TRUE;
}

// An error report that sends nothing: it records each report's text and quiet flag, counts
// FollowedWindowMoved calls and keeps the last screenshot source, for the tests to read after
// commands. Its button methods do nothing, and it reports no running button.
class RecordingReport : public IErrorReport {
public:
    void SendReportNow(const slib::string& text, bool quiet) override {
        reports.emplace_back(text.CStr(), quiet);
    }
    void SetRevision(int32_t) override {}
    void SetTerminalId(const slib::string&) override {}
    void StartButton(HWND, const slib::string&, int, int, HWND) override {}
    void SetScreenshotSource(HWND movie) override { screenshotSource = movie; }
    bool IsButtonRunning() const override { return false; }
    uint32_t ButtonThreadId() const override { return 0; }
    void FollowedWindowMoved() override { ++moves; }
    void SetButtonTopmost(bool) override {}
    void StopButton() override {}

    std::vector<std::pair<std::string, bool>> reports;
    int moves = 0;
    // Set by the bridge to the movie window that reports should picture; during a game the launch
    // test expects nullptr here.
    HWND screenshotSource = nullptr;
};

// Changes one file on its way to the movie and remembers what it was asked.
class UpperCasePatcher : public IFilePatcher {
public:
    // Records every name asked about, exactly as it arrived, and claims patches only for
    // "cfg/loader.ini" with forward slashes, so a backslash spelling of the same name would not
    // match.
    bool HasPatches(const slib::string& name) override {
        asked.push_back(name.CStr());
        return name == "cfg/loader.ini";
    }
    // Rewrites the whole stream in place: it reads everything from position 0, upper-cases each
    // byte, appends a marker and writes again from position 0. For example "<data><setup/></data>"
    // becomes "<DATA><SETUP/></DATA><!-- patched -->", which is longer than the input, so nothing
    // of the old bytes is left past the end.
    void Apply(const slib::string& name, slib::CStream& file) override {
        std::string bytes(static_cast<size_t>(file.size()), '\0');
        file.set_position(0);
        file.ReadBuffer(&bytes[0], file.size());
        // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative
        // values, which would be undefined behaviour.
        for (char& c : bytes)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        bytes += "<!-- patched -->";
        file.set_position(0);
        file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    std::vector<std::string> asked;
};

// Each test gets a fresh, empty in-memory pack without encryption, a recording report and a plugin
// manager published globally. Start then creates the hidden main window and runs main.scene in it.
// TearDown undoes the global registrations, so the next test starts from the same state.
class ContentBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Path ends with a separator; dropping it makes TMP name the folder itself, so the
        // process's temporary files land in the scratch folder.
        const std::string temp = scratch_.Path().substr(0, scratch_.Path().size() - 1);
        SetEnvironmentVariableA("TMP", temp.c_str());
        SetEnvironmentVariableA("PLAYER_AUTOMATION", "1");
        const std::string bytes = player_tests::ModuleBytes();
        // Without the module no test can run; a fatal assertion in SetUp keeps gtest from running
        // the test body.
        module_ = PlayerModule::Load(bytes.data(), bytes.size());
        ASSERT_TRUE(module_) << "the player module did not load";

        PackSettings settings;
        settings.cryptMethod = PackCryptNone;
        pack_.reset(new CPackFile(new slib::CMemoryStream, true, settings));
        report_.reset(new RecordingReport);
        // The data module is global and shared by every test, so the report set here is cleared in
        // TearDown; the GUID handler is added at every SetUp and never removed.
        TheDataModule().Report.Set(report_.get());
        TheDataModule().Guid.Changed().Add(
            new slib::StaticDelegateVoid(&ContentBridge::GuidChanged));
        PluginManager::Publish(&plugins_);
        // Forced on before each test, so a check that the flag went off, or stayed on, is
        // meaningful.
        SoundFlag() = true;
    }

    // The bridge is released before its window is destroyed: destroying the main player while the
    // bridge watches posts WM_QUIT, as TheMainPlayersEndEndsTheProgram shows. Removing the
    // Configure source keeps its settings from reaching the next test.
    void TearDown() override {
        if (MainWindowHandle() != nullptr) {
            bridge_.reset();
            DestroyWindow(MainWindowHandle());
            PublishMainWindow(nullptr);
        }
        bridge_.reset();
        module_.reset();
        PluginManager::Publish(nullptr);
        TheDataModule().Report.Set(nullptr);
        if (settings_ != nullptr)
            slib::ConfigChain().Remove(settings_);
    }

    // Writes one named entry into the pack from a temporary stream rewound to its start; an empty
    // string skips WriteBuffer and stores a zero-length entry.
    void AddEntry(const std::string& name, const std::string& bytes) {
        slib::CMemoryStream source;
        if (!bytes.empty())
            source.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        source.set_position(0);
        pack_->Write(name.c_str(), &source);
    }

    // Settings that override every other source for this test.
    void Configure(const std::string& ini) {
        // The ini text is split into lines and kept as a config source; only the latest source is
        // remembered in settings_, and that is the one TearDown removes.
        slib::StringList lines;
        lines.SetText(ini.c_str());
        settings_ = new slib::CMemIniFile(lines);
        slib::AddConfigSource(settings_, false);
    }

    // The main window of class "LAUNCHER", whose creation runs the main movie. It stays
    // hidden: other tests of this run click on the display meanwhile.
    void Start(const std::string& scene = kVariablesScene) {
        // The scene must be in the pack before the bridge is asked to run it.
        AddEntry("main.scene", scene);
        bridge_.reset(new ContentBridge(module_->Handle(), pack_.get(), &patcher_));
        RegisterMainWindowClass(GetModuleHandleA(nullptr));
        // RunMovie is called from CreateMainWindow's callback with the new window, so the player
        // already exists when creation returns and MainPlayer can be checked at once.
        const bool created = CreateMainWindow(SW_HIDE, "Bridge test", [this](HWND window) {
            bridge_->RunMovie("main.scene", 0, 0, 640, 480, window, true);
        });
        ASSERT_TRUE(created);
        ASSERT_NE(nullptr, bridge_->MainPlayer());
        // The manager learns the main window only after it exists; the launch test expects a game
        // window to be a child of this window.
        plugins_.mainWindow = MainWindowHandle();
    }

    void LoadSampleGames() {
        // Registering the sample library adds the games that the movie later sees in EXT_GAMES as
        // "dice;roulette".
        ASSERT_TRUE(
            plugins_.RegisterLibrary(testing_support::BuildPath("SampleGames.dll").c_str()));
    }

    // Handles this thread's messages; a quit request is noted, not obeyed.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
        // Each round waits up to 20 ms for input, then drains the whole queue, and done is checked
        // only between rounds. Unsigned GetTickCount subtraction keeps the timeout right across a
        // counter wrap. A timeout returns false without failing the test.
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                // Swallowing WM_QUIT lets a test run on after a player ends and then check
                // quitRequested_.
                if (message.message == WM_QUIT) {
                    quitRequested_ = true;
                    continue;
                }
                TranslateMessage(&message);
                DispatchMessageA(&message);
                // An exception stored while a window procedure ran is raised here, so a failure
                // inside a handler fails the test instead of being lost.
                slib::RethrowPendingException();
            }
        }
        return true;
    }

    // Pumps for at least ms; the extra second on the timeout lets the elapsed-time condition end
    // the loop rather than the timeout.
    void Pump(DWORD ms) {
        const DWORD start = GetTickCount();
        PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
    }

    Variables MovieVariables() { return testing_support::PlayerVariables(bridge_->MainPlayer()); }

    // Makes the main movie send this command to the bridge through the automation.
    PlayerAnswer Command(const std::string& command) {
        return AskPlayer(bridge_->MainPlayer(), "command " + command);
    }

    testing_support::ScratchFolder scratch_{"bridge"};
    // User settings the tests store and read with SetUserSetting and UserSetting, cleared for each
    // test.
    testing_support::ClearedUserSettings userSettings_{"sound", "language", "ref"};
    std::unique_ptr<PlayerModule> module_;
    std::unique_ptr<CPackFile> pack_;
    std::unique_ptr<RecordingReport> report_;
    UpperCasePatcher patcher_;
    PluginManager plugins_;
    std::unique_ptr<ContentBridge> bridge_;
    slib::CMemIniFile* settings_ = nullptr;
    // Set by PumpUntil when a WM_QUIT arrives and never reset within a test.
    bool quitRequested_ = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// What the movie receives when it starts

TEST_F(ContentBridgeTest, TheMainMovieFillsTheMainWindowAndReceivesItsVariablesOnce) {
    // The stored "russian" becomes LANG=RU.
    testing_support::SetUserSetting("language", "russian");
    // A stored OFF gives SOUND=0 and also clears the global sound flag that SetUp set.
    testing_support::SetUserSetting("sound", "OFF");
    testing_support::SetUserSetting("ref", "partner 7");
    // vars is split at ';' and each part at its first '='. So "x=1=2" keeps "1=2" as its value,
    // "empty=" gives an empty value, and "a b.lst" keeps its space in the variable but becomes
    // a%20b.lst in the _LAUNCHER_ list.
    Configure("[flash]\nvars=dictionaries=a b.lst;empty=;x=1=2\n");
    TheDataModule().Guid.Set("guid-1");
    TheDataModule().Version.Set(42);
    LoadSampleGames();
    Start();

    RECT client = {};
    GetClientRect(MainWindowHandle(), &client);
    RECT player = {};
    GetWindowRect(bridge_->MainPlayer(), &player);
    // The client area is the 640 by 480 passed to RunMovie, and the player is a child of the
    // window and fills its width.
    EXPECT_EQ(640, client.right);
    EXPECT_EQ(480, client.bottom);
    EXPECT_EQ(640, player.right - player.left);
    EXPECT_EQ(GetParent(bridge_->MainPlayer()), MainWindowHandle());

    const Variables variables = MovieVariables();
    // Order matters: GUID, LANG, SOUND, version, games, the config vars and QUERY, each sent once.
    // _LAUNCHER_ comes last and repeats every earlier pair as name=value lines with escaped values
    // and no final newline.
    EXPECT_EQ((Variables{{"GUID", "guid-1"},
                         {"LANG", "RU"},
                         {"SOUND", "0"},
                         {"TVERSION_CURRENT", "42"},
                         {"EXT_GAMES", "dice;roulette"},
                         {"dictionaries", "a b.lst"},
                         {"empty", ""},
                         {"x", "1=2"},
                         {"QUERY", "partner 7"},
                         {"_LAUNCHER_", "GUID=guid-1\nLANG=RU\nSOUND=0\nTVERSION_CURRENT=42\n"
                                        "EXT_GAMES=dice;roulette\ndictionaries=a%20b.lst\nempty=\n"
                                        "x=1=2\nQUERY=partner%207"}}),
              variables);
    EXPECT_FALSE(SoundFlag());
}

// One row of the stored-settings table. expectedNames are the names left once GUID, _LAUNCHER_ and
// dictionaries_list are taken out, and they are compared sorted.
struct StoredSettingsCase {
    const char* name;
    bool keyExists;
    const char* language;
    const char* sound;
    const char* ref;
    std::vector<std::string> expectedNames;
    const char* expectedQuery;
};

// The registry decides LANG, SOUND and QUERY; without the key the sound flag stays as it was.
TEST_F(ContentBridgeTest, StoredSettingsDecideLanguageSoundAndQuery) {
    // QUERY comes from this pack entry whenever no ref is stored.
    AddEntry("partner_info.dat", "from=pack");
    // A capitalised "Russian" yields no LANG at all, and with no stored sound SOUND is still sent,
    // as 0. Without the key, neither LANG nor SOUND is sent.
    const StoredSettingsCase cases[] = {
        {"capitalised language, no sound value",
         true,
         "Russian",
         nullptr,
         nullptr,
         {"TVERSION_CURRENT", "SOUND", "QUERY"},
         "from=pack"},
        {"english, sound on, stored referral",
         true,
         "english",
         "on",
         "ref=1",
         {"TVERSION_CURRENT", "LANG", "SOUND", "QUERY"},
         "ref=1"},
        {"no key at all",
         false,
         nullptr,
         nullptr,
         nullptr,
         {"TVERSION_CURRENT", "QUERY"},
         "from=pack"},
    };
    Start();
    for (const StoredSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.keyExists) {
            // Deletes the whole key under which the user settings are stored.
            RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Kestrelon");
        } else {
            testing_support::SetUserSetting("language", c.language);
            testing_support::SetUserSetting("sound", c.sound);
            testing_support::SetUserSetting("ref", c.ref);
        }
        SoundFlag() = true;
        bridge_->RunMovie("main.scene", 0, 0, 640, 480, MainWindowHandle(), true);
        const Variables variables = MovieVariables();
        std::vector<std::string> names = Names(variables);
        // These three names are left out of the comparison, and sorting both lists makes it ignore
        // order.
        names.erase(std::remove(names.begin(), names.end(), std::string("GUID")), names.end());
        names.erase(std::remove(names.begin(), names.end(), std::string("_LAUNCHER_")),
                    names.end());
        names.erase(std::remove(names.begin(), names.end(), std::string("dictionaries_list")),
                    names.end());
        std::vector<std::string> expected = c.expectedNames;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, names);
        EXPECT_EQ(c.expectedQuery, Value(variables, "QUERY"));
        // With the key, SOUND is 1 only for a stored "on"; without it, the flag set true just
        // before the run must still be true.
        if (c.keyExists)
            EXPECT_EQ(c.sound != nullptr && std::string(c.sound) == "on" ? "1" : "0",
                      Value(variables, "SOUND"));
        else
            EXPECT_TRUE(SoundFlag());
    }
}

// A GUID set after start reaches the movie through the GuidChanged handler hooked in SetUp, with
// no message pumping: a GUID pair and a refreshed _LAUNCHER_ list become the last two variables.
TEST_F(ContentBridgeTest, ANewMachineIdentifierReachesTheMovieAtOnce) {
    Start();
    TheDataModule().Guid.Set("guid-2");
    const Variables variables = MovieVariables();
    ASSERT_GE(variables.size(), 2u);
    EXPECT_EQ((std::pair<std::string, std::string>("GUID", "guid-2")),
              variables[variables.size() - 2]);
    EXPECT_EQ("_LAUNCHER_", variables.back().first);
    EXPECT_NE(std::string::npos, variables.back().second.find("GUID=guid-2"));
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(ContentBridgeTest, ReadyIsCarriedOutAMomentLaterWithTheWholeList) {
    Start();
    const size_t before = MovieVariables().size();
    // "ready" is deferred: right after the command only ReadyPending is set and no READY exists
    // yet.
    ASSERT_TRUE(Command("ready lobby").ok);
    EXPECT_TRUE(bridge_->ReadyPending());
    EXPECT_EQ(0, Count(MovieVariables(), "READY"));
    ASSERT_TRUE(PumpUntil([&] { return !bridge_->ReadyPending(); }, 5000));
    const Variables variables = MovieVariables();
    // Carrying it out appends exactly two variables: READY=TRUE, then a _LAUNCHER_ list that ends
    // with it.
    ASSERT_EQ(before + 2, variables.size());
    EXPECT_EQ((std::pair<std::string, std::string>("READY", "TRUE")), variables[before]);
    EXPECT_EQ("_LAUNCHER_", variables[before + 1].first);
    const std::string list = variables[before + 1].second;
    // "\nREADY=TRUE" is 11 characters long, so finding it at size minus 11 proves it is the end of
    // the list.
    EXPECT_EQ(list.size() - 11, list.rfind("\nREADY=TRUE")) << list;
}

// A second "ready" before the first is carried out replaces it: one READY, and no timer
// left behind to fire for ever.
TEST_F(ContentBridgeTest, ASecondReadyWithinTheDelayReplacesTheFirst) {
    Start();
    ASSERT_TRUE(Command("ready one").ok);
    // The command name matches regardless of case.
    ASSERT_TRUE(Command("READY two").ok);
    ASSERT_TRUE(PumpUntil([&] { return !bridge_->ReadyPending(); }, 5000));
    // Pumping 600 ms after the ready is carried out gives any timer left behind the time to add a
    // second READY.
    Pump(600);
    EXPECT_EQ(1, Count(MovieVariables(), "READY"));
    EXPECT_EQ(1, testing_support::CountInMemoryLog("[fpc] command:ready?(null)"));
}

// Sound command argument, the stored value expected and the flag expected; the argument "false"
// counts as on.
struct SoundCase {
    const char* args;
    const char* stored;
    bool flag;
};

TEST_F(ContentBridgeTest, SoundCommandStoresTheSettingAndTellsThePlugins) {
    LoadSampleGames();
    Start();
    const SoundCase cases[] = {
        {"0", "off", false}, {"false", "on", true}, {"0", "off", false}, {"1", "on", true}};
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_TRUE(Command(std::string("sound ") + c.args).ok);
        EXPECT_EQ(c.stored, testing_support::UserSetting("sound"));
        EXPECT_EQ(c.flag, SoundFlag());
        EXPECT_EQ(c.flag, plugins_.soundEnabled);
    }
    // The manager starts with the sound off, so only changes are announced.
    EXPECT_EQ(1, testing_support::CountInMemoryLog("[plugin] sound = off"));
    EXPECT_EQ(2, testing_support::CountInMemoryLog("[plugin] sound = on"));
}

// Only lower-case codes are accepted: "en" stores english and sets plugin language 1, "RU" is
// refused with a warning and nothing changes, and "ru" stores russian and sets 0. The command name
// itself ignores case.
TEST_F(ContentBridgeTest, LanguageCommandAcceptsOnlyExactCodes) {
    LoadSampleGames();
    Start();
    ASSERT_TRUE(Command("language en").ok);
    EXPECT_EQ("english", testing_support::UserSetting("language"));
    EXPECT_EQ(1, plugins_.language);
    ASSERT_TRUE(Command("language RU").ok);
    EXPECT_EQ("english", testing_support::UserSetting("language"));
    EXPECT_TRUE(testing_support::LogHas("warning: unsupported lang 'RU'"));
    ASSERT_TRUE(Command("LANGUAGE ru").ok);
    EXPECT_EQ("russian", testing_support::UserSetting("language"));
    EXPECT_EQ(0, plugins_.language);
}

TEST_F(ContentBridgeTest, ErrorCommandFilesAQuietReport) {
    Start();
    // The report is sent quiet, and its text is the arguments after the prefix "flash raise error:
    // ".
    ASSERT_TRUE(Command("error the lobby broke").ok);
    ASSERT_EQ(1u, report_->reports.size());
    EXPECT_EQ("flash raise error: the lobby broke", report_->reports[0].first);
    EXPECT_TRUE(report_->reports[0].second);
}

TEST_F(ContentBridgeTest, MinimizeAndMaximizeChangeTheMainWindow) {
    Configure("[window]\nwidth=500\nheight=300\n");
    Start();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);

    // The first maximize gives a captioned window of the configured 500 by 300, centred; on a
    // 1920-wide screen, left is (1920 - 500) / 2 = 710.
    ASSERT_TRUE(Command("maximize").ok);
    RECT frame = {};
    GetWindowRect(MainWindowHandle(), &frame);
    EXPECT_TRUE(GetWindowLongA(MainWindowHandle(), GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ((screenWidth - 500) / 2, frame.left);
    EXPECT_EQ((screenHeight - 300) / 2, frame.top);
    EXPECT_EQ(500, frame.right - frame.left);
    EXPECT_EQ(300, frame.bottom - frame.top);
    // The player follows the client area.
    RECT client = {};
    GetClientRect(MainWindowHandle(), &client);
    RECT player = {};
    GetClientRect(bridge_->MainPlayer(), &player);
    EXPECT_EQ(client.right, player.right);
    EXPECT_EQ(client.bottom, player.bottom);
    // The caption and borders take space, so the client area, and with it the player, is shorter
    // than the 300-pixel frame.
    EXPECT_LT(client.bottom, 300);

    // The second maximize drops the caption and covers the whole screen, and the window's moves
    // are passed on to the report.
    ASSERT_TRUE(Command("maximize").ok);
    GetWindowRect(MainWindowHandle(), &frame);
    EXPECT_FALSE(GetWindowLongA(MainWindowHandle(), GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(0, frame.left);
    EXPECT_EQ(screenWidth, frame.right);
    EXPECT_EQ(screenHeight, frame.bottom);
    EXPECT_GT(report_->moves, 0);

    ASSERT_TRUE(Command("minimize").ok);
    // The window becomes iconic only once messages are handled, so the test pumps; after that the
    // player's client width is 0.
    ASSERT_TRUE(PumpUntil([] { return IsIconic(MainWindowHandle()) != FALSE; }, 5000));
    GetClientRect(bridge_->MainPlayer(), &player);
    EXPECT_EQ(0, player.right);
}

// ---------------------------------------------------------------------------------------------
// Files

TEST_F(ContentBridgeTest, FilesComeFromThePackByteForByte) {
    std::string picture;
    // i * 7 runs through every byte value, zero included, and the size goes past 65536, so the
    // check covers a large binary file served whole.
    for (int i = 0; i < 70000; ++i)
        picture += static_cast<char>(i * 7);
    // The entry is stored with backslashes but requested with forward slashes, so the lookup
    // treats both separators alike.
    AddEntry("lobby\\pictures\\big.bin", picture);
    AddEntry("cfg\\loader.ini", "<data><setup/></data>");
    Start();

    PlayerAnswer answer = AskPlayer(bridge_->MainPlayer(), "file lobby/pictures/big.bin");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(std::to_string(picture.size()), answer.Value("size"));
    EXPECT_EQ(player_tests::Md5Hex(picture), answer.Value("md5"));

    // The patcher is asked with the name as the movie wrote it; its result is served.
    answer = AskPlayer(bridge_->MainPlayer(), "file cfg/loader.ini");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(player_tests::Md5Hex("<DATA><SETUP/></DATA><!-- patched -->"), answer.Value("md5"));
    EXPECT_EQ("cfg/loader.ini", patcher_.asked.back());

    // A missing file still gets an answer, of size 0, and the lookup is logged on entry and on
    // exit.
    answer = AskPlayer(bridge_->MainPlayer(), "file no/such/file.txt");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ("0", answer.Value("size"));
    EXPECT_TRUE(testing_support::LogHas("> OnLoadExternalResource : no/such/file.txt"));
    EXPECT_TRUE(testing_support::LogHas("< OnLoadExternalResource : no/such/file.txt"));
}

// A pack set up to serve loose files of a folder for names it lacks serves the movie's
// requests from there, but never a name that climbs out of that folder: the movie cannot read
// the user's other files through it.
TEST_F(ContentBridgeTest, LooseFilesServeOnlyNamesInsideTheirFolder) {
    const std::string content = scratch_.Path() + "content";
    CreateDirectoryA(content.c_str(), nullptr);
    std::ofstream(scratch_.Path() + "secret.txt") << "private";
    std::ofstream(content + "\\loose.txt") << "loose bytes";
    PackSettings settings;
    settings.cryptMethod = PackCryptNone;
    // Names the pack lacks are looked up in this folder; the setting includes the trailing
    // backslash.
    settings.looseFileFolder = (content + "\\").c_str();
    pack_.reset(new CPackFile(new slib::CMemoryStream, true, settings));
    Start();

    PlayerAnswer answer = AskPlayer(bridge_->MainPlayer(), "file loose.txt");
    EXPECT_EQ("11", answer.Value("size"));
    const std::string secretPath = scratch_.Path() + "secret.txt";
    // Climbs with either separator, one hidden behind a subfolder, and an absolute path all give
    // size 0, though secret.txt exists one level above the folder.
    for (const std::string& path : {std::string("../secret.txt"), std::string("..\\secret.txt"),
                                    std::string("sub/../../secret.txt"), secretPath}) {
        SCOPED_TRACE(path);
        answer = AskPlayer(bridge_->MainPlayer(), "file " + path);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ("0", answer.Value("size"));
    }
}

// ---------------------------------------------------------------------------------------------
// Plug-in games

TEST_F(ContentBridgeTest, ALaunchedGameTakesThePlaceOfTheMovieUntilItEnds) {
    LoadSampleGames();
    plugins_.UpdateLanguage(1);
    Start();
    HWND firstPlayer = bridge_->MainPlayer();
    // Before any game, reports picture the main player.
    EXPECT_EQ(firstPlayer, report_->screenshotSource);
    const std::string launch =
        "launch game=dice&session=s-41&ip=127.0.0.1&port=" + std::to_string(kGamePort);
    ASSERT_TRUE(Command(launch).ok);
    EXPECT_TRUE(bridge_->GameRunning());
    HWND game = plugins_.gameWindow;
    ASSERT_NE(nullptr, game);
    char className[64] = {0};
    GetClassNameA(game, className, sizeof(className));
    EXPECT_STREQ(kGameClass, className);
    EXPECT_EQ(MainWindowHandle(), GetParent(game));
    EXPECT_EQ("dice", WindowText(game));

    // The movie's player goes, and its end does not end the program.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(firstPlayer); }, 5000));
    Pump(200);
    EXPECT_FALSE(quitRequested_);
    EXPECT_EQ(nullptr, bridge_->MainPlayer());
    // A report meanwhile pictures the screen, where the game is.
    EXPECT_EQ(nullptr, report_->screenshotSource);

    // The main window's activation reaches the game.
    SendMessageA(MainWindowHandle(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ("Table inactive", WindowText(GetDlgItem(game, kGameActivity)));
    SendMessageA(MainWindowHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ("Table active", WindowText(GetDlgItem(game, kGameActivity)));

    // The game's sound button reaches the registry through the main window.
    const std::string before = testing_support::UserSetting("sound");
    SendMessageA(GetDlgItem(game, kGameSoundButton), BM_CLICK, 0, 0);
    Pump(100);
    EXPECT_NE(before, testing_support::UserSetting("sound"));

    // A "ready" while there is no movie waits for one.
    bridge_->OnMovieCommand("ready", "again");
    Pump(400);
    EXPECT_TRUE(bridge_->ReadyPending());

    // Leaving the table brings the main movie back with the session.
    SendMessageA(GetDlgItem(game, kGameLeaveButton), BM_CLICK, 0, 0);
    // Leaving creates a new main player, which becomes the screenshot source again; the saved
    // session is handed to it and cleared, and the waiting ready is then carried out.
    ASSERT_TRUE(PumpUntil([&] { return bridge_->MainPlayer() != nullptr; }, 5000));
    EXPECT_EQ(bridge_->MainPlayer(), report_->screenshotSource);
    EXPECT_FALSE(bridge_->GameRunning());
    EXPECT_TRUE(bridge_->SavedSession().IsEmpty());
    ASSERT_TRUE(PumpUntil([&] { return !bridge_->ReadyPending(); }, 5000));
    const Variables variables = MovieVariables();
    EXPECT_EQ("s-41", Value(variables, "TSESSION"));
    EXPECT_EQ(2, Count(variables, "TSESSION")); // in the start batch and once more after it
    EXPECT_EQ("TRUE", Value(variables, "READY"));
    // The new player fills the client area too.
    RECT client = {};
    GetClientRect(MainWindowHandle(), &client);
    RECT player = {};
    GetClientRect(bridge_->MainPlayer(), &player);
    EXPECT_EQ(client.right, player.right);
    EXPECT_EQ(client.bottom, player.bottom);
}

TEST_F(ContentBridgeTest, ALaunchThatCannotStartLeavesTheMovieRunning) {
    LoadSampleGames();
    Start();
    HWND player = bridge_->MainPlayer();
    // Game names match case-sensitively, so "Dice" is not found, and the failure is logged with
    // the first argument pair.
    ASSERT_TRUE(Command("launch ip=h&game=Dice&session=s&port=1").ok);
    EXPECT_TRUE(testing_support::LogHas("game 'Dice' not found"));
    EXPECT_TRUE(testing_support::LogHas("start 'ip=h' fail."));
    // A launch without ip, and one with an extra argument, add no further " fail." line, as the
    // count of 1 below shows.
    for (const char* args : {"game=dice&session=s&port=1", "game=dice&session=s&port=1&ip=h&x=1"}) {
        ASSERT_TRUE(Command(std::string("launch ") + args).ok);
    }
    Pump(200);
    EXPECT_EQ(1, testing_support::CountInMemoryLog("' fail."));
    EXPECT_FALSE(bridge_->GameRunning());
    // After every failed launch the same player window remains.
    EXPECT_EQ(player, bridge_->MainPlayer());
    EXPECT_TRUE(IsWindow(player));
    EXPECT_EQ(nullptr, plugins_.gameWindow);
}

// ---------------------------------------------------------------------------------------------
// The end of the program

TEST_F(ContentBridgeTest, TheMainPlayersEndEndsTheProgram) {
    Start();
    MSG quit;
    EXPECT_FALSE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    // The main player's end posts WM_QUIT with code 0 at once: the message is in the queue as soon
    // as DestroyWindow returns, with no pumping.
    DestroyWindow(bridge_->MainPlayer());
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, quit.wParam);
}

TEST_F(ContentBridgeTest, ASecondaryMovieIsAPopupOverItsScreenAndGetsNoVariables) {
    AddEntry("second.scene", kVariablesScene);
    Start();
    const size_t before = MovieVariables().size();
    // With false the movie runs as a popup owned by the main window, at the given screen position
    // and size, and gets no variables. The main player stays and receives its start variables a
    // second time, which doubles its count.
    bridge_->RunMovie("second.scene", 100, 50, 320, 240, MainWindowHandle(), false);
    HWND main = bridge_->MainPlayer();
    HWND secondary = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindPlayerPopup, reinterpret_cast<LPARAM>(&secondary));
    ASSERT_NE(nullptr, secondary);
    RECT area = {};
    GetWindowRect(secondary, &area);
    EXPECT_EQ(100, area.left);
    EXPECT_EQ(50, area.top);
    EXPECT_EQ(320, area.right - area.left);
    EXPECT_EQ(MainWindowHandle(), GetWindow(secondary, GW_OWNER));
    EXPECT_TRUE(testing_support::PlayerVariables(secondary).empty());
    // The main movie received the start variables again.
    EXPECT_EQ(main, bridge_->MainPlayer());
    EXPECT_EQ(2 * before, MovieVariables().size());
}
