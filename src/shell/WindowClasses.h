#pragma once

#include <windows.h>

// Registers the window class that the program's own windows are created with.
void RegisterAppWindowClass(HINSTANCE instance);

extern const char kAppWindowClass[];
