#pragma once

#include "foundation/WinTypes.h"

class CBackgroundUpdater;

// The periodic look for a new version while the client runs. An update window that keeps
// its background updater alive registers it here (null unregisters); without one the
// periodic check finds nothing to do.
void RegisterBackgroundUpdater(CBackgroundUpdater* updater);
CBackgroundUpdater* RegisteredBackgroundUpdater();

// What the periodic timer does: starts a new check on the registered updater unless it is
// already running.
void CheckForNewVersion();

// Creates the timer on the main window with [general] checkupdateinterval minutes; it runs
// only when that is above 0.
void ArmCheckTimer(HWND mainWindow);
// The main window deletes its timer when it goes.
void DeleteCheckTimer();
