/*
 * Keeps one registered updater and one timer as file-wide state. The timer belongs to the main
 * window and calls CheckForNewVersion on each tick, which starts a check-only run on whichever
 * updater is registered at that moment.
 */
#include "shell/UpdateCheck.h"

#include "foundation/Config.h"
#include "foundation/Delegate.h"
#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "updater/BackgroundUpdater.h"

#include <memory>

namespace {

CBackgroundUpdater* registeredUpdater = nullptr;
std::unique_ptr<slib::Timer> checkTimer;

} // namespace

void RegisterBackgroundUpdater(CBackgroundUpdater* updater) {
    registeredUpdater = updater;
}

CBackgroundUpdater* RegisteredBackgroundUpdater() {
    return registeredUpdater;
}

void CheckForNewVersion() {
    CBackgroundUpdater* updater = registeredUpdater;
    // With no updater registered, or a run still going, the tick is skipped rather than restarting
    // the run.
    if (updater == nullptr || updater->IsRunning())
        return;
    slib::WriteAbove(3, "check new version");
    updater->SetMode(CBackgroundUpdater::CheckOnly);
    updater->Start();
}

void ArmCheckTimer(HWND mainWindow) {
    const int minutes = slib::GetConfigInt("general", "checkupdateinterval", 0);
    checkTimer.reset(new slib::Timer(mainWindow));
    checkTimer->OnTimer.Add(new slib::StaticDelegateVoid(CheckForNewVersion));
    if (minutes > 0) {
        // Example: 5 minutes gives 300000 ms. With 0 or less the timer exists but stays disabled.
        checkTimer->SetInterval(static_cast<uint32_t>(minutes) * 60000u);
        checkTimer->SetEnabled(true);
    }
}

void DeleteCheckTimer() {
    checkTimer.reset();
}
