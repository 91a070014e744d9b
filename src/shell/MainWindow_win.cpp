/*
 * Implements the main window that holds the movie: its class registration, its creation as a
 * borderless pop-up covering the primary screen, its message handling and its switch between full
 * screen and windowed mode. CreateMainWindow points pendingInitialisation at the caller's
 * initialisation only for the length of CreateWindowExW, so the WM_CREATE handler can run it
 * against the new window. Every message passes through MainWindowProc, which catches exceptions
 * before they reach the system's dispatch, and then through HandleMessage. HandleMessage forwards
 * work to the current ContentBridge (movie notifications, player size), the data module's error
 * report (button position and topmost state) and the published PluginManager's game window
 * (activation). RegisterMainWindowClass must run before CreateMainWindow, because it stores the
 * instance the window is created with.
 */
#include "shell/MainWindow.h"

#include "PlayerKit.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"
#include "foundation/WideText.h"
#include "report/IErrorReport.h"
#include "shell/ContentBridge.h"
#include "shell/DataModule.h"
#include "shell/PluginManager.h"
#include "shell/UpdateCheck.h"

#include <windows.h>

using slib::string;

const char kMainWindowClass[] = "LAUNCHER";

namespace {

// What a plug-in's game window and the main window tell each other.
const UINT kGameHostActive = WM_USER + 10;
const UINT kGameHostInactive = WM_USER + 11;
// Sent by a game window to the main window; the handler turns the sound on only when wParam is 1
// and off for any other value.
const UINT kGameSound = WM_USER + 257;
// Not a window message: it is compared with the NMHDR code of a WM_NOTIFY.
const UINT kGameEnded = 2;

// Stored by RegisterMainWindowClass and used as the creating instance in CreateMainWindow.
HINSTANCE classInstance = nullptr;
HWND mainWindow = nullptr;
// Starts false because CreateMainWindow makes the window full screen.
bool windowed = false;
// The windowed size is read from the configuration on the first toggle only, so later
// configuration changes are not seen.
bool windowedSizeRead = false;
int windowedWidth = 0;
int windowedHeight = 0;
// Non-null only while CreateWindowExW runs inside CreateMainWindow.
const MainWindowInitialisation* pendingInitialisation = nullptr;

bool IsGameRunning() {
    ContentBridge* bridge = ContentBridge::Current();
    return bridge != nullptr && bridge->GameRunning();
}

// Routes a player notification by its NMHDR code to the current bridge. Without a header or a
// bridge the message gets default processing. Commands and resource requests are consumed, ready
// state and progress are swallowed, and a game end reaches the bridge only while a game runs; it
// then still gets default processing.
LRESULT OnNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    ContentBridge* bridge = ContentBridge::Current();
    if (header == nullptr || bridge == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (header->code) {
    case PLAYER_NOTIFY_COMMAND: {
        // For this code the lParam is read as the player's command structure rather than the bare
        // header.
        const auto* notify = reinterpret_cast<const PlayerCommandNotify*>(lParam);
        bridge->OnMovieCommand(notify->command, notify->args);
        return 0;
    }
    case PLAYER_NOTIFY_READY_STATE:
    case PLAYER_NOTIFY_PROGRESS:
        return 0;
    case PLAYER_NOTIFY_LOAD_RESOURCE: {
        const auto* notify = reinterpret_cast<const PlayerResourceNotify*>(lParam);
        bridge->OnLoadExternalResource(notify->path, notify->stream);
        return 0;
    }
    case kGameEnded:
        if (bridge->GameRunning())
            bridge->OnGameEnded();
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The error-report button's thread shares the main thread's input just long enough for the
// focus to come back to the movie.
void RaiseReportButton(IErrorReport* report, HWND window) {
    // Setting the button's topmost state off and then on again places it above the main window
    // once the main window's position has changed.
    report->SetButtonTopmost(false);
    report->SetButtonTopmost(true);
    const DWORD buttonThread = report->ButtonThreadId();
    // Detaching at the end is needed, or the two threads would keep sharing one input state.
    AttachThreadInput(GetCurrentThreadId(), buttonThread, TRUE);
    SetFocus(window);
    ContentBridge* bridge = ContentBridge::Current();
    // Focus ends on the player when there is one, otherwise it stays on the main window.
    if (bridge != nullptr && bridge->MainPlayer() != nullptr)
        SetFocus(bridge->MainPlayer());
    AttachThreadInput(GetCurrentThreadId(), buttonThread, FALSE);
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Fetched once per message; it may be null, and each use checks for that.
    IErrorReport* report = TheDataModule().Report.Get();
    switch (message) {
    case WM_CREATE:
        // Runs only during CreateMainWindow; an exception from it reaches MainWindowProc, which
        // then makes the creation fail.
        if (pendingInitialisation != nullptr && *pendingInitialisation)
            (*pendingInitialisation)(window);
        return 0;
    case WM_DESTROY:
        // While a game runs, destroying the window posts no quit, so the message loop goes on.
        if (IsGameRunning())
            return 0;
        // The update check's timer is removed before the loop is asked to end.
        DeleteCheckTimer();
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        if (report != nullptr)
            report->FollowedWindowMoved();
        return 0;
    case WM_SIZE: {
        ContentBridge* bridge = ContentBridge::Current();
        if (bridge != nullptr && bridge->MainPlayer() != nullptr)
            MoveWindow(bridge->MainPlayer(), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        // Minimising does not move the report button; only restored, maximised or uncovered sizes
        // do.
        if (report != nullptr &&
            (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED || wParam == SIZE_MAXSHOW))
            report->FollowedWindowMoved();
        return 0;
    }
    case WM_ACTIVATE: {
        PluginManager* plugins = PluginManager::Current();
        // The game window is told of activation synchronously; the break still lets default
        // processing handle the activation.
        if (IsGameRunning() && plugins != nullptr)
            SendMessageA(plugins->gameWindow,
                         LOWORD(wParam) != WA_INACTIVE ? kGameHostActive : kGameHostInactive, 0, 0);
        break;
    }
    case WM_ACTIVATEAPP:
        // With "alwaysontop" the button keeps its topmost state when the program loses activation;
        // otherwise it is topmost only while the program is active.
        if (report != nullptr && !slib::IsSwitchOn("alwaysontop"))
            report->SetButtonTopmost(wParam != 0);
        return 0;
    case WM_WINDOWPOSCHANGED:
        if (report != nullptr && report->IsButtonRunning())
            RaiseReportButton(report, window);
        // Default processing follows, which is what sends WM_SIZE and WM_MOVE for this message.
        break;
    case WM_NOTIFY:
        return OnNotify(window, message, wParam, lParam);
    case kGameSound:
        // The choice is also stored as the user setting "sound", "on" or "off".
        SoundFlag() = wParam == 1;
        StoreUserSetting("sound", SoundFlag() ? "on" : "off");
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Nothing may unwind through the system's dispatch: an exception waits for the message
// loop's guard, and one from WM_CREATE makes the creation fail.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Returning -1 from WM_CREATE makes CreateWindowExW fail and return null; any other message
    // yields 0 when an exception is caught.
    const LRESULT failed = message == WM_CREATE ? -1 : 0;
    return slib::CallCatching<LRESULT>(
        failed, [&] { return HandleMessage(window, message, wParam, lParam); });
}

// Maps the configured window style to a show command; an empty or unknown style keeps the caller's
// command.
int ShowCommandFor(const string& style, int showCommand) {
    if (style == "maximized")
        return SW_MAXIMIZE;
    if (style == "minimized")
        return SW_MINIMIZE;
    if (style == "normal")
        return SW_SHOWNORMAL;
    return showCommand;
}

} // namespace

void RegisterMainWindowClass(HINSTANCE instance) {
    classInstance = instance;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(107));
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(108));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The system colour index plus one is how a class names a system colour as its background
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // The wide name only has to outlive RegisterClassExW, which it does as a local of this scope.
    const std::wstring className = slib::WideFromText(kMainWindowClass);
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);
}

bool CreateMainWindow(int showCommand, const string& caption,
                      const MainWindowInitialisation& initialise) {
    // With "alwaysontop" the window is created topmost.
    const bool topmost = slib::IsSwitchOn("alwaysontop");
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    slib::Log(string::Format("screen resolution %d x %d", screenWidth, screenHeight));

    // Points at the caller's argument, which lives only for this call; hence the reset right after
    // creation.
    pendingInitialisation = &initialise;
    // A pop-up at the origin with the screen's size: the full-screen mode that `windowed` being
    // false stands for.
    HWND window =
        CreateWindowExW(WS_EX_APPWINDOW | (topmost ? WS_EX_TOPMOST : 0),
                        slib::WideFromText(kMainWindowClass).c_str(),
                        slib::WideFromText(caption).c_str(), WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                        screenWidth, screenHeight, nullptr, nullptr, classInstance, nullptr);
    pendingInitialisation = nullptr;
    if (window == nullptr) {
        // The windows that went with the failed one asked to end the program; the caller
        // decides that, and a pending quit would close its error box at once.
        MSG quit;
        // Removes at most one WM_QUIT, the one the failed creation's windows posted.
        PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        mainWindow = nullptr;
        // An exception saved from WM_CREATE is raised again here; only without one is the failure
        // logged and false returned.
        slib::RethrowPendingException();
        slib::WriteAbove(1, "create main window fail");
        return false;
    }
    const string style = slib::GetConfigString("window", "style", string());
    // The configured style overrides the caller's show command; see ShowCommandFor.
    ShowWindow(window, ShowCommandFor(style, showCommand));
    UpdateWindow(window);
    // Published only once shown, so ToggleWindowMode does nothing before then.
    PublishMainWindow(window);
    return true;
}

void ToggleWindowMode() {
    if (mainWindow == nullptr)
        return;
    if (!windowedSizeRead) {
        windowedWidth = slib::GetConfigInt("window", "width", 1024);
        windowedHeight = slib::GetConfigInt("window", "height", 768);
        windowedSizeRead = true;
    }
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const LONG_PTR style = GetWindowLongPtrW(mainWindow, GWL_STYLE);
    // Only position and size change; the Z order is left as it is.
    const UINT flags = SWP_NOOWNERZORDER | SWP_NOZORDER;
    // From windowed to full screen: the frame style bits are removed and the window covers the
    // screen.
    if (windowed) {
        SetWindowLongPtrW(mainWindow, GWL_STYLE,
                          style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        SetWindowPos(mainWindow, nullptr, 0, 0, screenWidth, screenHeight, flags);
    } else {
        SetWindowLongPtrW(mainWindow, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
        // Centred on the screen: a 1024 x 768 window on a 1920 x 1080 screen goes to (448, 156). A
        // size larger than the screen gives negative offsets.
        SetWindowPos(mainWindow, nullptr, (screenWidth - windowedWidth) / 2,
                     (screenHeight - windowedHeight) / 2, windowedWidth, windowedHeight, flags);
    }
    // The flag is flipped only after the style and position have been applied.
    windowed = !windowed;
}

bool IsWindowedMode() {
    return windowed;
}

HWND MainWindowHandle() {
    return mainWindow;
}

void PublishMainWindow(HWND window) {
    mainWindow = window;
}
