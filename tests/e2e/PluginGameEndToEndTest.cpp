// The whole program with the sample games library beside it: the movie (driven through the
// player's automation) launches a game, the game's table takes the movie's place in the main
// window and plays against a game server simulator, and the table's buttons, pressed with
// real mouse clicks on the display, reach the program.
#include "support/Wait.h"
#include "support/TestFiles.h"
#include "support/Display.h"
#include "support/GameSession.h"
#include "support/HostCommand.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/UpdateWindow.h"

#include "SamplePlugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <winsock2.h>
#include <windows.h>

using testing_support::AskPlayer;
using testing_support::ClickOn;
using testing_support::NearColour;
using testing_support::PlayerAnswer;
using testing_support::ProgramFolder;
using testing_support::ReadAll;
using testing_support::RunningProgram;
using testing_support::WaitPumping;

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

const int kTablePort = 18950;
const int kTableControlPort = 18951;
const COLORREF kSceneColour = RGB(0x20, 0x80, 0x40);
const char kScene[] = "PLAYER-SCENE 1\n"
                      "size 800 600\n"
                      "background #208040\n"
                      "variables 420 320 370 270 size=11\n"
                      "ready 'client'\n";
const char kGameClass[] = "SampleGamesTable";

// The colour of one point of the display, from a picture of the whole screen.
COLORREF ScreenColourAt(int x, int y) {
    return testing_support::Screenshot().At(x, y);
}

std::string Value(const Variables& variables, const std::string& name) {
    std::string value = "(none)";
    for (const auto& variable : variables) {
        if (variable.first == name)
            value = variable.second;
    }
    return value;
}

std::string ControlText(HWND table, int id) {
    char text[512] = {0};
    SendMessageTimeoutA(GetDlgItem(table, id), WM_GETTEXT, sizeof(text),
                        reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

// A game server simulator of these tests alone, for the whole suite.
void RunSimulator(const std::string& arguments) {
    testing_support::RunHostPython(std::string(LAUNCHER_SOURCE_DIR) + "/game-server/game_server.py",
                                   arguments, 30000);
}

std::string SimulatorFile(const char* name) {
    return std::string(LAUNCHER_BINARY_DIR) + "/plugin_e2e_" + name;
}

class PluginGameEndToEndTest : public ::testing::Test {
protected:
    // One simulator serves the whole suite; only the end of the suite stops it.
    static void SetUpTestSuite() {
        DeleteFileA(testing_support::WinePath(SimulatorFile("table.log")).c_str());
        RunSimulator("--daemon --pid-file " + SimulatorFile("table.pid") + " --log " +
                     SimulatorFile("table.log") + " --session-prefix table- --port " +
                     std::to_string(kTablePort) + " --control-port " +
                     std::to_string(kTableControlPort));
        WaitPumping([] { return !testing_support::OpenGameSession(kTablePort).empty(); }, 20000);
    }
    static void TearDownTestSuite() {
        RunSimulator("stop --pid-file " + SimulatorFile("table.pid"));
        WaitPumping([] { return testing_support::OpenGameSession(kTablePort).empty(); }, 20000);
    }

    void SetUp() override { SetEnvironmentVariableA("PLAYER_AUTOMATION", "1"); }

    void TearDown() override {
        program_.reset();
        SetEnvironmentVariableA("PLAYER_AUTOMATION", nullptr);
    }

    // A program folder with the scene in its pack and the libraries given beside it.
    void MakeFolder(const std::string& name, const std::vector<std::string>& libraries) {
        // A process of an earlier attempt that has not ended yet may still hold its folder.
        folder_.reset(new ProgramFolder(name + "_" + std::to_string(GetCurrentProcessId())));
        CreateDirectoryA(folder_->File("content").c_str(), nullptr);
        folder_->WriteFile("content\\pack.ini", "[run]\r\nscreen_0=main.scene\r\n");
        folder_->WriteFile("content\\main.scene", kScene);
        RunningProgram packer(folder_->Exe(), "pack=content /quiet");
        ASSERT_EQ(0, packer.WaitForExit(60000));
        folder_->WriteFile("setup.ini", "[log]\r\nlevel=15\r\n");
        folder_->WriteFile("launcher.ini", "[window]\r\nwindow=0\r\n");
        for (const std::string& library : libraries) {
            ASSERT_TRUE(CopyFileA(testing_support::BuildPath(library).c_str(),
                                  folder_->File(library.substr(library.rfind('\\') + 1)).c_str(),
                                  FALSE))
                << library;
        }
    }

    void Start() {
        program_.reset(new RunningProgram(folder_->Exe(), "/skipupdate"));
        ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program_->ProcessId()));
        mainWindow_ = program_->WaitForWindow("LAUNCHER", 30000);
        ASSERT_NE(nullptr, mainWindow_);
        WaitForMovie();
    }

    void WaitForMovie() {
        player_ = testing_support::FindPlayerWindow(program_->ProcessId(), 20000);
        ASSERT_NE(nullptr, player_);
        ASSERT_TRUE(
            WaitPumping([&] { return AskPlayer(player_, "movie").Value("loaded") == "1"; }, 20000));
    }

    ::testing::AssertionResult Command(const std::string& command) {
        const PlayerAnswer answer = AskPlayer(player_, "command " + command);
        if (answer.ok)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << command << ": accepted " << answer.accepted << ", arrived " << answer.arrived
               << ", " << answer.text << " (player " << IsWindow(player_) << ")";
    }

    std::string Log() const { return folder_->ReadFile("launcher.log"); }

    // The whole display is this test's: real clicks go to whatever lies under them.
    testing_support::RealInputTurn turn_;
    // What the user chose stays the user's: the program under test stores its choices there.
    testing_support::ClearedUserSettings userSettings_{"sound", "language", "ref"};
    std::unique_ptr<ProgramFolder> folder_;
    std::unique_ptr<RunningProgram> program_;
    HWND mainWindow_ = nullptr;
    HWND player_ = nullptr;
};

} // namespace

TEST_F(PluginGameEndToEndTest, ALaunchedGameTakesTheMoviesPlaceAndItsEndBringsTheMovieBack) {
    MakeFolder("plugin_game", {"SampleGames.dll"});
    Start();
    ASSERT_TRUE(WaitPumping(
        [&] { return Value(testing_support::PlayerVariables(player_), "READY") == "TRUE"; },
        10000));
    EXPECT_EQ("dice;roulette", Value(testing_support::PlayerVariables(player_), "EXT_GAMES"));
    RECT client = {};
    GetClientRect(mainWindow_, &client);
    POINT middle = {client.right / 4, client.bottom / 4};
    ClientToScreen(mainWindow_, &middle);
    EXPECT_TRUE(NearColour(ScreenColourAt(middle.x, middle.y), kSceneColour));

    // Three or five pairs start nothing; a game no plug-in provides is logged with the first
    // pair as the movie wrote it.
    const std::string port = std::to_string(kTablePort);
    ASSERT_TRUE(Command("launch game=dice&session=x&port=" + port));
    ASSERT_TRUE(Command("launch game=dice&session=x&port=" + port + "&ip=127.0.0.1&more=1"));
    ASSERT_TRUE(Command("launch session=x&game=poker&port=" + port + "&ip=127.0.0.1"));
    ASSERT_TRUE(WaitPumping(
        [&] { return Log().find("start 'session=x' fail.") != std::string::npos; }, 5000))
        << Log();
    EXPECT_NE(std::string::npos, Log().find("game 'poker' not found"));
    EXPECT_EQ(nullptr, FindWindowExA(mainWindow_, nullptr, kGameClass, nullptr));
    EXPECT_TRUE(IsWindow(player_));

    // The plug-ins start in Russian; the movie's language command reaches them.
    ASSERT_TRUE(Command("language en"));

    // Four pairs and a game of the library: the table replaces the movie.
    const std::string session = testing_support::OpenGameSession(kTablePort);
    ASSERT_FALSE(session.empty()) << "the simulator on " << kTablePort << " does not answer";
    ASSERT_TRUE(Command("launch game=dice&session=" + session + "&ip=127.0.0.1&port=" + port));
    HWND table = nullptr;
    ASSERT_TRUE(WaitPumping(
        [&] {
            return (table = FindWindowExA(mainWindow_, nullptr, kGameClass, nullptr)) != nullptr;
        },
        10000));
    ASSERT_TRUE(WaitPumping([&] { return !IsWindow(player_); }, 10000));
    EXPECT_TRUE(GetWindowLongA(table, GWL_STYLE) & WS_CHILD);
    RECT tableClient = {};
    GetClientRect(table, &tableClient);
    EXPECT_EQ(client.right, tableClient.right);
    EXPECT_EQ(client.bottom, tableClient.bottom);
    ASSERT_TRUE(WaitPumping(
        [&] { return ControlText(table, SAMPLE_GAME_STATUS).find("At the table") == 0; }, 15000))
        << ControlText(table, SAMPLE_GAME_STATUS);
    EXPECT_EQ("dice", ControlText(table, SAMPLE_GAME_TITLE));
    EXPECT_NE(std::string::npos,
              ReadAll(testing_support::WinePath(SimulatorFile("table.log")))
                  .find("session=" + session + " recv <client command=\"connect\" session=\"" +
                        session + "\"/>"));
    const COLORREF underTheTable = ScreenColourAt(middle.x, middle.y);
    ASSERT_NE(CLR_INVALID, underTheTable) << "no picture of the screen";
    EXPECT_FALSE(NearColour(underTheTable, kSceneColour))
        << "the movie still shows where the table should be";
    // The program keeps running without its movie.
    EXPECT_TRUE(program_->IsRunning());

    // Leaving the table brings the movie back with the session.
    ClickOn(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON));
    ASSERT_TRUE(WaitPumping([&] { return !IsWindow(table); }, 10000));
    WaitForMovie();
    EXPECT_EQ(session, Value(testing_support::PlayerVariables(player_), "TSESSION"));
    EXPECT_EQ(GetParent(player_), mainWindow_);

    // The keyboard is the movie's again: Ctrl+Q ends the program, with the key's code.
    testing_support::PressKeys("ctrl+q");
    EXPECT_EQ('Q', program_->WaitForExit(20000));
}

// Activation changed by real clicks and the table's sound button reach the game, and the
// program still ends on "quit" afterwards.
TEST_F(PluginGameEndToEndTest, ActivationAndSoundReachTheGameAndTheProgramStillEnds) {
    MakeFolder("plugin_game_activation", {"SampleGames.dll"});
    Start();
    ASSERT_TRUE(Command("language en"));
    const std::string session = testing_support::OpenGameSession(kTablePort);
    ASSERT_TRUE(Command("launch game=dice&session=" + session +
                        "&ip=127.0.0.1&port=" + std::to_string(kTablePort)));
    HWND table = nullptr;
    ASSERT_TRUE(WaitPumping(
        [&] {
            return (table = FindWindowExA(mainWindow_, nullptr, kGameClass, nullptr)) != nullptr;
        },
        10000));
    ASSERT_TRUE(WaitPumping(
        [&] { return ControlText(table, SAMPLE_GAME_STATUS).find("At the table") == 0; }, 15000));

    // Activation: another window of the display takes the click, then the table does.
    HWND other = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "elsewhere", WS_POPUP | WS_VISIBLE, 0, 0,
                                 120, 60, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    ClickOn(other);
    EXPECT_TRUE(WaitPumping(
        [&] { return ControlText(table, SAMPLE_GAME_ACTIVITY) == "Table inactive"; }, 10000))
        << ControlText(table, SAMPLE_GAME_ACTIVITY);
    DestroyWindow(other);
    ClickOn(GetDlgItem(table, SAMPLE_GAME_ROUND));
    EXPECT_TRUE(WaitPumping(
        [&] { return ControlText(table, SAMPLE_GAME_ACTIVITY) == "Table active"; }, 10000))
        << ControlText(table, SAMPLE_GAME_ACTIVITY);

    // The table's sound button reaches the user's settings through the main window.
    ASSERT_EQ("(none)", testing_support::UserSetting("sound"));
    ClickOn(GetDlgItem(table, SAMPLE_GAME_SOUND_BUTTON));
    ASSERT_TRUE(
        WaitPumping([&] { return testing_support::UserSetting("sound") != "(none)"; }, 10000));
    // What the table now shows is what the program stored.
    const std::string stored = testing_support::UserSetting("sound");
    EXPECT_EQ("Sound: " + stored, ControlText(table, SAMPLE_GAME_SOUND_STATE));

    ClickOn(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON));
    ASSERT_TRUE(WaitPumping([&] { return !IsWindow(table); }, 10000));
    WaitForMovie();
    ASSERT_TRUE(Command("quit"));
    EXPECT_EQ(0, program_->WaitForExit(20000));
}

// Libraries come only from the program's own folder, and only those with the plug-in
// interface take part.
TEST_F(PluginGameEndToEndTest, OnlyPlugInsBesideTheProgramAreLoaded) {
    MakeFolder("plugin_folder", {"SampleGames.dll", "plugin-fixtures\\FixtureNoInterface.dll"});
    ProgramFolder elsewhere("plugin_current_folder_" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CopyFileA(testing_support::BuildPath("plugin-fixtures\\FixtureFull.dll").c_str(),
                          elsewhere.File("FixtureFull.dll").c_str(), FALSE));
    char saved[MAX_PATH] = {0};
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(elsewhere.Path().c_str());
    program_.reset(new RunningProgram(folder_->Exe(), "/skipupdate"));
    SetCurrentDirectoryA(saved);
    ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program_->ProcessId()));
    mainWindow_ = program_->WaitForWindow("LAUNCHER", 30000);
    ASSERT_NE(nullptr, mainWindow_);
    WaitForMovie();

    EXPECT_EQ("dice;roulette", Value(testing_support::PlayerVariables(player_), "EXT_GAMES"));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find(folder_->File("SampleGames.dll") + " : loaded")) << log;
    EXPECT_EQ(std::string::npos, log.find("FixtureFull")) << log;
    EXPECT_EQ(std::string::npos, log.find("FixtureNoInterface.dll : loaded")) << log;
    ASSERT_TRUE(Command("quit"));
    EXPECT_EQ(0, program_->WaitForExit(20000));
}
