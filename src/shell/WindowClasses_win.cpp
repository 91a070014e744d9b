/*
 * Registers one plain window class with the default window procedure, the arrow cursor, a
 * button-face background and double-click messages.
 */
#include "shell/WindowClasses.h"

const char kAppWindowClass[] = "APP_WINDOW";

void RegisterAppWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour index plus one names that system brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kAppWindowClass;
    RegisterClassExA(&windowClass);
}
