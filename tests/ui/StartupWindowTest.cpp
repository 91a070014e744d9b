// The start-up update window as its users see it, run by the program itself (or, where a
// test needs installation or a faster check timer, by the start-up stand-in of
// tests/ui/host/UiHost.cpp) against the reference update server of
// tests/ui/servers/ui_fixture.py: what the screen shows, real clicks and drags with the
// display's mouse, the tray, exit codes, and what arrived in the pack.
#include "UiTestSupport.h"

#include "foundation/WideText.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "ui/ContentRevision.h"
#include "ui/GraphicControls.h"
#include "ui/Graphics.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace ui_test;
using slib::string;

namespace {

const DWORD UpdateTimeoutMs = 60000;
const double Shown = 0.97;

std::string Service(const char* name) {
    return std::string("url=") + ServiceUrl + " name=" + name;
}

HWND VisibleForm(Host& host) {
    HWND form = host.WaitForForm();
    const DWORD start = GetTickCount();
    while (form != nullptr && !IsWindowVisible(form) && GetTickCount() - start < 10000)
        Sleep(50);
    return form;
}

Picture ButtonPicture(const SkinButton& button, int picture) {
    return ButtonOnBackground(picture, button.left, button.top, button.alpha);
}

bool WaitForButton(HWND form, const SkinButton& button, int picture, DWORD timeoutMs) {
    const POINT origin = WindowOrigin(form);
    return WaitForPicture(origin.x + button.left, origin.y + button.top,
                          ButtonPicture(button, picture), Shown, timeoutMs);
}

// The status line as the window draws it for the text.
Picture StatusLine(const string& text) {
    Panel panel(nullptr);
    panel.width = 260, panel.height = 22;
    panel.textColor = RGB(167, 209, 236);
    panel.font = CreateSkinFont(10, FontBold);
    panel.caption = text;
    return PaintedOnBackground(266, 184, 260, 22, [&](HDC dc) { panel.Paint(dc); });
}

std::string PackEntry(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    std::string bytes(static_cast<size_t>(content.size()), '\0');
    content.set_position(0);
    if (!bytes.empty())
        slib::Read(content, &bytes[0], static_cast<int32_t>(bytes.size()));
    return bytes;
}

void StartAndEndMainWindow(Host& host, HWND form) {
    ClickSkinButton(form, StartButton);
    HWND main = host.WaitForMainWindow(10000);
    ASSERT_NE(nullptr, main) << "Start did not show the main window";
    EXPECT_FALSE(IsWindow(form));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, host.WaitForExit());
}

class StartupWindowTest : public ::testing::Test {
protected:
    testing_support::RealInputTurn turn;
    void SetUp() override {
        SetUserValue("language", nullptr);
        SetMakerSetting("language", nullptr);
        SetMakerSetting("home_folder", nullptr);
        // Away from where the window will be: a mouse left over a button lights it up.
        MoveMouse(1020, 760);
    }
    void TearDown() override {
        SetUserValue("language", nullptr);
        SetMakerSetting("language", nullptr);
        SetMakerSetting("home_folder", nullptr);
    }
};

} // namespace

// An empty pack: the window shows the download (bar, status, Start disabled), then Start;
// a real click on Start shows the main window, and the content is in the pack.
TEST_F(StartupWindowTest, FirstRunShowsTheDownloadThenStartsTheMainWindow) {
    Host host("first_run", Program::Launcher);
    host.Start(Service("slow"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    const POINT o = WindowOrigin(form);
    const Picture fill = SkinBitmap(1030);
    const Picture back = SkinBitmap(1029);
    const Picture emptyStatus = BackgroundPart(266, 184, 260, 22);
    const Picture startDisabled = ButtonPicture(StartButton, StartButton.disabled);
    auto column = [](const Picture& picture, int x) {
        Picture one;
        one.width = 1, one.height = picture.height;
        for (int y = 0; y < picture.height; ++y) {
            const COLORREF c = picture.At(x, y);
            one.rgb.insert(one.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
        return one;
    };
    bool downloading = false;
    const DWORD start = GetTickCount();
    while (!downloading && GetTickCount() - start < UpdateTimeoutMs) {
        const Picture screen = Screenshot();
        const bool partFilled = Match(screen, o.x + 266 + 8, o.y + 136, column(fill, 8)) == 1 &&
                                Match(screen, o.x + 266 + 255, o.y + 136, column(back, 255)) == 1;
        const bool statusShown = Match(screen, o.x + 266, o.y + 184, emptyStatus) < 0.99;
        const bool startOff = Match(screen, o.x + 403, o.y + 242, startDisabled) >= Shown;
        downloading = partFilled && statusShown && startOff;
    }
    EXPECT_TRUE(downloading) << "never saw a partly filled bar with a status and Start disabled";

    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.normal, UpdateTimeoutMs));
    EXPECT_TRUE(host.WaitForLog("[update window] update complete", 5000));
    StartAndEndMainWindow(host, form);

    CPackFile pack(string(host.PackPath().c_str()), true);
    EXPECT_EQ(FixtureFile("expect/slow/pack/slow.bin"), PackEntry(pack, "slow.bin"));
    EXPECT_STREQ("1", ContentRevisionText(&pack).CStr());
}

// With "skipupdate" nothing is asked and Start is there at once; the window is shaped by its
// background: its cut-off corners show what is behind it.
TEST_F(StartupWindowTest, SkipUpdateOffersStartAtOnceInAShapedWindow) {
    Host host("skip_update", Program::Launcher);
    host.Start("/skipupdate " + Service("r1"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    const POINT o = WindowOrigin(form);
    const Picture screen = Screenshot();
    const Picture background = SkinBitmap(1013);
    EXPECT_NE(RGB(255, 255, 255), screen.At(o.x, o.y));
    EXPECT_NE(RGB(255, 255, 255),
              screen.At(o.x + background.width - 1, o.y + background.height - 1));
    EXPECT_EQ(background.At(1, 0), RGB(255, 255, 255)) << "the skin's corner is no cut-out";
    EXPECT_EQ(background.At(120, 100), screen.At(o.x + 120, o.y + 100));
    EXPECT_EQ(std::string::npos, host.Log().find("request to"));
    StartAndEndMainWindow(host, form);
}

// The mouse over Start lights it up, pressing shows it pressed, leaving it returns it to
// normal, and releasing away from it starts nothing; a click that stays on it does.
TEST_F(StartupWindowTest, ButtonFollowsTheMouseAndAClickThatLeavesDoesNotFire) {
    Host host("leave_button", Program::Launcher);
    host.Start("/skipupdate " + Service("r1"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    const POINT o = WindowOrigin(form);
    MoveMouse(o.x + StartButton.left + 64, o.y + StartButton.top + 20);
    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.hover, 5000));
    Xdotool("mousedown 1");
    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.pressed, 5000));
    MoveMouse(o.x + 300, o.y + 290);
    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    Xdotool("mouseup 1");
    EXPECT_EQ(nullptr, host.WaitForMainWindow(1500));
    EXPECT_TRUE(IsWindowVisible(form));
    StartAndEndMainWindow(host, form);
}

TEST_F(StartupWindowTest, DraggingAFreeSpotMovesTheWindow) {
    Host host("drag", Program::Launcher);
    host.Start("/skipupdate " + Service("r1"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    const POINT o = WindowOrigin(form);
    Xdotool("mousemove " + std::to_string(o.x + 120) + " " + std::to_string(o.y + 250) +
            " mousedown 1 sleep 0.2 mousemove_relative 20 10 sleep 0.1 mousemove_relative 20 "
            "10 sleep 0.1 mousemove_relative 20 20 sleep 0.3 mouseup 1");
    POINT moved = WindowOrigin(form);
    const DWORD start = GetTickCount();
    while ((moved.x != o.x + 60 || moved.y != o.y + 40) && GetTickCount() - start < 5000) {
        Sleep(50);
        moved = WindowOrigin(form);
    }
    EXPECT_EQ(o.x + 60, moved.x);
    EXPECT_EQ(o.y + 40, moved.y);
    EXPECT_EQ(nullptr, host.WaitForMainWindow(0));
}

// Closing asks first; No keeps the window, Yes ends the program with exit code 0.
TEST_F(StartupWindowTest, CloseAsksAndEndsTheProgramWithExitCodeZero) {
    Host host("close", Program::Launcher);
    host.Start("/skipupdate " + Service("r1"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    for (int answer : {IDNO, IDYES}) {
        ClickSkinButton(form, CloseButton);
        HWND box = host.WaitForBox();
        ASSERT_NE(nullptr, box);
        EXPECT_EQ("Do you really want to close this application?",
                  testing_support::MessageBoxText(box));
        EXPECT_EQ(L"Confirmation", WindowTextOf(box));
        ClickChild(GetDlgItem(box, answer));
        const DWORD start = GetTickCount();
        while (IsWindow(box) && GetTickCount() - start < 5000)
            Sleep(50);
        if (answer == IDNO) {
            Sleep(300);
            EXPECT_TRUE(IsWindowVisible(form));
        }
    }
    EXPECT_EQ(0, host.WaitForExit(10000));
    EXPECT_EQ(std::string::npos, host.Log().find("loader_kestrelon.swf in x="))
        << "the client was started";
}

// Under the Western code page of a new Wine prefix the Russian status reads as Russian, and
// the window stays usable while the server is down: closing stops the retries at once.
TEST_F(StartupWindowTest, ServerDownShowsTheTranslatedStatusAndClosingStillWorks) {
    SetUserValue("language", "russian");
    SetMakerSetting("language", "ru");
    Host host("server_down", Program::Launcher);
    host.Start(std::string("url=") + ClosedServiceUrl + " name=r1");
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    const POINT o = WindowOrigin(form);
    std::vector<Picture> countdown;
    for (int seconds = 1; seconds <= 5; ++seconds)
        countdown.push_back(
            StatusLine(string::Format("Нет соединения. Повторная попытка через %d сек.", seconds)));
    bool shown = false;
    const DWORD start = GetTickCount();
    while (!shown && GetTickCount() - start < 20000) {
        const Picture screen = Screenshot();
        for (const Picture& line : countdown)
            shown = shown || Match(screen, o.x + 266, o.y + 184, line) >= 0.999;
    }
    EXPECT_TRUE(shown) << "the translated countdown never appeared on the status line";
    EXPECT_TRUE(WaitForButton(form, StartButtonRussian, StartButtonRussian.disabled, 1000));

    ClickSkinButton(form, CloseButton);
    HWND box = host.WaitForBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Вы действительно хотите закрыть приложение?", testing_support::MessageBoxText(box));
    ClickChild(GetDlgItem(box, IDYES));
    EXPECT_EQ(0, host.WaitForExit(10000));
}

// Minimised, the window hides in the tray; the update's result comes as a balloon, and a
// click on the icon brings the window back.
TEST_F(StartupWindowTest, MinimisedWindowLivesInTheTrayAndReportsTheResult) {
    Host host("tray", Program::Launcher);
    host.Start(Service("slow"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(host.WaitForLog("[update window] ", 20000));
    ShowWindow(form, SW_MINIMIZE);
    const DWORD start = GetTickCount();
    while (IsWindowVisible(form) && GetTickCount() - start < 5000)
        Sleep(50);
    EXPECT_FALSE(IsWindowVisible(form));

    HWND tray = nullptr;
    while (GetTickCount() - start < 10000 &&
           ((tray = FindWindowA("__winex11_standalone_tray", nullptr)) == nullptr ||
            !IsWindowVisible(tray)))
        Sleep(50);
    ASSERT_NE(nullptr, tray) << "no tray on the display";
    POINT icon = {10, 10};
    ClientToScreen(tray, &icon);
    // The icon's gold letter shows in the first place of the tray.
    int gold = 0;
    const Picture screen = Screenshot();
    for (int y = icon.y - 10; y < icon.y + 10; ++y)
        for (int x = icon.x - 10; x < icon.x + 10; ++x) {
            const COLORREF c = screen.At(x, y);
            gold += GetRValue(c) > 170 && GetGValue(c) > 120 && GetBValue(c) < 130;
        }
    EXPECT_GT(gold, 5) << "the program's icon is not in the tray";

    EXPECT_TRUE(host.WaitForLog("[tray] balloon : Update was successful!", UpdateTimeoutMs));
    HWND balloon = nullptr;
    const DWORD shown = GetTickCount();
    while (balloon == nullptr && GetTickCount() - shown < 5000) {
        for (HWND w = FindWindowExA(nullptr, nullptr, "tooltips_class32", nullptr); w;
             w = FindWindowExA(nullptr, w, "tooltips_class32", nullptr))
            if (IsWindowVisible(w))
                balloon = w;
        Sleep(50);
    }
    EXPECT_NE(nullptr, balloon) << "no balloon on the screen";

    Click(icon.x, icon.y);
    const DWORD restore = GetTickCount();
    while (!IsWindowVisible(form) && GetTickCount() - restore < 5000)
        Sleep(50);
    ASSERT_TRUE(IsWindowVisible(form));
    EXPECT_FALSE(IsIconic(form));
    EXPECT_TRUE(WaitForButton(form, StartButton, StartButton.normal, 5000));
    StartAndEndMainWindow(host, form);
}

// Not installed yet: only Install is offered and nothing is updated; Install runs the
// installation, which ends the program.
TEST_F(StartupWindowTest, NotInstalledOffersInstallAndNoUpdate) {
    Host host("install");
    host.Start("/useinstalldir " + Service("r1"));
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    EXPECT_TRUE(WaitForButton(form, InstallButton, InstallButton.normal, 5000));
    const POINT o = WindowOrigin(form);
    EXPECT_GE(Match(Screenshot(), o.x + 21, o.y + 320, BackgroundPart(21, 320, 100, 12)), 0.999)
        << "a version is shown without a pack";
    ClickSkinButton(form, InstallButton);
    EXPECT_EQ(0, host.WaitForExit(10000));
    EXPECT_TRUE(host.Exists("installed.txt"));
    EXPECT_EQ(std::string::npos, host.Log().find("request to"));
}

// While the main window runs, the check asks only which revision is current; a newer one is
// announced in a balloon and left for the next start.
TEST_F(StartupWindowTest, PeriodicCheckAnnouncesANewerRevisionWithoutDownloadingIt) {
    Host host("periodic");
    const std::string settings = std::string("[connect]\r\nurl=") + ServiceUrl + "\r\nname=";
    // The program's own ini file is read at every use, so the service can change under it.
    host.WriteFile("UiHost.ini", settings + "r1\r\n");
    host.Start("uihost.check_ms=700");
    HWND form = VisibleForm(host);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(WaitForButton(form, StartButton, StartButton.normal, UpdateTimeoutMs));
    ClickSkinButton(form, StartButton);
    HWND main = host.WaitForMainWindow(10000);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(host.WaitForLog("check new version", 5000));
    Sleep(1500);
    EXPECT_EQ(std::string::npos, host.Log().find("is available"));

    host.WriteFile("UiHost.ini", settings + "r2\r\n");
    EXPECT_TRUE(host.WaitForLog("[update check] revision 2 is available", 15000));
    EXPECT_TRUE(host.WaitForLog(
        "[tray] balloon : Version 2 is available. It will be installed at the next start.", 1000));
    HWND tray = FindWindowA("__winex11_standalone_tray", nullptr);
    EXPECT_TRUE(tray != nullptr && IsWindowVisible(tray));
    Sleep(1500);
    EXPECT_EQ(1, [&] {
        const std::string log = host.Log();
        int count = 0;
        for (size_t at = log.find("[tray] balloon"); at != std::string::npos;
             at = log.find("[tray] balloon", at + 1))
            ++count;
        return count;
    }()) << "the same revision was announced again";

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, host.WaitForExit());
    CPackFile pack(string((host.Folder() + "pack.dat").c_str()), true);
    EXPECT_STREQ("1", ContentRevisionText(&pack).CStr());
    EXPECT_EQ("", PackEntry(pack, "news.txt"));
}
