// Stands in for the launcher's start-up around the update window, so that the window, its
// tray icon, the periodic check and the login can be tried end to end before the shell runs
// them: it opens "pack.dat" in its own folder, runs the start-up update window against the
// update server the settings name, and on Start shows a plain main window until that window
// is closed. Exit codes as the launcher's: 0 after the window was closed or the main window
// ended, -1 when an exception reached the outermost guard (its text goes to "error.txt").
//
// Settings beside it ("setup.ini", "UiHost.ini") and on the command line as the launcher
// takes them; the log goes to "UiHost.log" at the level of [log] level. The Install button
// writes "installed.txt" and quits, as installation does after starting the installed copy.
// [uihost] check_ms > 0 registers the periodic update check with the program's check timer
// and runs that timer at this interval (the program's runs in minutes) while the main window
// is shown.
#include "foundation/Config.h"
#include "foundation/Delegate.h"
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/PendingException.h"
#include "foundation/Registry.h"
#include "foundation/Timer.h"
#include "foundation/Translator.h"
#include "gateway/CasinoHttpAuthHandler.h"
#include "pack/PackFile.h"
#include "shell/UpdateCheck.h"
#include "streams/ResourceStream.h"
#include "streams/Stream.h"
#include "streams/StreamText.h"
#include "ui/PeriodicUpdateCheck.h"
#include "ui/StartupWindow.h"
#include "ui/Window.h"

#include <windows.h>

#include <fstream>
#include <memory>
#include <string>

using slib::string;

namespace {

const wchar_t MainWindowClass[] = L"UiHostMainWindow";

void WriteText(const string& path, const std::string& text) {
    std::ofstream out(path.CStr(), std::ios::binary);
    out << text;
}

string ResourceText(const char* name) {
    slib::CResourceStream stream(name);
    string text;
    const int32_t size = stream.size();
    if (size > 0) {
        text.Reserve(size);
        slib::Read(stream, text.Data(), size);
        text.SetLength(size);
    }
    return text;
}

void LoadLanguage() {
    slib::RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        return;
    if (string::StartsWith("ru", key.ReadString("language").ToLower()))
        slib::ProcessTranslator().LoadDictionary(ResourceText("DICT.XML"), "ru");
}

bool InstallPending() {
    if (!slib::IsSwitchOn("useinstalldir"))
        return false;
    slib::RegistryKey key;
    return !key.OpenForRead(HKEY_CURRENT_USER, slib::kMakerSettingsKey) ||
           key.ReadString("home_folder").IsEmpty();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The main loop of the stand-in: ends with the quit message's code.
int RunMainWindow(CPackFile* pack, const string& caption) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = MainWindowClass;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, MainWindowClass, L"Stand-in main window",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        throw slib::os_exception("create window");
    CasinoHttpAuthHandler::Install().SetOwnerWindow(window);
    slib::Log("[uihost] main window shown");

    std::unique_ptr<PeriodicUpdateCheck> check;
    std::unique_ptr<slib::Timer> checkTimer;
    const int checkMs = slib::GetConfigInt("uihost", "check_ms", 0);
    if (checkMs > 0 && pack != nullptr) {
        PeriodicCheckSettings settings;
        settings.caption = caption;
        settings.target.pack = pack;
        check.reset(new PeriodicUpdateCheck(settings));
        RegisterBackgroundUpdater(check->Updater());
        checkTimer.reset(new slib::Timer(window));
        checkTimer->OnTimer.Add(new slib::StaticDelegateVoid(CheckForNewVersion));
        checkTimer->SetInterval(static_cast<uint32_t>(checkMs));
        checkTimer->SetEnabled(true);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        slib::RethrowPendingException();
    }
    checkTimer.reset();
    RegisterBackgroundUpdater(nullptr);
    return static_cast<int>(message.wParam);
}

int Run(const string& folder) {
    slib::CResourceStream builtIn("SETUP.INI");
    slib::AddConfigSource(new slib::CMemIniFile(slib::ReadLines(builtIn)), true);
    LoadLanguage();
    slib::CreateInvokerWindow();
    slib::AppendCommandLineSettings();
    slib::Logger::Instance().ReadConfiguration();
    CasinoHttpAuthHandler::Install();
    SetToolkitCursor(reinterpret_cast<HICON>(LoadCursorA(nullptr, IDC_ARROW)));

    const string appCaption = slib::GetConfigString("general", "caption", "");
    std::unique_ptr<CPackFile> pack;
    const bool installPending = InstallPending();
    if (!installPending)
        pack.reset(new CPackFile(slib::Combine(folder, "pack.dat"), false));

    StartupWindowSettings settings;
    settings.caption = slib::GetConfigString("updater", "caption", appCaption);
    settings.showVersion = !installPending;
    settings.target.pack = pack.get();
    settings.target.programPath = slib::ExecutablePath();
    settings.install = [folder]() {
        WriteText(slib::Combine(folder, "installed.txt"), "installed\n");
        PostQuitMessage(0);
    };
    const int result = RunStartupUpdateWindow(settings);
    slib::Log(string::Format("[uihost] update window ended with %d", result));
    if (result != StartRequested)
        return 0;
    return RunMainWindow(pack.get(), appCaption);
}

} // namespace

int main() {
    const string folder = slib::Directory(slib::ExecutablePath());
    SetCurrentDirectoryA(folder.CStr());
    int exitCode = -1;
    try {
        exitCode = Run(folder);
    } catch (const slib::exception& error) {
        WriteText(slib::Combine(folder, "error.txt"), error.Message().CStr());
    } catch (...) {
        WriteText(slib::Combine(folder, "error.txt"), "unknown error");
    }
    slib::DestroyInvokerWindow();
    slib::Log(string::Format("[uihost] exit %d", exitCode));
    return exitCode;
}
