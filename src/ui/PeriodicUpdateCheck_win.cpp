#include "ui/PeriodicUpdateCheck.h"

#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "pack/ProcessPack.h"
#include "pack/VersionRecord.h"
#include "streams/MemoryStream.h"
#include "ui/Graphics.h"
#include "updater/BackgroundUpdater.h"
#include "updater/UpdateEngine.h"
#include "updater/UpdaterSettings.h"

#include <windows.h>

#include <shellapi.h>

using slib::string;

namespace {

const char* const CheckWindowClass = "UpdateCheckWindow";
const unsigned CheckTrayMessage = WM_USER + 7;
const int TrayIconId = 108;
// How long the end of a run may take after its end message before the window stops waiting
// without dispatching.
const uint32_t EndWaitMs = 5000;

// Tray icons of the check are numbered apart from the update window's.
const unsigned CheckTrayId = 1000;

// A pack in memory that holds only the version record of `pack`: where the content came from
// and its revision, all a check compares with the server.
std::unique_ptr<CPackFile> CopyOfVersionRecord(CPackFile* pack) {
    string host;
    int revision = 0;
    if (pack != nullptr)
        GetVersion(*pack, host, revision);
    std::unique_ptr<CPackFile> copy(new CPackFile(new slib::CMemoryStream, true));
    if (!host.IsEmpty() || revision != 0)
        SetVersion(*copy, host, revision);
    return copy;
}

} // namespace

// A hidden window of the main thread: the addressee of the updater's end message and of the
// tray icon's clicks.
class PeriodicUpdateCheck::CheckWindow : public Window {
public:
    explicit CheckWindow(PeriodicUpdateCheck& check) : check(check) {}
    string ClassName() override { return CheckWindowClass; }
    void CreateParams(WindowCreateParams& params) override {
        params.style = WS_POPUP;
        params.x = params.y = params.width = params.height = 0;
    }
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        if (message == UpdaterFinishedMessage) {
            check.OnCheckEnded();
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

PeriodicUpdateCheck::PeriodicUpdateCheck(const PeriodicCheckSettings& settings)
    : settings(settings), tray(CheckTrayId) {
    RegisterToolkitClass(CheckWindowClass);
    window.reset(new CheckWindow(*this));
    window->Create();
    versionRecord =
        CopyOfVersionRecord(settings.target.pack != nullptr ? settings.target.pack : ProcessPack());
    const string programPath = settings.target.programPath.IsEmpty() ? slib::ExecutablePath()
                                                                     : settings.target.programPath;
    updater.reset(new CBackgroundUpdater(window->Handle(), versionRecord.get(), programPath,
                                         ConfiguredEngineSettings(programPath)));
    updater->SetMode(CBackgroundUpdater::CheckOnly);
    icon.Reset(static_cast<HICON>(
        LoadImageW(ToolkitInstance(), MAKEINTRESOURCEW(TrayIconId), IMAGE_ICON, 16, 16, 0)));
    tray.SetWindow(window->Handle());
    tray.SetCallbackMessage(CheckTrayMessage);
    tray.SetIcon(icon.Get());
    tray.SetTip(settings.caption);
}

// The updater stops its run (if one is under way) and waits for it before the window that
// hears from it goes.
PeriodicUpdateCheck::~PeriodicUpdateCheck() {
    updater.reset();
    tray.Remove();
    window.reset();
}

void PeriodicUpdateCheck::OnCheckEnded() {
    if (!updater->WaitFor(EndWaitMs))
        updater->WaitPumping();
    if (updater->ExitCode() != CBackgroundUpdater::Finished || !updater->HasWork())
        return;
    const UpdateFindings findings = updater->Engine().Findings();
    if (findings.newProgram) {
        if (announcedProgram)
            return;
        announcedProgram = true;
        slib::Log("[update check] a new program is available");
        Announce(slib::Tr("New loader is available!"));
        return;
    }
    const int revision = static_cast<int>(findings.targetRevision);
    if (revision <= announcedRevision)
        return;
    announcedRevision = revision;
    slib::Log(string::Format("[update check] revision %d is available", revision));
    Announce(string::Format(
        slib::Tr("Version %d is available. It will be installed at the next start.").CStr(),
        revision));
}

// A balloon shows only while the icon is in the notification area: the icon comes first.
void PeriodicUpdateCheck::Announce(const string& text) {
    tray.Add();
    tray.ShowBalloon(text, settings.caption, TrayIcon::InfoIcon);
}

// A click on the icon or its balloon: the user has seen the news.
void PeriodicUpdateCheck::OnTrayNotify(uintptr_t id, intptr_t event) {
    if (id == tray.Id() && (event == WM_LBUTTONDOWN || event == NIN_BALLOONUSERCLICK))
        tray.Remove();
}
