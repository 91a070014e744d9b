// Runs the real program under Wine with a logging endpoint, a game server simulator behind a
// gateway and a pack holding a scene: a user reports through the button over the movie, the
// movie's "error" command and a watched keyword report on their own, a login's password
// stays out of what is reported, and the movie's settings file arrives patched.
#include "support/Wait.h"
#include "support/TestFiles.h"
#include "support/BmpImage.h"
#include "support/Display.h"
#include "support/HostCommand.h"
#include "support/LoggingEndpoint.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"

#include "SamplePlugin.h"
#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>
#include <windows.h>

using testing_support::AskPlayer;
using testing_support::BmpImage;
using testing_support::LoggingEndpoint;
using testing_support::Md5Hex;
using testing_support::ProgramFolder;
using testing_support::RunningProgram;
using testing_support::SolidBmp;
using testing_support::StoredReport;
using testing_support::WaitFor;

namespace {

const int kEndpointPort = 18950;
const int kEndpointControlPort = 18951;
const int kGamePort = 18952;
const int kGameControlPort = 18953;
const int kGatewayPort = 18954;

const COLORREF kBackground = RGB(0x20, 0x40, 0x80);
const COLORREF kPictureColour = RGB(0xE0, 0x10, 0x10);
const char kScene[] = "PLAYER-SCENE 1\n"
                      "size 800 600\n"
                      "background #204080\n"
                      "picture 100 100 'pics/red.bmp' width=100 height=100\n"
                      "ready 'client'\n";
const char kLoaderIni[] = "<?xml version=\"1.0\"?>\r\n"
                          "<data>\r\n"
                          "  <setup>\r\n"
                          "    <CONST_HOST val=\"0.0.0.0\"/>\r\n"
                          "  </setup>\r\n"
                          "</data>\r\n";
const char kPassword[] = "Secret-Pw-7";

struct ProcessWindowSearch {
    DWORD processId;
    const char* className;
    HWND found;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<ProcessWindowSearch*>(parameter);
    char className[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && lstrcmpA(className, search->className) == 0 &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of the process with that class, or null.
HWND ProcessWindow(DWORD processId, const char* className) {
    ProcessWindowSearch search = {processId, className, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool HasBounds(HWND window, int x, int y, int width, int height) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect.left == x && rect.top == y && rect.right - rect.left == width &&
           rect.bottom - rect.top == height;
}

// Where the player draws a point of the 800 x 600 scene in a client area of that size: scaled
// to fit, keeping its proportions, centred.
POINT ScenePoint(int width, int height, int sceneX, int sceneY) {
    const double scale = std::min(width / 800.0, height / 600.0);
    const double left = (width - 800 * scale) / 2;
    const double top = (height - 600 * scale) / 2;
    return POINT{static_cast<LONG>(left + sceneX * scale), static_cast<LONG>(top + sceneY * scale)};
}

// The user starts the client from the start-up update window: a press and a release over its
// Start button, posted to the window so that no other test's mouse is disturbed.
bool PassUpdateWindow(DWORD processId) {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = ProcessWindow(processId, "ProgressForm")) != nullptr; },
                 30000))
        return false;
    const LPARAM start = MAKELPARAM(403 + 64, 242 + 21);
    PostMessageA(window, WM_MOUSEMOVE, 0, start);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, start);
    PostMessageA(window, WM_LBUTTONUP, 0, start);
    return true;
}

class ErrorReportEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableA("PLAYER_AUTOMATION", "1");
        endpoint_.reset(new LoggingEndpoint(kEndpointPort, kEndpointControlPort));
        ASSERT_TRUE(endpoint_->Ready());
    }

    void TearDown() override {
        program_.reset();
        endpoint_.reset();
        if (gameStarted_)
            testing_support::SendControlLine(kGameControlPort, "quit");
        SetEnvironmentVariableA("PLAYER_AUTOMATION", nullptr);
    }

    // A program folder whose pack holds the scene, a picture, the movie's loader.ini and the
    // patches of `packIni`; the settings beside the program report to the endpoint.
    void MakeFolder(const std::string& name, const std::string& packIni,
                    const std::string& settings = std::string(),
                    const std::string& email = std::string(), const std::string& scene = kScene) {
        folder_.reset(new ProgramFolder(name));
        const std::string content = folder_->File("content");
        for (const char* sub : {"", "\\pics"})
            CreateDirectoryA((content + sub).c_str(), nullptr);
        folder_->WriteFile("content\\pack.ini", "[run]\r\nscreen_0=main.scene\r\n" + packIni);
        folder_->WriteFile("content\\main.scene", scene);
        folder_->WriteFile("content\\pics\\red.bmp", SolidBmp(16, 16, kPictureColour));
        folder_->WriteFile("content\\loader.ini", kLoaderIni);
        folder_->WriteFile("content\\other.xml", kLoaderIni);
        folder_->WriteFile("content\\version.ini", "host=test\r\nrevision=7\r\n");
        RunningProgram packer(folder_->Exe(), "pack=content /quiet");
        ASSERT_EQ(0, packer.WaitForExit(60000));
        folder_->WriteFile("setup.ini",
                           "[log]\r\nlevel=15\r\n[logger.cgi]\r\nurl=" + endpoint_->Url() +
                               "\r\nemail=" + email + "\r\n" + settings);
        // The update window lets the user start at once, without asking a server.
        folder_->WriteFile("launcher.ini",
                           "[window]\r\nwindow=0\r\n[switches]\r\nskipupdate=on\r\n");
    }

    void StartGameServer() {
        const std::string log = std::string(LAUNCHER_BINARY_DIR) + "/report-endpoints/game-" +
                                std::to_string(GetCurrentProcessId());
        testing_support::RunHostPython(std::string(LAUNCHER_SOURCE_DIR) +
                                           "/game-server/game_server.py",
                                       "--port " + std::to_string(kGamePort) + " --control-port " +
                                           std::to_string(kGameControlPort) + " --log " + log +
                                           ".log --daemon --pid-file " + log + ".pid",
                                       20000);
        gameStarted_ = WaitFor(
            [] { return testing_support::SendControlLine(kGameControlPort, "ping") == "ok"; },
            15000);
    }

    void Start(const std::string& arguments = std::string()) {
        program_.reset(new RunningProgram(folder_->Exe(), arguments));
        ASSERT_TRUE(PassUpdateWindow(program_->ProcessId()));
        mainWindow_ = program_->WaitForWindow("LAUNCHER", 30000);
        ASSERT_NE(nullptr, mainWindow_);
        // The error report is made just before the main window: its five seconds have begun.
        startedAt_ = GetTickCount();
        player_ = testing_support::FindPlayerWindow(program_->ProcessId(), 20000);
        ASSERT_NE(nullptr, player_);
        ASSERT_TRUE(
            WaitFor([&] { return AskPlayer(player_, "movie").Value("loaded") == "1"; }, 20000));
    }

    // The program drops reports in its first five seconds.
    void WaitPastTheStart() {
        const DWORD elapsed = GetTickCount() - startedAt_;
        if (elapsed < 6000)
            Sleep(6000 - elapsed);
    }

    // The value of a variable the movie received last.
    std::string MovieVariable(const std::string& name) {
        std::string value;
        for (const auto& variable : testing_support::PlayerVariables(player_)) {
            if (variable.first == name)
                value = variable.second;
        }
        return value;
    }

    void ExpectSceneIn(const std::string& screenshot) {
        const BmpImage picture(screenshot);
        ASSERT_TRUE(picture.Valid());
        RECT client = {};
        GetClientRect(player_, &client);
        EXPECT_EQ(picture.Width(), client.right);
        EXPECT_EQ(picture.Height(), client.bottom);
        const POINT red = ScenePoint(client.right, client.bottom, 150, 150);
        const POINT beside = ScenePoint(client.right, client.bottom, 400, 150);
        const POINT corner = ScenePoint(client.right, client.bottom, 20, 580);
        EXPECT_TRUE(testing_support::NearColour(picture.At(red.x, red.y), kPictureColour))
            << testing_support::DescribeColour(picture.At(red.x, red.y));
        EXPECT_TRUE(testing_support::NearColour(picture.At(beside.x, beside.y), kBackground))
            << testing_support::DescribeColour(picture.At(beside.x, beside.y));
        EXPECT_TRUE(testing_support::NearColour(picture.At(corner.x, corner.y), kBackground))
            << testing_support::DescribeColour(picture.At(corner.x, corner.y));
    }

    std::unique_ptr<LoggingEndpoint> endpoint_;
    std::unique_ptr<ProgramFolder> folder_;
    std::unique_ptr<RunningProgram> program_;
    HWND mainWindow_ = nullptr;
    HWND player_ = nullptr;
    DWORD startedAt_ = 0;
    bool gameStarted_ = false;
};

} // namespace

// The user presses "Error inform" over the movie, types what happened, adds the screenshot
// and sends: the endpoint has the report with its header, the text, the log and the scene.
TEST_F(ErrorReportEndToEndTest, UserReportsThroughTheButtonOverTheMovie) {
    testing_support::RealInputTurn turn;
    MakeFolder("report_button", "", "[error_report.flash]\r\nenabled=1\r\n");
    Start();
    const std::string guid = MovieVariable("GUID");
    ASSERT_FALSE(guid.empty());
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (dialog = ProcessWindow(program_->ProcessId(), "ErrorReportDialog2")) != nullptr;
        },
        10000));
    // Against the full-screen main window: right edge - 160, top + 34.
    RECT frame = {};
    GetWindowRect(mainWindow_, &frame);
    const int x = frame.right - 160;
    const int y = frame.top + 34;
    ASSERT_TRUE(WaitFor([&] { return HasBounds(dialog, x, y, 136, 26); }, 5000));
    WaitPastTheStart();

    testing_support::Click(x + 68, y + 13);
    const int left = x + 136 - 352;
    ASSERT_TRUE(WaitFor([&] { return HasBounds(dialog, left, y, 352, 180); }, 5000));
    testing_support::Click(left + 100, y + 80);
    Sleep(200);
    testing_support::TypeText("The wheel stopped");
    testing_support::Click(left + 291 + 30, y + 13);
    Sleep(1000);
    testing_support::Click(left + 68, y + 13);

    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] { return (box = ProcessWindow(program_->ProcessId(), "#32770")) != nullptr; }, 20000));
    EXPECT_EQ(testing_support::MessageBoxText(box), "Report has been send successfully.");
    testing_support::ClickButton(box, IDOK);
    EXPECT_TRUE(WaitFor([&] { return HasBounds(dialog, x, y, 136, 26); }, 10000));

    ASSERT_TRUE(endpoint_->WaitForReports(1, 5000));
    const std::vector<StoredReport> reports = endpoint_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    const StoredReport& stored = reports[0];
    EXPECT_NE(stored.text.find("The wheel stopped"), std::string::npos) << stored.text;
    EXPECT_NE(stored.header.find("revision=7\r\n"), std::string::npos) << stored.header;
    EXPECT_NE(stored.header.find("terminal_guid=" + guid + "\r\n"), std::string::npos)
        << stored.header;
    EXPECT_NE(stored.log.find("> OnLoadExternalResource : pics/red.bmp"), std::string::npos);
    EXPECT_EQ(
        endpoint_->CountRequests({"\"POST\"", "\"kind\": \"screenshot\"", "\"paired\": true"}), 1);
    ExpectSceneIn(stored.screenshot);

    // The button's thread ends with the program: the movie's quit ends it normally.
    AskPlayer(player_, "command quit", 2000);
    EXPECT_EQ(program_->WaitForExit(20000), 0);
}

// The movie's "error" command reports at once, quietly, with a picture of the screen; an error
// in the program's first seconds, and a second one right after a report, are dropped.
TEST_F(ErrorReportEndToEndTest, MovieErrorCommandSendsOneReport) {
    MakeFolder("report_command", "");
    Start();
    // Right after the start the program drops reports (when this machine is quick enough to
    // ask well within the first seconds).
    const bool askedEarly = GetTickCount() - startedAt_ < 2500;
    if (askedEarly) {
        ASSERT_TRUE(AskPlayer(player_, "command error too early").ok);
    }
    WaitPastTheStart();
    ASSERT_TRUE(AskPlayer(player_, "command error table 5 lost its bets").ok);
    ASSERT_TRUE(AskPlayer(player_, "command error table 6 as well").ok);
    ASSERT_TRUE(endpoint_->WaitForReports(1, 20000));
    Sleep(1500);
    const std::vector<StoredReport> reports = endpoint_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("flash raise error: table 5 lost its bets"), std::string::npos)
        << reports[0].text;
    if (askedEarly) {
        const size_t early = reports[0].log.find("flash raise error: too early (quiet)");
        ASSERT_NE(early, std::string::npos);
        EXPECT_NE(reports[0].log.find("[report] dropped", early), std::string::npos);
        EXPECT_EQ(reports[0].text.find("too early"), std::string::npos);
    }
    ExpectSceneIn(reports[0].screenshot);
    EXPECT_EQ(ProcessWindow(program_->ProcessId(), "#32770"), nullptr);
}

// A game takes the movie's place for a while; a report after it pictures the movie that came
// back, not the one that went.
TEST_F(ErrorReportEndToEndTest, AReportAfterAGamePicturesTheNewMovie) {
    testing_support::RealInputTurn turn;
    MakeFolder("report_after_game", "");
    ASSERT_TRUE(CopyFileA(testing_support::BuildPath("SampleGames.dll").c_str(),
                          folder_->File("SampleGames.dll").c_str(), FALSE));
    Start();
    WaitPastTheStart();
    // Nothing listens on the table's port: the table opens all the same and says so.
    ASSERT_TRUE(
        AskPlayer(player_, "command launch game=dice&session=s&ip=127.0.0.1&port=18829").ok);
    HWND table = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (table = FindWindowExA(mainWindow_, nullptr, "SampleGamesTable", nullptr)) !=
                   nullptr;
        },
        10000));
    const HWND firstPlayer = player_;
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(firstPlayer); }, 10000));
    testing_support::ClickOn(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(table); }, 10000));
    player_ = testing_support::FindPlayerWindow(program_->ProcessId(), 20000);
    ASSERT_NE(nullptr, player_);
    ASSERT_TRUE(WaitFor([&] { return AskPlayer(player_, "movie").Value("loaded") == "1"; }, 20000));

    ASSERT_TRUE(AskPlayer(player_, "command error after the game").ok);
    ASSERT_TRUE(endpoint_->WaitForReports(1, 20000));
    Sleep(1500);
    const std::vector<StoredReport> reports = endpoint_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("flash raise error: after the game"), std::string::npos);
    ExpectSceneIn(reports[0].screenshot);
}

// A player logs in through the gateway; later a watched keyword passes and the program
// reports on its own, once. The report's log shows the login, without its password.
TEST_F(ErrorReportEndToEndTest, WatchedKeywordReportsOnceWithoutThePassword) {
    testing_support::RealInputTurn turn;
    StartGameServer();
    ASSERT_TRUE(gameStarted_);
    // The movie logs in over its socket as soon as it is loaded; its button sends a bet on
    // the same connection, which the gateway relays past the watcher.
    const std::string gateway = "127.0.0.1:" + std::to_string(kGatewayPort);
    const std::string scene =
        std::string("PLAYER-SCENE 1\n"
                    "size 800 600\n"
                    "background #204080\n") +
        "socket 40 546 720 " + gateway +
        " send='<client command=\"auth\" login=\"alice\" "
        "password=\"" +
        kPassword + "\"/>'\n" +
        "button 300 250 200 60 'Bet' send='<client command=\"bet\" note=\"jackpot\"/>'\n"
        "ready 'client'\n";
    MakeFolder(
        "report_watcher", "",
        "[gateway.1]\r\nlisten_host=127.0.0.1\r\nlisten_port=" + std::to_string(kGatewayPort) +
            "\r\nconnect_host=127.0.0.1\r\nconnect_port=" + std::to_string(kGamePort) +
            "\r\nmin=1\r\nmax=2\r\n"
            "[traffic_watcher.1]\r\nkeywords=jackpot\r\n",
        std::string(), scene);
    Start();
    auto answered = [&] {
        for (const std::string& line : testing_support::PlayerTraffic(player_)) {
            if (line.find("received") == 0 && line.find("auth") != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(answered, 15000));
    WaitPastTheStart();
    RECT client = {};
    GetClientRect(player_, &client);
    POINT bet = ScenePoint(client.right, client.bottom, 400, 280);
    ClientToScreen(player_, &bet);
    testing_support::Click(bet.x, bet.y);
    ASSERT_TRUE(endpoint_->WaitForReports(1, 20000));
    Sleep(1500);
    const std::vector<StoredReport> reports = endpoint_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("receive 'jackpot'"), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[0].log.find("command=\"auth\""), std::string::npos);
    EXPECT_NE(reports[0].log.find("note=\"jackpot\""), std::string::npos);
    EXPECT_EQ(reports[0].log.find(kPassword), std::string::npos);
    EXPECT_EQ(reports[0].header.find(kPassword), std::string::npos);
    EXPECT_EQ(reports[0].text.find(kPassword), std::string::npos);
}

// The pack's patches reach the movie's loader.ini, with the values of the command line and
// the machine identifier; a file without patches arrives as stored.
TEST_F(ErrorReportEndToEndTest, MovieReceivesItsPatchedLoaderIni) {
    MakeFolder("report_patch", "[ini\\loader.ini]\r\n"
                               "data\\setup\\CONST_HOST\\@val=10.1.2.3\r\n"
                               "data\\setup\\server_port\\@val=31434\r\n"
                               "data\\setup\\guid\\@val=$GUID$\r\n"
                               "data\\setup\\server\\@val=$server$\r\n"
                               "data\\title=Kestrelon\r\n");
    Start("server=game.example");
    const std::string guid = MovieVariable("GUID");
    const std::string expected = "<?xml version=\"1.0\" ?>\n"
                                 "<data>\n"
                                 "\t<setup>\n"
                                 "\t\t<CONST_HOST val=\"10.1.2.3\" />\n"
                                 "\t\t<server_port val=\"31434\" />\n"
                                 "\t\t<guid val=\"" +
                                 guid +
                                 "\" />\n"
                                 "\t\t<server val=\"game.example\" />\n"
                                 "\t</setup>\n"
                                 "\t<title>Kestrelon</title>\n"
                                 "</data>\n";
    const testing_support::PlayerAnswer patched = AskPlayer(player_, "file loader.ini");
    ASSERT_TRUE(patched.ok) << patched.text;
    EXPECT_EQ(patched.Value("size"), std::to_string(expected.size()));
    EXPECT_EQ(patched.Value("md5"), Md5Hex(expected));
    const testing_support::PlayerAnswer plain = AskPlayer(player_, "file other.xml");
    ASSERT_TRUE(plain.ok) << plain.text;
    EXPECT_EQ(plain.Value("md5"), Md5Hex(kLoaderIni));
}

// The files a folder holds whose names match the pattern ("err_*.dmp").
std::vector<std::string> FilesLike(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found = {};
    HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string PackEntry(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    return std::string(content.Memory() != nullptr ? content.Memory() : "", content.size());
}

// An endpoint that fails every request: the report from the dialog is tried three times and
// then written beside the program as err_ + 17 digits + .dmp, which the message names with
// the address to mail it to; the file is a pack with the header and text, the log and the
// screenshot.
TEST_F(ErrorReportEndToEndTest, FailingEndpointLeavesAReportFile) {
    testing_support::RealInputTurn turn;
    endpoint_.reset();
    endpoint_.reset(new LoggingEndpoint(kEndpointPort, kEndpointControlPort, "--fail 500"));
    ASSERT_TRUE(endpoint_->Ready());
    MakeFolder("report_file", "", "[error_report.flash]\r\nenabled=1\r\n", "ops@example.test");
    Start();
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (dialog = ProcessWindow(program_->ProcessId(), "ErrorReportDialog2")) != nullptr;
        },
        10000));
    RECT frame = {};
    GetWindowRect(mainWindow_, &frame);
    const int x = frame.right - 160;
    const int y = frame.top + 34;
    ASSERT_TRUE(WaitFor([&] { return HasBounds(dialog, x, y, 136, 26); }, 5000));
    WaitPastTheStart();

    testing_support::Click(x + 68, y + 13);
    const int left = x + 136 - 352;
    ASSERT_TRUE(WaitFor([&] { return HasBounds(dialog, left, y, 352, 180); }, 5000));
    testing_support::Click(left + 100, y + 80);
    Sleep(200);
    testing_support::TypeText("No chips after the reload");
    testing_support::Click(left + 291 + 30, y + 13);
    Sleep(1000);
    testing_support::Click(left + 68, y + 13);

    HWND box = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] { return (box = ProcessWindow(program_->ProcessId(), "#32770")) != nullptr; }, 30000));
    const std::string message = testing_support::MessageBoxText(box);
    std::smatch named;
    ASSERT_TRUE(std::regex_match(
        message, named,
        std::regex("File '(err_[0-9]{17}\\.dmp)' has been generated, please send it to "
                   "ops@example\\.test\\.")))
        << message;
    testing_support::ClickButton(box, IDOK);
    EXPECT_EQ(endpoint_->CountRequests({"\"POST\"", "\"status\": 500"}), 3);
    EXPECT_EQ(endpoint_->Reports().size(), 0u);

    const std::vector<std::string> files = FilesLike(folder_->Path(), "err_*.dmp");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], named[1].str());
    CPackFile pack(new slib::CFileStream(slib::FileOpenRead, folder_->File(files[0]).c_str(), 0),
                   true);
    const std::string header = PackEntry(pack, "header.txt");
    EXPECT_EQ(header.compare(0, 7, "\r\ndate="), 0) << header;
    EXPECT_NE(header.find("revision=7\r\n"), std::string::npos) << header;
    EXPECT_NE(header.find("data=\r\nNo chips after the reload\r\n"), std::string::npos) << header;
    EXPECT_NE(PackEntry(pack, "log.txt").find("> OnLoadExternalResource : pics/red.bmp"),
              std::string::npos);
    ExpectSceneIn(PackEntry(pack, "screenshot.bmp"));
}
