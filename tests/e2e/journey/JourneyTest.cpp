// A new player's whole journey through the demo, with the demo's own servers and built-in
// settings (tests/e2e/journey/journey_fixture.py starts them with tools/demo_servers.sh), the
// real program from an empty install folder, the display's mouse and keyboard, and a picture
// of the screen at every step, kept under BINARY_DIR/journey-shots for a person to look at:
//
//   update window -> content arrives -> Start -> lobby -> Roulette -> a round at the table
//   over the game server -> Leave -> lobby with the session -> a report on the endpoint ->
//   a new revision published -> the periodic check's balloon -> quit -> the next start
//   downloads only the changed chunk -> quit.
#include "support/Wait.h"
#include "support/TestFiles.h"
#include "support/HostCommand.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/Display.h"
#include "support/ScratchFolder.h"
#include "ui/UiTestSupport.h"

#include "../../sample-plugin/SamplePlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using namespace ui_test;
using testing_support::ReadAll;
using testing_support::WaitFor;

namespace {

const DWORD kStepMs = 60000;
// The first start downloads the whole content, which a loaded machine takes its time over.
const DWORD kUpdateMs = 240000;
// The periodic check runs once a minute here (the shortest interval the setting allows).
const DWORD kCheckMs = 150000;
const int kSceneWidth = 800;
const int kSceneHeight = 600;
const char kReportText[] = "The player reported a problem from the lobby.";

std::string DemoFile(const std::string& relative) {
    return testing_support::WinePath(std::string(LAUNCHER_BINARY_DIR) + "/journey_demo/" +
                                     relative);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Pictures of every step, numbered in the order they were taken.
class ShotAlbum {
public:
    ShotAlbum()
        : folder_(testing_support::WinePath(std::string(LAUNCHER_BINARY_DIR) + "/journey-shots")) {
        testing_support::RemoveTree(folder_);
        CreateDirectoryA(folder_.c_str(), nullptr);
    }

    Picture Take(const std::string& step) {
        const Picture screen = Screenshot();
        char name[160];
        snprintf(name, sizeof(name), "\\%02d-%s.bmp", ++count_, step.c_str());
        WriteBmp(folder_ + name, screen);
        return screen;
    }

private:
    static void WriteBmp(const std::string& path, const Picture& picture) {
        const int rowSize = (picture.width * 3 + 3) & ~3;
        std::string bytes(54 + static_cast<size_t>(rowSize) * picture.height, '\0');
        auto put32 = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        bytes[0] = 'B', bytes[1] = 'M';
        put32(2, static_cast<uint32_t>(bytes.size()));
        put32(10, 54);
        put32(14, 40);
        put32(18, static_cast<uint32_t>(picture.width));
        put32(22, static_cast<uint32_t>(picture.height));
        bytes[26] = 1, bytes[28] = 24;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const COLORREF c = picture.At(x, y);
                const size_t at =
                    54 + static_cast<size_t>(picture.height - 1 - y) * rowSize + x * 3;
                bytes[at] = static_cast<char>(GetBValue(c));
                bytes[at + 1] = static_cast<char>(GetGValue(c));
                bytes[at + 2] = static_cast<char>(GetRValue(c));
            }
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string folder_;
    int count_ = 0;
};

// The lobby's felt: clearly more green than red or blue.
bool IsFelt(COLORREF c) {
    return GetGValue(c) > GetRValue(c) + 25 && GetGValue(c) > GetBValue(c) + 10;
}

// The share of the rectangle's pixels (every fourth in each direction) that are felt.
double FeltShare(const Picture& screen, const RECT& area) {
    int matching = 0, all = 0;
    for (int y = area.top; y < area.bottom; y += 4) {
        for (int x = area.left; x < area.right; x += 4) {
            if (!screen.Contains(x, y))
                continue;
            ++all;
            matching += IsFelt(screen.At(x, y)) ? 1 : 0;
        }
    }
    return all == 0 ? 0 : static_cast<double>(matching) / all;
}

// Where the player draws a point of the scene: scaled to fit the client area, centred.
POINT ScenePoint(HWND main, int sceneX, int sceneY) {
    const RECT client = testing_support::ClientOnScreen(main);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const double scale = std::min(width / double(kSceneWidth), height / double(kSceneHeight));
    const double left = client.left + (width - kSceneWidth * scale) / 2;
    const double top = client.top + (height - kSceneHeight * scale) / 2;
    return POINT{static_cast<LONG>(left + sceneX * scale), static_cast<LONG>(top + sceneY * scale)};
}

void ClickScene(HWND main, int sceneX, int sceneY) {
    const POINT at = ScenePoint(main, sceneX, sceneY);
    Click(at.x, at.y);
}

// A click on the lobby's title, where no button is, gives the program the keyboard.
void QuitWithCtrlQ(HWND main) {
    ClickScene(main, 300, 50);
    testing_support::PressKeys("ctrl+q");
}

HWND PlayerOf(HWND main) {
    DWORD processId = 0;
    GetWindowThreadProcessId(main, &processId);
    return testing_support::FindPlayerWindow(processId, 10000);
}

std::string VariableOf(HWND player, const std::string& name) {
    std::string value;
    for (const auto& variable : testing_support::PlayerVariables(player)) {
        if (variable.first == name)
            value = variable.second;
    }
    return value;
}

// Bytes of checkout data the update server sent after the first `skip` lines of its log.
long long CheckoutBytes(size_t skip) {
    std::istringstream lines(ReadAll(DemoFile("update/log/requests.log")));
    std::string line;
    long long bytes = 0;
    for (size_t index = 0; std::getline(lines, line); ++index) {
        if (index < skip || line.find("\"checkout\"") == std::string::npos)
            continue;
        const size_t at = line.find("\"length\": ");
        if (at != std::string::npos)
            bytes += std::atoll(line.c_str() + at + 10);
    }
    return bytes;
}

size_t LogLines(const std::string& path) {
    const std::string text = ReadAll(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One run of the installed program.
class Launcher {
public:
    explicit Launcher(const std::string& folder) : folder_(folder) {
        // The player answers the test's questions about what the movie received.
        SetEnvironmentVariableA("PLAYER_AUTOMATION", "1");
        std::ofstream(folder_ + "launcher.ini", std::ios::binary) << "[log]\r\nlevel=15\r\n";
        const std::string key = Trimmed(ReadAll(DemoFile("keys/publisher.b64")));
        running_.reset(new testing_support::RunningProgram(
            folder_ + "launcher.exe",
            "general.checkupdateinterval=1 updater.publisher_key=" + key));
    }
    // The run's log stays beside the pictures, for a person to read.
    ~Launcher() {
        if (running_->IsRunning())
            running_->Terminate();
        static int runs = 0;
        CopyFileA((folder_ + "launcher.log").c_str(),
                  testing_support::WinePath(std::string(LAUNCHER_BINARY_DIR) +
                                            "/journey-shots/launcher-run" + std::to_string(++runs) +
                                            ".log")
                      .c_str(),
                  FALSE);
    }

    HWND WaitForWindow(const char* className, DWORD timeoutMs) const {
        return running_->WaitForWindow(className, timeoutMs);
    }
    int WaitForExit(DWORD timeoutMs) { return running_->WaitForExit(timeoutMs); }
    std::string Log() const { return ReadAll(folder_ + "launcher.log"); }
    bool WaitForLog(const std::string& text, DWORD timeoutMs) const {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    std::string folder_;
    std::unique_ptr<testing_support::RunningProgram> running_;
};

HWND VisibleForm(const Launcher& launcher) {
    HWND form = launcher.WaitForWindow("ProgressForm", kStepMs);
    if (form != nullptr) {
        WaitFor([&] { return IsWindowVisible(form) != FALSE; }, 10000);
        KeepOnTop(form);
    }
    return form;
}

bool StartOffered(HWND form, DWORD timeoutMs) {
    const POINT o = WindowOrigin(form);
    return WaitForPicture(o.x + StartButton.left, o.y + StartButton.top,
                          ButtonOnBackground(StartButton.normal, StartButton.left, StartButton.top,
                                             StartButton.alpha),
                          0.97, timeoutMs);
}

// The update window brought the content and Start shows the lobby.
HWND StartToTheLobby(Launcher& launcher, HWND form, ShotAlbum& album, const std::string& when) {
    ClickSkinButton(form, StartButton);
    HWND main = launcher.WaitForWindow("LAUNCHER", kStepMs);
    if (main == nullptr)
        return nullptr;
    const RECT client = testing_support::ClientOnScreen(main);
    WaitFor([&] { return FeltShare(Screenshot(), client) > 0.2; }, kStepMs);
    const Picture lobby = album.Take("lobby-" + when);
    EXPECT_GT(FeltShare(lobby, client), 0.2) << "the lobby's felt is not on screen";
    return main;
}

class JourneyTest : public ::testing::Test {
protected:
    testing_support::RealInputTurn turn_;
    // The player chooses English in the lobby; the next tests start from nothing again.
    testing_support::ClearedUserSettings userSettings_{"sound", "language", "ref"};
};

TEST_F(JourneyTest, FromAnEmptyInstallThroughAGameAReportAndTheNextUpdate) {
    ShotAlbum album;
    testing_support::ScratchFolder install("journey-install");
    CopyFileA(testing_support::BuildPath("launcher.exe").c_str(),
              (install.Path() + "launcher.exe").c_str(), FALSE);
    CopyFileA(
        testing_support::WinePath(std::string(LAUNCHER_SOURCE_DIR) + "/demo/setup.ini").c_str(),
        (install.Path() + "setup.ini").c_str(), FALSE);
    MoveMouse(1020, 760);

    // ---- the first start: everything comes from the update server ----
    size_t skip = LogLines(DemoFile("update/log/requests.log"));
    auto first = std::make_unique<Launcher>(install.Path());
    HWND form = VisibleForm(*first);
    ASSERT_NE(nullptr, form) << "no update window";
    album.Take("update-window");
    const bool offered = StartOffered(form, kUpdateMs);
    album.Take("content-arrived");
    ASSERT_TRUE(offered) << first->Log();
    const long long firstBytes = CheckoutBytes(skip);
    EXPECT_GT(firstBytes, 4 * 1024 * 1024) << "the whole content should have come";

    HWND main = StartToTheLobby(*first, form, album, "first-start");
    ASSERT_NE(nullptr, main);
    const DWORD lobbyShownAt = GetTickCount();
    HWND player = PlayerOf(main);
    ASSERT_NE(nullptr, player);
    EXPECT_EQ("1", VariableOf(player, "TVERSION_CURRENT"));

    // ---- in English, a round of roulette at the sample game's table ----
    ClickScene(main, 406 + 55, 346 + 21);
    EXPECT_TRUE(
        WaitFor([] { return testing_support::UserSetting("language") == "english"; }, 10000));
    ClickScene(main, 40 + 80, 118 + 106);
    HWND table = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            return (table = FindWindowExA(main, nullptr, "SampleGamesTable", nullptr)) != nullptr;
        },
        kStepMs))
        << first->Log();
    HWND bet = GetDlgItem(table, SAMPLE_GAME_BET_BUTTON);
    ASSERT_NE(nullptr, bet);
    WaitFor([&] { return IsWindowEnabled(bet) != FALSE; }, 10000);
    ClickChild(bet);
    HWND round = GetDlgItem(table, SAMPLE_GAME_ROUND);
    EXPECT_TRUE(
        WaitFor([&] { return WindowTextOf(round).find(L"accepted") != std::wstring::npos; }, 20000))
        << "the table's status: " << [&] {
               const std::wstring status = WindowTextOf(GetDlgItem(table, SAMPLE_GAME_STATUS));
               return std::string(status.begin(), status.end());
           }();
    album.Take("round-played");
    const std::string gameLog = ReadAll(DemoFile("game.log"));
    EXPECT_NE(std::string::npos, gameLog.find("command=\"bet\" session=\"demo\" game=\"roulette\""))
        << "the game server never saw the bet: " << gameLog.substr(0, 2000);

    ClickChild(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(table); }, 10000));
    const RECT client = testing_support::ClientOnScreen(main);
    EXPECT_TRUE(WaitFor([&] { return FeltShare(Screenshot(), client) > 0.2; }, 10000));
    album.Take("back-in-the-lobby");
    EXPECT_TRUE(WaitFor([&] { return !VariableOf(PlayerOf(main), "TSESSION").empty(); }, 10000))
        << "the movie did not get the game's session back";

    // ---- a report from the lobby's button reaches the endpoint ----
    // The program drops reports in its first five seconds, which a quick machine is still in.
    const DWORD sinceStart = GetTickCount() - lobbyShownAt;
    if (sinceStart < 6000)
        Sleep(6000 - sinceStart);
    ClickScene(main, 284 + 116, 402 + 22);
    EXPECT_TRUE(WaitFor(
        [&] {
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA(DemoFile("reports/reports/*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                return false;
            bool seen = false;
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != ".." &&
                    ReadAll(DemoFile("reports/reports/" + name + "/text.txt")).find(kReportText) !=
                        std::string::npos)
                    seen = true;
            } while (!seen && FindNextFileA(search, &found));
            FindClose(search);
            return seen;
        },
        kStepMs))
        << "no report with the lobby's text on the endpoint";
    album.Take("report-sent");

    // ---- a new revision: the running program only announces it ----
    ASSERT_TRUE(testing_support::RunHostCommand(
        std::string(LAUNCHER_SOURCE_DIR) + "/tools/demo_servers.sh",
        "publish " + std::string(LAUNCHER_BINARY_DIR) + "/journey_demo", 120000));
    ASSERT_TRUE(
        WaitFor([&] { return Trimmed(ReadAll(DemoFile("update/current"))) == "2"; }, kStepMs));
    skip = LogLines(DemoFile("update/log/requests.log"));
    EXPECT_TRUE(first->WaitForLog("[tray] balloon : Version 2 is available", kCheckMs));
    EXPECT_TRUE(WaitFor(
        [&] {
            for (HWND w = FindWindowExA(nullptr, nullptr, "tooltips_class32", nullptr); w;
                 w = FindWindowExA(nullptr, w, "tooltips_class32", nullptr))
                if (IsWindowVisible(w))
                    return true;
            return false;
        },
        10000))
        << "no balloon on the screen";
    album.Take("balloon");
    EXPECT_EQ(0, CheckoutBytes(skip)) << "content was downloaded under the running movie";

    // The player clicks the lobby (the balloon may have the keyboard) and presses Ctrl+Q,
    // which ends the program at once, with the key's code.
    QuitWithCtrlQ(main);
    EXPECT_EQ('Q', first->WaitForExit(30000));
    first.reset();

    // ---- the next start takes only what changed ----
    auto second = std::make_unique<Launcher>(install.Path());
    form = VisibleForm(*second);
    ASSERT_NE(nullptr, form);
    const bool offeredAgain = StartOffered(form, kUpdateMs);
    album.Take("second-update");
    ASSERT_TRUE(offeredAgain) << second->Log();
    const long long secondBytes = CheckoutBytes(skip);
    EXPECT_GT(secondBytes, 0);
    EXPECT_LE(secondBytes, 1024 * 1024 + 4096) << "more than the one changed chunk came";
    main = StartToTheLobby(*second, form, album, "second-start");
    ASSERT_NE(nullptr, main);
    EXPECT_EQ("2", VariableOf(PlayerOf(main), "TVERSION_CURRENT"));
    QuitWithCtrlQ(main);
    EXPECT_EQ('Q', second->WaitForExit(30000));
}

} // namespace
