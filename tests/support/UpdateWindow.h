#pragma once

#include <windows.h>

namespace testing_support {

// Passes the program's start-up update window as its user does: waits until the window of
// the process shows and presses Start (a press and a release over the button, as messages to
// the window, so no other test's mouse is disturbed). Start is lit at once only when the
// program runs with "skipupdate". False when no window showed in time.
bool PressStartOnUpdateWindow(DWORD processId, DWORD timeoutMs = 20000);
// Presses Start on that update window (of class "ProgressForm").
void PressStart(HWND updateWindow);

} // namespace testing_support
