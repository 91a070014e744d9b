#pragma once

#include <windows.h>

namespace sample_games {

// The window class of the game table: application-global, so that a host can create a table
// with a null instance handle. True when the class is registered (also when it already was).
bool RegisterGameWindowClass();
// Fails harmlessly while tables of the class are still open.
void UnregisterGameWindowClass();

extern const char kGameWindowClassName[];

} // namespace sample_games
