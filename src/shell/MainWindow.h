#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"

#include <functional>

// The window of class "LAUNCHER" that holds the main movie: a borderless window over the
// primary screen, or a centred framed window of the configured size.
extern const char kMainWindowClass[];

void RegisterMainWindowClass(HINSTANCE instance);

// Runs while the window handles WM_CREATE, with the new window. An exception that escapes
// it makes the creation fail, and CreateMainWindow raises it again.
typedef std::function<void(HWND)> MainWindowInitialisation;

// Creates, shows and publishes the main window; false when it is not created.
bool CreateMainWindow(int showCommand, const slib::string& caption,
                      const MainWindowInitialisation& initialise);

// Switches the published main window between full screen and windowed mode.
void ToggleWindowMode();
bool IsWindowedMode();

HWND MainWindowHandle();
void PublishMainWindow(HWND window);
