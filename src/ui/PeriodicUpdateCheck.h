#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "ui/ProgressForm.h"

#include <memory>

class CBackgroundUpdater;
class CPackFile;

struct PeriodicCheckSettings {
    // The balloon's title and the tray icon's tip.
    slib::string caption;
    // The pack whose version record the checks start from, and the program the checks compare
    // with the published one. A null pack means the process's pack.
    UpdaterTarget target;
};

// Looks for a newer revision while the client runs and tells the user with a tray balloon.
// Its updater is the one the periodic check timer starts, in check-only mode: nothing is
// downloaded or installed under the running client; the update window installs the new
// revision at the next start.
//
// The updater works on a copy of the pack's version record in memory, never on the pack:
// the running client reads the pack on the main thread, and the pack serves one thread.
class PeriodicUpdateCheck {
public:
    explicit PeriodicUpdateCheck(const PeriodicCheckSettings& settings);
    ~PeriodicUpdateCheck();
    PeriodicUpdateCheck(const PeriodicUpdateCheck&) = delete;
    PeriodicUpdateCheck& operator=(const PeriodicUpdateCheck&) = delete;

    // What the check timer starts; it reports the end of every run to this object.
    CBackgroundUpdater* Updater() const { return updater.get(); }
    // The newest revision the user has been told about; 0 before any.
    int AnnouncedRevision() const { return announcedRevision; }
    const TrayIcon& Tray() const { return tray; }

private:
    class CheckWindow;
    friend class CheckWindow;

    void OnCheckEnded();
    void Announce(const slib::string& text);
    void OnTrayNotify(uintptr_t id, intptr_t event);

    PeriodicCheckSettings settings;
    std::unique_ptr<CheckWindow> window;
    std::unique_ptr<CPackFile> versionRecord;
    std::unique_ptr<CBackgroundUpdater> updater;
    TrayIcon tray;
    slib::ScopedIcon icon;
    int announcedRevision = 0;
    bool announcedProgram = false;
};
