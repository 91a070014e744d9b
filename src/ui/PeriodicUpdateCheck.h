#pragma once

#include "foundation/String.h"
#include "ui/ProgressForm.h"

#include <cstdint>
#include <memory>

class CBackgroundUpdater;

namespace slib {
class Timer;
}

struct PeriodicCheckSettings {
    // Time between checks; 0 checks only when asked.
    uint32_t intervalMs = 0;
    // The revision of the content the program runs now.
    int runningRevision = 0;
    // The balloon's title and the tray icon's tip.
    slib::string caption;
    // The pack and program of the updater whose connection settings the check uses.
    UpdaterTarget target;
};

// Looks for a newer revision while the program runs and tells the user with a tray balloon.
// Only the update-url service is asked: the content is neither downloaded nor read, since the
// running movie owns the pack (its reads would interleave with a checking thread's). The new
// revision is installed by the update window at the next start.
class PeriodicUpdateCheck {
public:
    explicit PeriodicUpdateCheck(const PeriodicCheckSettings& settings);
    ~PeriodicUpdateCheck();
    PeriodicUpdateCheck(const PeriodicUpdateCheck&) = delete;
    PeriodicUpdateCheck& operator=(const PeriodicUpdateCheck&) = delete;

    // Starts a check unless one is running; the timer calls it.
    void CheckNow();
    bool IsChecking() const;
    // The newest revision the user has been told about; 0 before any.
    int AnnouncedRevision() const { return announcedRevision; }
    const TrayIcon& Tray() const { return tray; }

private:
    class CheckWindow;
    class RevisionProbe;
    friend class CheckWindow;

    void OnChecked(int revision);
    void OnTrayNotify(uintptr_t id, intptr_t event);

    PeriodicCheckSettings settings;
    std::unique_ptr<CheckWindow> window;
    std::unique_ptr<CBackgroundUpdater> updater;
    std::unique_ptr<RevisionProbe> probe;
    std::unique_ptr<slib::Timer> timer;
    TrayIcon tray;
    slib::ScopedIcon icon;
    int announcedRevision = 0;
};
