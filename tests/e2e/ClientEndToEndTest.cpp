// Runs the real program under Wine on the test display with a pack that holds a scene, and
// looks at it the way a user and the movie do: the main window on the screen (pictures of
// the display checked pixel by pixel), real key presses, and, through the player's
// automation, what the movie received and what it asks of the program.
#include "support/Wait.h"
#include "support/TestFiles.h"
#include "support/Display.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/UpdateWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

using testing_support::AskPlayer;
using testing_support::DescribeColour;
using testing_support::Md5Hex;
using testing_support::NearColour;
using testing_support::Picture;
using testing_support::PlayerAnswer;
using testing_support::PressKeys;
using testing_support::ProgramFolder;
using testing_support::RunningProgram;
using testing_support::Screenshot;
using testing_support::SolidBmp;
using testing_support::WaitFor;

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

const COLORREF kBackground = RGB(0x20, 0x40, 0x80);
const COLORREF kPictureColour = RGB(0xE0, 0x10, 0x10);
const int kSceneWidth = 800;
const int kSceneHeight = 600;
// The picture's square in scene units.
const int kPictureLeft = 100;
const int kPictureTop = 100;
const int kPictureSize = 100;

const char kScene[] = "PLAYER-SCENE 1\n"
                      "size 800 600\n"
                      "background #204080\n"
                      "picture 100 100 'pics/red.bmp' width=100 height=100\n"
                      "file 'data/blob.bin'\n"
                      "variables 420 320 370 270 size=11\n"
                      "ready 'client'\n";

// Where the player draws the scene inside a client area: scaled to fit, keeping its
// proportions, centred.
POINT ScenePoint(const RECT& client, int sceneX, int sceneY) {
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const double scale = std::min(width / double(kSceneWidth), height / double(kSceneHeight));
    const double left = client.left + (width - kSceneWidth * scale) / 2;
    const double top = client.top + (height - kSceneHeight * scale) / 2;
    return POINT{static_cast<LONG>(left + sceneX * scale), static_cast<LONG>(top + sceneY * scale)};
}

// The machine identifier the program gives the movie: Windows keeps one per installation.
std::string MachineGuid() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return std::string();
    char value[128] = {0};
    DWORD size = sizeof(value);
    RegQueryValueExA(key, "MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return value;
}

int Count(const Variables& variables, const std::string& name) {
    int count = 0;
    for (const auto& variable : variables)
        count += variable.first == name ? 1 : 0;
    return count;
}

struct ProcessWindow {
    DWORD processId;
    DWORD excluded;
    HWND found;
};

BOOL CALLBACK MatchMainWindowOfAnotherCopy(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<ProcessWindow*>(parameter);
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->excluded)
        return TRUE;
    // The new copy's start-up window comes first: it is passed as its user would.
    if (lstrcmpA(className, "ProgressForm") == 0 && IsWindowVisible(window))
        testing_support::PressStart(window);
    if (lstrcmpA(className, "LAUNCHER") == 0) {
        search->found = window;
        search->processId = owner;
        return FALSE;
    }
    return TRUE;
}

class ClientEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableA("PLAYER_AUTOMATION", "1");
        blob_.clear();
        for (int i = 0; i < 300000; ++i)
            blob_ += static_cast<char>((i * 131) ^ (i >> 7));
    }

    void TearDown() override {
        program_.reset();
        SetEnvironmentVariableA("PLAYER_AUTOMATION", nullptr);
    }

    // A program folder with a pack built by the program's own pack tool from the content,
    // and the settings given (besides full logging and a full-screen start).
    void MakeFolder(const std::string& name, const std::string& settings = std::string()) {
        folder_.reset(new ProgramFolder(name));
        const std::string content = folder_->File("content");
        for (const char* sub : {"", "\\pics", "\\data"})
            CreateDirectoryA((content + sub).c_str(), nullptr);
        folder_->WriteFile("content\\pack.ini", "[run]\r\nscreen_0=main.scene\r\n");
        folder_->WriteFile("content\\main.scene", kScene);
        folder_->WriteFile("content\\pics\\red.bmp", SolidBmp(16, 16, kPictureColour));
        folder_->WriteFile("content\\data\\blob.bin", blob_);
        folder_->WriteFile("content\\version.ini", "host=test\r\nrevision=7\r\n");
        folder_->WriteFile("content\\partner_info.dat", "from partner");
        RunningProgram packer(folder_->Exe(), "pack=content /quiet");
        ASSERT_EQ(0, packer.WaitForExit(60000));
        ASSERT_TRUE(folder_->Exists("launcher.dat"));
        folder_->WriteFile("setup.ini", "[log]\r\nlevel=15\r\n" + settings);
        // Start is lit at once on the start-up window, and pressed as the program starts.
        folder_->WriteFile("launcher.ini",
                           "[window]\r\nwindow=0\r\n[switches]\r\nskipupdate=on\r\n");
    }

    // Starts the program and waits until its movie is in and has asked for its files.
    void Start(const std::string& arguments = std::string()) {
        program_.reset(new RunningProgram(folder_->Exe(), arguments));
        ASSERT_TRUE(testing_support::PressStartOnUpdateWindow(program_->ProcessId(), 30000));
        mainWindow_ = program_->WaitForWindow("LAUNCHER", 30000);
        ASSERT_NE(nullptr, mainWindow_);
        player_ = testing_support::FindPlayerWindow(program_->ProcessId(), 20000);
        ASSERT_NE(nullptr, player_);
        ASSERT_TRUE(
            WaitFor([&] { return AskPlayer(player_, "movie").Value("loaded") == "1"; }, 20000));
    }

    Variables MovieVariables() { return testing_support::PlayerVariables(player_); }

    PlayerAnswer Command(const std::string& command) {
        return AskPlayer(player_, "command " + command);
    }

    // Keys as a user presses them over the main window: without a window manager the
    // keyboard follows the pointer, which the last step may have left beside the window.
    void PressKeysOverMainWindow(const std::string& keys) {
        RECT frame = {};
        GetWindowRect(mainWindow_, &frame);
        testing_support::MoveMouse((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
        PressKeys(keys);
    }

    // The screen shows the scene over the client area: the picture where the scene puts it
    // and the background beside it.
    void ExpectSceneOnScreen(const RECT& client) {
        // Let the player paint what the last change asked for.
        Sleep(500);
        const Picture shot = Screenshot();
        ASSERT_GT(shot.width, 0) << "no picture of the screen";
        const int half = kPictureSize / 2;
        const POINT picture = ScenePoint(client, kPictureLeft + half, kPictureTop + half);
        const POINT beside =
            ScenePoint(client, kPictureLeft + kPictureSize + 60, kPictureTop + half);
        const POINT corner = ScenePoint(client, 20, kSceneHeight - 20);
        EXPECT_TRUE(NearColour(shot.At(picture.x, picture.y), kPictureColour))
            << DescribeColour(shot.At(picture.x, picture.y)) << " at " << picture.x << ","
            << picture.y;
        EXPECT_TRUE(NearColour(shot.At(beside.x, beside.y), kBackground))
            << DescribeColour(shot.At(beside.x, beside.y)) << " at " << beside.x << "," << beside.y;
        EXPECT_TRUE(NearColour(shot.At(corner.x, corner.y), kBackground))
            << DescribeColour(shot.At(corner.x, corner.y)) << " at " << corner.x << "," << corner.y;
        lastShotOutside_ = shot.At(4, 4);
    }

    // The whole display is this test's: real key presses go to whatever has the focus.
    testing_support::RealInputTurn turn_;
    // What the user chose stays the user's: the program under test stores its choices there.
    testing_support::ClearedUserSettings userSettings_{"sound", "language", "ref"};
    std::string blob_;
    std::unique_ptr<ProgramFolder> folder_;
    std::unique_ptr<RunningProgram> program_;
    HWND mainWindow_ = nullptr;
    HWND player_ = nullptr;
    COLORREF lastShotOutside_ = CLR_INVALID;
};

} // namespace

TEST_F(ClientEndToEndTest, TheMainWindowShowsTheSceneAndFollowsCtrlWAndCtrlQ) {
    MakeFolder("client_screen", "[window]\r\nwidth=640\r\nheight=480\r\n");
    Start();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);

    RECT frame = {};
    GetWindowRect(mainWindow_, &frame);
    EXPECT_EQ(0, frame.left);
    EXPECT_EQ(0, frame.top);
    EXPECT_EQ(screenWidth, frame.right);
    EXPECT_EQ(screenHeight, frame.bottom);
    char title[128] = {0};
    GetWindowTextA(mainWindow_, title, sizeof(title));
    EXPECT_STREQ("Kestrelon Casino", title);
    EXPECT_EQ(mainWindow_, GetParent(player_));
    ExpectSceneOnScreen(testing_support::ClientOnScreen(mainWindow_));

    // Ctrl+W: a centred window of the configured size, the scene scaled into it.
    // The program changes the style first and then the place: the test waits for both.
    PressKeysOverMainWindow("ctrl+w");
    ASSERT_TRUE(WaitFor(
        [&] {
            GetWindowRect(mainWindow_, &frame);
            return (GetWindowLongA(mainWindow_, GWL_STYLE) & WS_CAPTION) != 0 &&
                   frame.right - frame.left != screenWidth;
        },
        10000));
    EXPECT_EQ((screenWidth - 640) / 2, frame.left);
    EXPECT_EQ((screenHeight - 480) / 2, frame.top);
    EXPECT_EQ(640, frame.right - frame.left);
    EXPECT_EQ(480, frame.bottom - frame.top);
    const RECT windowed = testing_support::ClientOnScreen(mainWindow_);
    ExpectSceneOnScreen(windowed);
    EXPECT_FALSE(NearColour(lastShotOutside_, kBackground))
        << "the screen's corner shows the scene";

    // Ctrl+W again: full screen.
    PressKeysOverMainWindow("ctrl+w");
    ASSERT_TRUE(WaitFor(
        [&] {
            GetWindowRect(mainWindow_, &frame);
            return (GetWindowLongA(mainWindow_, GWL_STYLE) & WS_CAPTION) == 0 &&
                   frame.right - frame.left == screenWidth;
        },
        10000));
    EXPECT_EQ(screenWidth, frame.right - frame.left);
    ExpectSceneOnScreen(testing_support::ClientOnScreen(mainWindow_));
    EXPECT_TRUE(NearColour(lastShotOutside_, kBackground)) << DescribeColour(lastShotOutside_);

    // Ctrl+Q ends the program at once; the exit code is the key's code.
    PressKeysOverMainWindow("ctrl+q");
    EXPECT_EQ(0x51, program_->WaitForExit(20000));
}

TEST_F(ClientEndToEndTest, TheMovieReceivesItsStartVariablesThenReady) {
    testing_support::SetUserSetting("language", "russian");
    testing_support::SetUserSetting("sound", "on");
    MakeFolder("client_variables", "[flash]\r\nvars=dictionary=list one.lst;mode=demo\r\n");
    Start();
    ASSERT_TRUE(WaitFor([&] { return Count(MovieVariables(), "READY") == 1; }, 10000));
    const std::string guid = MachineGuid();
    ASSERT_FALSE(guid.empty());
    const std::string list = "GUID=" + guid +
                             "\nLANG=RU\nSOUND=1\nTVERSION_CURRENT=7\ndictionary=list%20one.lst"
                             "\nmode=demo\nQUERY=from%20partner";
    // No plug-in library lies beside this program, so there is no EXT_GAMES, and no game has
    // left a TSESSION behind.
    EXPECT_EQ((Variables{{"GUID", guid},
                         {"LANG", "RU"},
                         {"SOUND", "1"},
                         {"TVERSION_CURRENT", "7"},
                         {"dictionary", "list one.lst"},
                         {"mode", "demo"},
                         {"QUERY", "from partner"},
                         {"_LAUNCHER_", list},
                         {"READY", "TRUE"},
                         {"_LAUNCHER_", list + "\nREADY=TRUE"}}),
              MovieVariables());
    ASSERT_TRUE(Command("quit").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));
    const std::string log = folder_->ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("[fpc] command:ready?client")) << log;
}

TEST_F(ClientEndToEndTest, FilesReachTheMovieByteForByteFromThePack) {
    MakeFolder("client_files");
    Start();
    const std::vector<testing_support::PlayerFile> files = testing_support::PlayerFiles(player_);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("pics/red.bmp", files[0].path);
    EXPECT_EQ(Md5Hex(SolidBmp(16, 16, kPictureColour)), files[0].md5);
    EXPECT_EQ("data/blob.bin", files[1].path);
    EXPECT_EQ(blob_.size(), files[1].size);
    EXPECT_EQ(Md5Hex(blob_), files[1].md5);

    const PlayerAnswer missing = AskPlayer(player_, "file data/none.bin");
    ASSERT_TRUE(missing.ok) << missing.text;
    EXPECT_EQ("0", missing.Value("size"));
    ASSERT_TRUE(Command("QUIT").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));
}

TEST_F(ClientEndToEndTest, MinimizeAndMaximizeChangeTheWindow) {
    MakeFolder("client_window", "[window]\r\nwidth=600\r\nheight=400\r\n");
    Start();
    ASSERT_TRUE(Command("maximize").ok);
    RECT frame = {};
    GetWindowRect(mainWindow_, &frame);
    EXPECT_EQ(600, frame.right - frame.left);
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - 600) / 2, frame.left);
    EXPECT_TRUE(GetWindowLongA(mainWindow_, GWL_STYLE) & WS_CAPTION);
    ASSERT_TRUE(Command("minimize").ok);
    EXPECT_TRUE(WaitFor([&] { return IsIconic(mainWindow_) != FALSE; }, 10000));
    ASSERT_TRUE(Command("quit").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));
}

TEST_F(ClientEndToEndTest, SoundAndLanguageAreStoredForTheUser) {
    MakeFolder("client_settings");
    Start();
    ASSERT_TRUE(Command("sound 0").ok);
    EXPECT_EQ("off", testing_support::UserSetting("sound"));
    ASSERT_TRUE(Command("sound false").ok);
    EXPECT_EQ("on", testing_support::UserSetting("sound"));
    ASSERT_TRUE(Command("language en").ok);
    EXPECT_EQ("english", testing_support::UserSetting("language"));
    ASSERT_TRUE(Command("language RU").ok);
    EXPECT_EQ("english", testing_support::UserSetting("language"));
    ASSERT_TRUE(Command("quit").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));

    // The next start reads them back.
    Start();
    const Variables variables = MovieVariables();
    EXPECT_EQ(1, Count(variables, "LANG"));
    EXPECT_NE(variables.end(), std::find(variables.begin(), variables.end(),
                                         std::make_pair(std::string("LANG"), std::string("EN"))));
    EXPECT_NE(variables.end(), std::find(variables.begin(), variables.end(),
                                         std::make_pair(std::string("SOUND"), std::string("1"))));
    ASSERT_TRUE(Command("quit").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));
}

// The new copy starts while the old one still holds the single-instance mutex, waits for it
// and then runs on its own.
TEST_F(ClientEndToEndTest, RestartStartsANewCopyThatWaitsForTheOldOne) {
    MakeFolder("client_restart");
    Start();
    const DWORD firstId = program_->ProcessId();
    ASSERT_TRUE(Command("restart").ok);
    EXPECT_EQ(0, program_->WaitForExit(20000));

    ProcessWindow search = {0, firstId, nullptr};
    ASSERT_TRUE(WaitFor(
        [&] {
            search.found = nullptr;
            EnumWindows(MatchMainWindowOfAnotherCopy, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        30000));
    HANDLE second =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, search.processId);
    ASSERT_NE(nullptr, second);
    HWND secondPlayer = testing_support::FindPlayerWindow(search.processId, 20000);
    ASSERT_NE(nullptr, secondPlayer);
    ASSERT_TRUE(
        WaitFor([&] { return AskPlayer(secondPlayer, "movie").Value("loaded") == "1"; }, 20000));
    ASSERT_TRUE(AskPlayer(secondPlayer, "command quit").ok);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 20000));
    DWORD code = 99;
    GetExitCodeProcess(second, &code);
    CloseHandle(second);
    EXPECT_EQ(0u, code);

    const std::string log = folder_->ReadFile("launcher.log");
    EXPECT_NE(std::string::npos, log.find("launcher.exe\" /autoupdate")) << log;
    EXPECT_EQ(std::string::npos, log.find("one copy is already run.")) << log;
    EXPECT_EQ(2u, [&] {
        size_t count = 0;
        for (size_t at = log.find("run main.scene"); at != std::string::npos;
             at = log.find("run main.scene", at + 1))
            ++count;
        return count;
    }());
}

// The player module comes out of the program's own resource into a file of the temporary
// folder; where that cannot be written, the program cannot show anything and says so.
TEST_F(ClientEndToEndTest, APlayerThatCannotLoadEndsTheProgramWithMinusOne) {
    MakeFolder("client_no_player");
    folder_->WriteFile("not_a_folder", "x");
    char savedTemp[MAX_PATH] = {0};
    GetEnvironmentVariableA("TMP", savedTemp, MAX_PATH);
    SetEnvironmentVariableA("TMP", folder_->File("not_a_folder").c_str());
    SetEnvironmentVariableA("TEMP", folder_->File("not_a_folder").c_str());
    RunningProgram program(folder_->Exe(), "");
    EXPECT_TRUE(testing_support::PressStartOnUpdateWindow(program.ProcessId(), 30000));
    const int code = program.WaitForExit(30000);
    SetEnvironmentVariableA("TMP", savedTemp);
    SetEnvironmentVariableA("TEMP", savedTemp);
    EXPECT_EQ(-1, code);
    EXPECT_NE(std::string::npos,
              folder_->ReadFile("launcher.log").find("Player initialization fail."));
}
