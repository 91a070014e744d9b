// The sample games library as a host meets it: loaded by its path, its exports called by
// name, its table window created in a window of the test and played with real mouse clicks
// against the game server simulators of fixtures.cmake.

#include "support/Display.h"
#include "support/GameSession.h"
#include "support/ProgramRunner.h"

#include "SamplePlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <winsock2.h>
#include <windows.h>

namespace {

const int kTablePort = 18830; // answers everything
const int kMutePort = 18832;  // answers nothing
const int kDeadPort = 18849;  // nothing listens
// Client size of the host window and of each table. OpenTable sizes each table to fill the host
// exactly, and AdjustWindowRect in CreateHost turns this size into the outer frame.
const int kHostWidth = 640;
const int kHostHeight = 480;
// Longer than the library's five-second time-outs, with room for a loaded machine.
const DWORD kFailureShownWithinMs = 15000;
// Upper bound for waits that should succeed against a working server. PumpUntil returns as soon as
// its condition holds, so passing tests take far less.
const DWORD kSettleMs = 10000;
// A window procedure that blocks on the network would hold one message this long or more.
const DWORD kLongestHandlingMs = 2000;

using RegisterFn = int32_t(WINAPI*)();
using TextFn = const char*(WINAPI*)(int32_t);
using HandleFn = void(WINAPI*)(int32_t);

// Entry points of the loaded library, looked up by export name. A pointer stays null when its
// export is missing; SetUp checks Register and the first test checks the others.
struct Library {
    HMODULE module = nullptr;
    RegisterFn Register = nullptr;
    TextFn ClassName = nullptr;
    TextFn GameList = nullptr;
    HandleFn Unregister = nullptr;
    HandleFn SetMouseVisible = nullptr;
    HandleFn SetSoundEnabled = nullptr;
    HandleFn SetLanguage = nullptr;
};

// GetProcAddress gives a generic function pointer, and the cast through void* turns it into the
// exact signature of the Library field. A missing export leaves the field null.
template <typename Fn> void Bind(HMODULE module, const char* name, Fn* function) {
    *function = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Returns a Library with a null module when the DLL fails to load, so SetUp can assert on it and
// report GetLastError. The exports are only looked up once loading succeeds.
Library LoadLibraryUnderTest() {
    Library library;
    library.module = LoadLibraryA(testing_support::BuildPath("SampleGames.dll").c_str());
    if (!library.module)
        return library;
    Bind(library.module, "RegisterPlugin", &library.Register);
    Bind(library.module, "GetPluginClassName", &library.ClassName);
    Bind(library.module, "GetPluginGameList", &library.GameList);
    Bind(library.module, "UnregisterPlugin", &library.Unregister);
    Bind(library.module, "SetMouseVisible", &library.SetMouseVisible);
    Bind(library.module, "SetSoundEnabled", &library.SetSoundEnabled);
    Bind(library.module, "SetLanguage", &library.SetLanguage);
    return library;
}

// What the table sent its parent.
struct ParentMail {
    // The wParam of each SAMPLE_GAME_SOUND message, in arrival order.
    std::vector<WPARAM> sound;
    // Copies of the NMHDR of each WM_NOTIFY, in arrival order.
    std::vector<NMHDR> notices;
};
// Global because HostProc is a plain window procedure with no object to reach. SetUp resets it so
// each test sees only what its own tables sent.
ParentMail mail;

// Records what a table sends its parent and passes every other message to the default handling.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == SAMPLE_GAME_SOUND) {
        mail.sound.push_back(wParam);
        return 0;
    }
    if (message == WM_NOTIFY) {
        // lParam points at memory that is only valid during the message, so the header is copied
        // by value instead of keeping the pointer.
        mail.notices.push_back(*reinterpret_cast<const NMHDR*>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateHost() {
    // The class is registered once per process. A failed RegisterClassA leaves the flag false, so
    // the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSA host = {};
        host.lpfnWndProc = HostProc;
        host.hInstance = GetModuleHandleA(nullptr);
        host.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        host.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        host.lpszClassName = "SamplePluginTestHost";
        registered = RegisterClassA(&host) != 0;
    }
    // AdjustWindowRect grows the 640x480 client rectangle by the caption and borders of this
    // style. A table created at 0,0 with the same size then exactly fills the client area.
    RECT frame = {0, 0, kHostWidth, kHostHeight};
    // WS_CLIPCHILDREN keeps the host's background painting off the table, so pixel counts read the
    // table's own drawing.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE;
    AdjustWindowRect(&frame, style, FALSE);
    // Topmost and at 40,40, so other windows are less likely to cover the table. Click raises the
    // window again before each click.
    return CreateWindowExA(WS_EX_TOPMOST, "SamplePluginTestHost", "host", style, 40, 40,
                           frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// Handles the thread's messages until the condition holds or the time is up. `longestMs`
// receives the longest time one message took to handle.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD* longestMs = nullptr) {
    // GetTickCount differences are unsigned, so the elapsed time stays correct across the
    // counter's wrap.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        // Every queued message is handled before the condition is checked, so a result produced by
        // a message is seen on the same pass.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            const DWORD before = GetTickCount();
            TranslateMessage(&message);
            DispatchMessageA(&message);
            if (longestMs)
                *longestMs = std::max(*longestMs, GetTickCount() - before);
        }
        if (done())
            return true;
        // Checked after done(), so a condition that became true during the last pass still counts
        // even when the time is already up.
        if (GetTickCount() - start > timeoutMs)
            return false;
        // Sleeps up to 20 ms but wakes at once on any new input or message, so the loop does not
        // spin.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Keeps the thread's windows running for the given time without a condition, so timers and pending
// work can play out.
void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

std::wstring Text(HWND table, int id) {
    HWND control = GetDlgItem(table, id);
    // Text longer than 1023 characters is cut off. A missing control gives an empty string because
    // the buffer starts zeroed.
    wchar_t text[1024] = {0};
    GetWindowTextW(control, text, 1024);
    return text;
}

bool Shows(HWND table, int id, const std::wstring& part) {
    // A substring match: L"At the table" also matches status text with more words around it.
    return Text(table, id).find(part) != std::wstring::npos;
}

bool ShowsWithin(HWND table, int id, const std::wstring& part, DWORD ms,
                 DWORD* longestMs = nullptr) {
    // Pumps messages while waiting, so the table's message handling on this thread can update its
    // controls.
    return PumpUntil([&] { return Shows(table, id, part); }, ms, longestMs);
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// How many pixels of the control, as it is on screen now, pass the test.
int CountPixels(HWND control, const std::function<bool(int r, int g, int b)>& test) {
    RECT box;
    GetClientRect(control, &box);
    // Client rectangles start at 0,0, so right and bottom are the width and the height.
    const int width = box.right;
    const int height = box.bottom;
    if (width <= 0 || height <= 0)
        return 0;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 of bits is the top of the control.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The control's DC gives what is actually shown on the display, including any window
    // overlapping the control. That is why the host is kept topmost.
    HDC screen = GetDC(control);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // Makes sure the BitBlt has written the DIB before its bits are read directly.
    GdiFlush();
    int count = 0;
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
        // A 32-bit BI_RGB pixel is stored as blue, green, red and an unused byte. Read as a
        // little-endian uint32, red is bits 16-23, green 8-15 and blue 0-7. For example,
        // 0x0020C840 gives r=32, g=200, b=64.
        const uint32_t pixel = pixels[i];
        if (test((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))
            ++count;
    }
    // The original bitmap is selected back before the DC and the DIB are freed, since a bitmap
    // still selected into a DC is not deleted.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    ReleaseDC(control, screen);
    return count;
}

// Accepts a bright green: (40, 200, 60) passes. White (255, 255, 255) fails on red, and a gray of
// 150 fails on green.
bool LampGreen(int r, int g, int b) {
    return g > 180 && r < 130 && b < 150;
}
// Accepts a strong red: (200, 30, 30) passes. Orange (220, 120, 0) fails on green.
bool BannerRed(int r, int g, int b) {
    return r > 120 && g < 60 && b < 60;
}

// A real left click in the middle of the control, on the display. Tests of this program may
// run side by side on the same display, so clicks are taken in turn and only once the control
// is what lies under the point.
::testing::AssertionResult Click(HWND control) {
    testing_support::RealInputTurn turn;
    // Raises the control's top-level window so the click lands on the table and not on another
    // test's window.
    HWND top = GetAncestor(control, GA_ROOT);
    SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    RECT box;
    GetWindowRect(control, &box);
    // The control's centre in screen coordinates. For example, a button spanning 100..180 by
    // 400..430 is clicked at 140,415.
    const POINT middle = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    // Pumping while waiting lets a just-raised window repaint and become what the display
    // hit-tests at that point.
    if (!PumpUntil([&] { return WindowFromPoint(middle) == control; }, 5000))
        return ::testing::AssertionFailure() << "another window covers the control";
    testing_support::Click(middle.x, middle.y);
    // The click is handled before the next test process may click.
    PumpFor(300);
    return ::testing::AssertionSuccess();
}

std::string ReadFile(const std::string& path) {
    // Opened in binary mode so the log bytes come back unchanged. A missing file gives an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The log of one game server simulator, read fresh on each call so a poll sees lines appended
// since the last read.
std::string SimulatorLog(const std::string& name) {
    return ReadFile(testing_support::BuildPath("shell_simulators\\" + name + ".log"));
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    // Searches again from one past each hit, so overlapping occurrences count: "aa" in "aaa" gives
    // 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SamplePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        mail = ParentMail();
        library_ = LoadLibraryUnderTest();
        ASSERT_NE(nullptr, library_.module) << "SampleGames.dll not loaded: " << GetLastError();
        ASSERT_NE(nullptr, library_.Register);
        handle_ = library_.Register();
        // A zero handle means the library refused registration, and the rest of the setup needs a
        // valid handle.
        ASSERT_NE(0, handle_);
        className_ = library_.ClassName(handle_);
        // A host announces the settings it starts with.
        library_.SetLanguage(1);
    }

    void TearDown() override {
        // Destroying the host also destroys any table that is its child. This happens before the
        // handle goes back to the library.
        if (host_ && IsWindow(host_))
            DestroyWindow(host_);
        // Tests that unregister by themselves set handle_ to 0, so the handle is not given back
        // twice.
        if (handle_)
            library_.Unregister(handle_);
    }

    // A table created the way the launcher creates one: the game's name as window text,
    // a null instance handle, the launch parameters as creation parameter.
    HWND OpenTable(const char* game, const char* ip, int port, const char* session) {
        // params is a local that ends when this call returns. Anything the table uses from it
        // after creation must have been copied while the window was being created.
        GameLaunchParams params = {ip, port, session};
        return OpenTable(game, &params);
    }

    HWND OpenTable(const char* game, const GameLaunchParams* params) {
        // One host per test, created with the first table and reused for any later table.
        if (!host_)
            host_ = CreateHost();
        // The table fills the host's client area, and the params pointer is passed as the creation
        // parameter. const_cast is needed only because CreateWindowExA takes a non-const pointer.
        HWND table = CreateWindowExA(0, className_.c_str(), game, WS_CHILD | WS_VISIBLE, 0, 0,
                                     kHostWidth, kHostHeight, host_, nullptr, nullptr,
                                     const_cast<GameLaunchParams*>(params));
        if (table) {
            ShowWindow(table, SW_SHOW);
            UpdateWindow(table);
        }
        return table;
    }

    // Filled in by SetUp; className_ is the string GetPluginClassName returned for handle_.
    Library library_;
    int32_t handle_ = 0;
    std::string className_;
    HWND host_ = nullptr;
};

TEST_F(SamplePluginTest, RegistersAGlobalClassAndListsTwoGamesOnePerLine) {
    // Every optional export must be present in this library.
    for (auto* export_ :
         {reinterpret_cast<void*>(library_.ClassName), reinterpret_cast<void*>(library_.GameList),
          reinterpret_cast<void*>(library_.Unregister),
          reinterpret_cast<void*>(library_.SetMouseVisible),
          reinterpret_cast<void*>(library_.SetSoundEnabled),
          reinterpret_cast<void*>(library_.SetLanguage)})
        EXPECT_NE(nullptr, export_);

    ASSERT_NE(nullptr, library_.GameList(handle_));
    // Two game names separated by CR LF, with no line end after the last one.
    EXPECT_STREQ("dice\r\nroulette", library_.GameList(handle_));

    // The launcher creates the window with a null instance: the class must be found so.
    ASSERT_FALSE(className_.empty());
    WNDCLASSEXA found = {};
    found.cbSize = sizeof(found);
    ASSERT_TRUE(GetClassInfoExA(nullptr, className_.c_str(), &found));
    // An application global class is found without a matching instance handle, which the
    // launcher's null-instance creation relies on.
    EXPECT_TRUE(found.style & CS_GLOBALCLASS);

    // Handles it did not give are refused.
    EXPECT_EQ(nullptr, library_.ClassName(handle_ + 1));
    EXPECT_EQ(nullptr, library_.GameList(0));
    // After Unregister, the same handle counts as one the library did not give.
    library_.Unregister(handle_);
    EXPECT_EQ(nullptr, library_.GameList(handle_));
    // The handle has already been given back, so TearDown must not unregister it again.
    handle_ = 0;
}

TEST_F(SamplePluginTest, ResumesTheGivenSessionAndPlaysARoundOnAClickOfBet) {
    const std::string session = testing_support::OpenGameSession(kTablePort);
    ASSERT_FALSE(session.empty());
    HWND table = OpenTable("dice", "127.0.0.1", kTablePort, session.c_str());
    ASSERT_NE(nullptr, table);

    // Takes the longest single message handling over both waits below; it is checked at the end of
    // the test.
    DWORD longest = 0;
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"At the table", kSettleMs, &longest))
        << Narrow(Text(table, SAMPLE_GAME_STATUS));
    EXPECT_EQ(L"dice", Text(table, SAMPLE_GAME_TITLE));
    // The table shows the session the simulator opened, not a new one.
    EXPECT_EQ("Session: " + session, Narrow(Text(table, SAMPLE_GAME_SESSION)));
    EXPECT_EQ(L"Server: 127.0.0.1:18830", Text(table, SAMPLE_GAME_SERVER));
    EXPECT_EQ(L"No round played yet.", Text(table, SAMPLE_GAME_ROUND));
    // The simulator logged a connect request that carried the given session.
    EXPECT_NE(std::string::npos,
              SimulatorLog("plugin").find("session=" + session +
                                          " recv <client command=\"connect\" session=\"" + session +
                                          "\"/>"));
    // Before any click, no logged line for this session has a game attribute, so no bet was sent
    // while connecting.
    EXPECT_EQ(std::string::npos, SimulatorLog("plugin").find("session=\"" + session + "\" game="));

    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_BET_BUTTON)));
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_ROUND, L"Round 1", kSettleMs, &longest));
    // The en dash is U+2013. This line compares wide strings instead of using Narrow, which would
    // turn the dash into '?'.
    EXPECT_EQ(L"Round 1: bet 10 \u2013 accepted by the server", Text(table, SAMPLE_GAME_ROUND));
    EXPECT_EQ("Server answer: <server command=\"bet\" status=\"ok\" session=\"" + session + "\"/>",
              Narrow(Text(table, SAMPLE_GAME_ANSWER)));
    EXPECT_TRUE(Shows(table, SAMPLE_GAME_STATUS, L"At the table"));
    EXPECT_NE(std::string::npos,
              SimulatorLog("plugin").find("recv <client command=\"bet\" session=\"" + session +
                                          "\" game=\"dice\" amount=\"10\"/>"));
    // Neither connecting nor betting blocked the thread for the length of one message.
    EXPECT_LT(longest, kLongestHandlingMs);
}

TEST_F(SamplePluginTest, AsksForANewSessionWhenGivenNone) {
    // An empty session string asks the server for a new one.
    HWND table = OpenTable("roulette", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, table);
    // Checked before any pumping, so this text is shown as soon as creation returns.
    EXPECT_TRUE(Shows(table, SAMPLE_GAME_SESSION, L"Session: new"));
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"At the table", kSettleMs));
    // The simulator names its sessions "plugin-N".
    EXPECT_TRUE(Shows(table, SAMPLE_GAME_SESSION, L"Session: plugin-"));
    EXPECT_EQ(L"roulette", Text(table, SAMPLE_GAME_TITLE));
}

TEST_F(SamplePluginTest, FindsTheServerByHostName) {
    HWND table = OpenTable("dice", "localhost", kTablePort, "");
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"At the table", kSettleMs))
        << Narrow(Text(table, SAMPLE_GAME_STATUS));
    // The table shows the server by the name it was given, not by the resolved address.
    EXPECT_EQ(L"Server: localhost:18830", Text(table, SAMPLE_GAME_SERVER));
}

TEST_F(SamplePluginTest, ShowsWhetherTheHostIsActive) {
    HWND table = OpenTable("dice", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, table);
    HWND activity = GetDlgItem(table, SAMPLE_GAME_ACTIVITY);

    // SendMessageA runs the table's handling before returning; the lamp then repaints through the
    // messages PumpUntil handles.
    SendMessageA(table, SAMPLE_GAME_HOST_INACTIVE, 0, 0);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_ACTIVITY, L"Table inactive", kSettleMs));
    // Any pixel passing LampGreen counts as lit, so zero means the lamp is fully off.
    EXPECT_TRUE(PumpUntil([&] { return CountPixels(activity, LampGreen) == 0; }, kSettleMs))
        << "the lamp is still lit";

    SendMessageA(table, SAMPLE_GAME_HOST_ACTIVE, 0, 0);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_ACTIVITY, L"Table active", kSettleMs));
    // More than 30 green pixels counts as lit.
    EXPECT_TRUE(PumpUntil([&] { return CountPixels(activity, LampGreen) > 30; }, kSettleMs))
        << "the lamp is not lit";
}

TEST_F(SamplePluginTest, SoundButtonTellsTheParentTheToggledState) {
    // Announced before the table opens, so the table starts with sound on.
    library_.SetSoundEnabled(1);
    HWND table = OpenTable("dice", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_SOUND_STATE, L"Sound: on", kSettleMs));
    HWND button = GetDlgItem(table, SAMPLE_GAME_SOUND_BUTTON);
    EXPECT_EQ(L"Sound on", Text(table, SAMPLE_GAME_SOUND_BUTTON));

    ASSERT_TRUE(Click(button));
    // Each click sends one SAMPLE_GAME_SOUND to the parent with the new state in wParam: 0 after
    // turning sound off.
    ASSERT_TRUE(PumpUntil([] { return mail.sound.size() == 1; }, kSettleMs));
    EXPECT_EQ(0u, mail.sound[0]);
    EXPECT_TRUE(ShowsWithin(table, SAMPLE_GAME_SOUND_STATE, L"Sound: off", kSettleMs));
    EXPECT_EQ(L"Sound off", Text(table, SAMPLE_GAME_SOUND_BUTTON));

    ASSERT_TRUE(Click(button));
    ASSERT_TRUE(PumpUntil([] { return mail.sound.size() == 2; }, kSettleMs));
    EXPECT_EQ(1u, mail.sound[1]);
    EXPECT_TRUE(ShowsWithin(table, SAMPLE_GAME_SOUND_STATE, L"Sound: on", kSettleMs));
    // The sound button sends no WM_NOTIFY.
    EXPECT_TRUE(mail.notices.empty());
}

TEST_F(SamplePluginTest, LeaveTellsTheParentTheGameEndedAndCloses) {
    HWND table = OpenTable("dice", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"At the table", kSettleMs));

    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON)));
    ASSERT_TRUE(PumpUntil([] { return !mail.notices.empty(); }, kSettleMs));
    ASSERT_EQ(1u, mail.notices.size());
    // The notice comes from the table itself, with id 0 and code 2.
    EXPECT_EQ(table, mail.notices[0].hwndFrom);
    EXPECT_EQ(0u, mail.notices[0].idFrom);
    EXPECT_EQ(2u, mail.notices[0].code);
    // The table closes itself after the notice, while the host stays open.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(table); }, kSettleMs));
    EXPECT_TRUE(mail.sound.empty());
    EXPECT_TRUE(IsWindow(host_));
}

TEST_F(SamplePluginTest, AnnouncementsReachOpenAndNewTables) {
    HWND table = OpenTable("dice", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, table);
    // SetUp announced only the language (1, shown as English), so mouse and sound start as not
    // announced.
    EXPECT_EQ(L"Mouse: not announced", Text(table, SAMPLE_GAME_MOUSE));
    EXPECT_EQ(L"Sound: not announced", Text(table, SAMPLE_GAME_SOUND_STATE));
    EXPECT_EQ(L"Language: English", Text(table, SAMPLE_GAME_LANGUAGE));

    // Each case announces one setting through the library's export, then names the control and the
    // text an already open table must show.
    struct Case {
        void (*announce)(const Library&);
        int control;
        const wchar_t* shown;
    } cases[] = {
        {[](const Library& l) { l.SetMouseVisible(0); }, SAMPLE_GAME_MOUSE, L"Mouse: hidden"},
        {[](const Library& l) { l.SetMouseVisible(1); }, SAMPLE_GAME_MOUSE, L"Mouse: shown"},
        {[](const Library& l) { l.SetSoundEnabled(0); }, SAMPLE_GAME_SOUND_STATE, L"Sound: off"},
        {[](const Library& l) { l.SetSoundEnabled(1); }, SAMPLE_GAME_SOUND_STATE, L"Sound: on"},
        {[](const Library& l) { l.SetLanguage(7); }, SAMPLE_GAME_LANGUAGE, L"Language: number 7"},
        {[](const Library& l) { l.SetLanguage(0); }, SAMPLE_GAME_LANGUAGE, L"Язык: русский"},
    };
    // Order matters, because the last announcement of each setting wins: mouse 1, sound 1 and
    // language 0. The checks after the loop therefore see the mouse shown and sound on, in the
    // language of value 0.
    for (const Case& c : cases) {
        c.announce(library_);
        EXPECT_TRUE(ShowsWithin(table, c.control, c.shown, kSettleMs))
            << Narrow(c.shown) << " not shown: " << Narrow(Text(table, c.control));
    }
    // In Russian everything is.
    EXPECT_EQ(L"Ставка 10", Text(table, SAMPLE_GAME_BET_BUTTON));
    EXPECT_EQ(L"Выйти", Text(table, SAMPLE_GAME_LEAVE_BUTTON));
    EXPECT_EQ(L"Мышь: видна", Text(table, SAMPLE_GAME_MOUSE));

    // A table opened later starts with what was announced.
    HWND second = OpenTable("roulette", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, second);
    // A table opened after the announcements starts with the last announced sound and language,
    // without a new call.
    EXPECT_EQ(L"Звук: вкл.", Text(second, SAMPLE_GAME_SOUND_STATE));
    EXPECT_EQ(L"Язык: русский", Text(second, SAMPLE_GAME_LANGUAGE));
}

TEST_F(SamplePluginTest, SurvivesItsParentClosingWhileItWaitsForTheServer) {
    // The mute simulator never answers, so the table is still joining when the host is destroyed.
    HWND table = OpenTable("dice", "127.0.0.1", kMutePort, "orphan");
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"Joining", kSettleMs));
    // Destroying the parent destroys the child table synchronously, before DestroyWindow returns.
    DestroyWindow(host_);
    host_ = nullptr;
    EXPECT_FALSE(IsWindow(table));
    // Past the answer time-out: nothing of the closed table may still be acting.
    PumpFor(6500);

    // A fresh table against the answering server still connects after the closed one.
    HWND next = OpenTable("dice", "127.0.0.1", kTablePort, "");
    ASSERT_NE(nullptr, next);
    EXPECT_TRUE(ShowsWithin(next, SAMPLE_GAME_STATUS, L"At the table", kSettleMs));
}

TEST_F(SamplePluginTest, RunsAsAPopupWithoutParent) {
    // No host here: the table is a top-level popup at a default position and size.
    GameLaunchParams params = {"127.0.0.1", kTablePort, ""};
    HWND table = CreateWindowExA(0, className_.c_str(), "roulette", WS_POPUP | WS_VISIBLE,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 nullptr, nullptr, nullptr, &params);
    ASSERT_NE(nullptr, table);
    ShowWindow(table, SW_SHOWNORMAL);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"At the table", kSettleMs));
    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_BET_BUTTON)));
    EXPECT_TRUE(ShowsWithin(table, SAMPLE_GAME_ROUND, L"Round 1: bet 10", kSettleMs));
    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON)));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(table); }, kSettleMs));
    // Without a parent, Leave closes the table and no WM_NOTIFY reaches HostProc.
    EXPECT_TRUE(mail.notices.empty());
}

// Launches the table cannot play: the player is told on screen within seconds, the window
// keeps handling its messages, and Leave still works.
struct Failure {
    // Used as the test's name in the instantiation below, so it must be unique and contain only
    // letters, digits and underscores.
    const char* name;
    // false passes a null creation parameter, as when the launcher gives no launch parameters at
    // all.
    bool withParams;
    const char* ip;
    int port;
    const char* session;
    const wchar_t* shown;
    // Whether the Bet button stays enabled and the status offers another try.
    bool canRetry;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

class SamplePluginFailureTest : public SamplePluginTest,
                                public ::testing::WithParamInterface<Failure> {};

TEST_P(SamplePluginFailureTest, TellsThePlayerAndStaysUsable) {
    const Failure& failure = GetParam();
    GameLaunchParams params = {failure.ip, failure.port, failure.session};
    // Every failure is tried on the dice game. Without parameters, a null pointer is passed in
    // place of params.
    HWND table = OpenTable("dice", failure.withParams ? &params : nullptr);
    ASSERT_NE(nullptr, table);

    DWORD longest = 0;
    ASSERT_TRUE(
        ShowsWithin(table, SAMPLE_GAME_STATUS, failure.shown, kFailureShownWithinMs, &longest))
        << Narrow(Text(table, SAMPLE_GAME_STATUS));
    // The library's five-second time-outs must not be waited out inside one message.
    EXPECT_LT(longest, kLongestHandlingMs);
    EXPECT_TRUE(Shows(table, SAMPLE_GAME_STATUS,
                      failure.canRetry ? L"Press Bet to try again or Leave to go back."
                                       : L"Press Leave to go back."));
    HWND status = GetDlgItem(table, SAMPLE_GAME_STATUS);
    // More than 500 red pixels in the status control count as the red banner.
    EXPECT_TRUE(PumpUntil([&] { return CountPixels(status, BannerRed) > 500; }, kSettleMs))
        << "no red banner";
    HWND bet = GetDlgItem(table, SAMPLE_GAME_BET_BUTTON);
    // IsWindowEnabled returns a BOOL, so it is turned into true or false before comparing.
    EXPECT_EQ(failure.canRetry, IsWindowEnabled(bet) != FALSE);

    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_LEAVE_BUTTON)));
    ASSERT_TRUE(PumpUntil([] { return !mail.notices.empty(); }, kSettleMs));
    // Leave works from a failed state too and sends the same code 2 as after a good session.
    EXPECT_EQ(2u, mail.notices[0].code);
}

// Port 70000 lies above 65535, the largest TCP port. The .invalid top-level domain is reserved, so
// no-such-host.invalid never resolves.
INSTANTIATE_TEST_SUITE_P(
    Launches, SamplePluginFailureTest,
    ::testing::Values(Failure{"NothingListens", true, "127.0.0.1", kDeadPort, "s",
                              L"The game server cannot be reached: connection refused.", true},
                      Failure{"SilentServer", true, "127.0.0.1", kMutePort, "s",
                              L"The game server does not answer (waited 5 s).", true},
                      Failure{"UnknownSession", true, "127.0.0.1", kTablePort, "no-such-session",
                              L"The game server refused the session: unknown session.", true},
                      Failure{"UnknownHost", true, "no-such-host.invalid", kTablePort, "",
                              L"The game server no-such-host.invalid cannot be found.", true},
                      Failure{"NoAddress", true, "", kTablePort, "", L"No game server was given.",
                              false},
                      Failure{"NullAddress", true, nullptr, kTablePort, nullptr,
                              L"No game server was given.", false},
                      Failure{"PortOutOfRange", true, "127.0.0.1", 70000, "",
                              L"The game server port 70000 is not valid.", false},
                      Failure{"NoLaunchParameters", false, nullptr, 0, nullptr,
                              L"No game server was given.", false}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST_F(SamplePluginTest, BetRetriesAfterTheServerFellSilent) {
    // The process id makes the session unique, so connect lines that other tests or processes
    // leave in the shared mute log do not add to the count.
    const std::string session = "quiet-" + std::to_string(GetCurrentProcessId());
    const std::string connect = "recv <client command=\"connect\" session=\"" + session + "\"/>";
    HWND table = OpenTable("dice", "127.0.0.1", kMutePort, session.c_str());
    ASSERT_NE(nullptr, table);
    ASSERT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"does not answer", kFailureShownWithinMs));
    // Exactly one connect after the first failure: the table did not try again on its own.
    EXPECT_EQ(1, CountOf(SimulatorLog("mute"), connect));

    ASSERT_TRUE(Click(GetDlgItem(table, SAMPLE_GAME_BET_BUTTON)));
    // Bet after a failure connects again with the same session.
    EXPECT_TRUE(PumpUntil([&] { return CountOf(SimulatorLog("mute"), connect) == 2; }, kSettleMs));
    // While the new attempt waits, the earlier failure text is gone; after the time-out it is
    // shown again.
    EXPECT_FALSE(Shows(table, SAMPLE_GAME_STATUS, L"does not answer"));
    EXPECT_TRUE(ShowsWithin(table, SAMPLE_GAME_STATUS, L"does not answer", kFailureShownWithinMs));
}

} // namespace
