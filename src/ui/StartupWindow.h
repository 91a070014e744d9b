#pragma once

#include "foundation/String.h"
#include "ui/ProgressForm.h"

#include <functional>

// What start-up gives the update window.
struct StartupWindowSettings {
    // The window's title ("caption" of section "updater", defaulting to the program's).
    slib::string caption;
    // False while installation has still to record the home folder: there is no pack to read
    // the content's revision from.
    bool showVersion = true;
    // The pack and program the window's updater works on.
    UpdaterTarget target;
    // The Install button's action.
    std::function<void()> install;
};

// What the update window ended with.
enum StartupWindowResult { StartRequested = 1, WindowClosed = 2 };

// Shows the start-up update window until the user starts the program or closes the window
// (or the program is asked to quit), then destroys it. The window is the current progress
// form while it runs.
int RunStartupUpdateWindow(const StartupWindowSettings& settings);

// The window a dialog of another thread's request belongs to while the update window runs:
// the update window's, or null.
HWND CurrentProgressFormWindow();
