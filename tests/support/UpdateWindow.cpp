/*
 * Finds the process's visible update window by polling and presses its Start button with posted
 * mouse messages at fixed client coordinates, so the real pointer is never moved.
 */
#include "support/UpdateWindow.h"

namespace testing_support {

namespace {

// The middle of the Start button in the window's client area.
const int StartX = 403 + 64;
const int StartY = 242 + 21;

struct Search {
    DWORD processId;
    HWND found;
};

// Only a visible window of class ProgressForm owned by the process counts; the first one found
// stops the enumeration.
BOOL CALLBACK MatchUpdateWindow(HWND window, LPARAM parameter) {
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[32] = {0};
    GetClassNameA(window, name, sizeof(name));
    if (owner == search->processId && lstrcmpA(name, "ProgressForm") == 0 &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

bool PressStartOnUpdateWindow(DWORD processId, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    Search search = {processId, nullptr};
    // The window list is searched every 20 ms until the window shows; it returns false once
    // timeoutMs has passed.
    while (search.found == nullptr) {
        EnumWindows(MatchUpdateWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(20);
        }
    }
    PressStart(search.found);
    return true;
}

void PressStart(HWND updateWindow) {
    // MAKELPARAM packs the point in client coordinates. The move comes first so the button sees
    // the pointer over it before the press and the release.
    const LPARAM at = MAKELPARAM(StartX, StartY);
    PostMessageA(updateWindow, WM_MOUSEMOVE, 0, at);
    PostMessageA(updateWindow, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(updateWindow, WM_LBUTTONUP, 0, at);
}

} // namespace testing_support
