#include "ui/PeriodicUpdateCheck.h"

#include "foundation/Delegate.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"
#include "foundation/Translator.h"
#include "ui/Graphics.h"
#include "updater/BackgroundUpdater.h"

#include <windows.h>

#include <shellapi.h>

using slib::string;

namespace {

const char* const CheckWindowClass = "UpdateCheckWindow";
// Posted by the probe with the revision the service offers (-1: no answer).
const unsigned CheckedMessage = WM_USER + 6;
const unsigned CheckTrayMessage = WM_USER + 7;
const int TrayIconId = 108;
const uint32_t ProbeStopWaitMs = 5000;

// Tray icons of the check are numbered apart from the update window's.
const unsigned CheckTrayId = 1000;

} // namespace

// A hidden window of the main thread: the timer's, the probe's and the tray icon's
// addressee.
class PeriodicUpdateCheck::CheckWindow : public Window {
public:
    explicit CheckWindow(PeriodicUpdateCheck& check) : check(check) {}
    string ClassName() override { return CheckWindowClass; }
    void CreateParams(WindowCreateParams& params) override {
        params.style = WS_POPUP;
        params.x = params.y = params.width = params.height = 0;
    }
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        if (message == CheckedMessage) {
            check.OnChecked(static_cast<int>(lParam));
            return 0;
        }
        if (message == CheckTrayMessage) {
            check.OnTrayNotify(wParam, lParam);
            return 0;
        }
        return Window::WndProc(message, wParam, lParam);
    }

private:
    PeriodicUpdateCheck& check;
};

// Asks the update-url service, on a thread of its own, which revision is current, and posts
// the answer to the check's window.
class PeriodicUpdateCheck::RevisionProbe : public slib::CThread {
public:
    RevisionProbe(CBackgroundUpdater& updater, HWND window) : updater(updater), window(window) {}

    int Execute() override {
        int revision = -1;
        try {
            updater.ResolveServer();
            if (updater.Engine().servers.Count > 0)
                revision = static_cast<int>(updater.Engine().servers.Get(0)->targetRevision);
        } catch (const slib::exception& error) {
            slib::Log("[update check] no answer : " + error.Message());
        } catch (...) {
            slib::Log("[update check] no answer");
        }
        PostMessageW(window, CheckedMessage, 0, revision);
        return 0;
    }

private:
    CBackgroundUpdater& updater;
    HWND window;
};

PeriodicUpdateCheck::PeriodicUpdateCheck(const PeriodicCheckSettings& settings)
    : settings(settings), tray(CheckTrayId) {
    RegisterToolkitClass(CheckWindowClass);
    window.reset(new CheckWindow(*this));
    window->Create();
    const string programPath = settings.target.programPath.IsEmpty() ? slib::ExecutablePath()
                                                                     : settings.target.programPath;
    updater.reset(settings.target.pack != nullptr
                      ? new CBackgroundUpdater(nullptr, settings.target.pack, programPath)
                      : new CBackgroundUpdater(nullptr));
    probe.reset(new RevisionProbe(*updater, window->Handle()));
    icon.Reset(static_cast<HICON>(
        LoadImageW(ToolkitInstance(), MAKEINTRESOURCEW(TrayIconId), IMAGE_ICON, 16, 16, 0)));
    tray.SetWindow(window->Handle());
    tray.SetCallbackMessage(CheckTrayMessage);
    tray.SetIcon(icon.Get());
    tray.SetTip(settings.caption);
    timer.reset(new slib::Timer(window->Handle()));
    timer->OnTimer.Add(
        new slib::MemberDelegateVoid<PeriodicUpdateCheck>(this, &PeriodicUpdateCheck::CheckNow));
    timer->SetInterval(settings.intervalMs);
    timer->SetEnabled(settings.intervalMs > 0);
}

PeriodicUpdateCheck::~PeriodicUpdateCheck() {
    timer.reset();
    if (probe->IsRunning()) {
        probe->Terminate();
        if (!probe->WaitFor(ProbeStopWaitMs))
            probe->Kill();
    }
    probe.reset();
    tray.Remove();
    window.reset();
    updater.reset();
}

bool PeriodicUpdateCheck::IsChecking() const {
    return probe->IsRunning();
}

void PeriodicUpdateCheck::CheckNow() {
    if (probe->IsRunning())
        return;
    slib::WriteAbove(3, "check new version");
    probe->Start();
}

void PeriodicUpdateCheck::OnChecked(int revision) {
    probe->WaitFor(ProbeStopWaitMs);
    if (revision <= settings.runningRevision || revision <= announcedRevision)
        return;
    announcedRevision = revision;
    slib::Log(string::Format("[update check] revision %d is available", revision));
    tray.Add();
    const string news =
        slib::Tr("Version %d is available. It will be installed at the next start.");
    tray.ShowBalloon(string::Format(news.CStr(), revision), settings.caption, TrayIcon::InfoIcon);
}

// A click on the icon or its balloon: the user has seen the news.
void PeriodicUpdateCheck::OnTrayNotify(uintptr_t id, intptr_t event) {
    if (id == tray.Id() && (event == WM_LBUTTONDOWN || event == NIN_BALLOONUSERCLICK))
        tray.Remove();
}
