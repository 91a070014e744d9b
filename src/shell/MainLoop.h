#pragma once

#include "foundation/String.h"

// Runs the main thread's message loop until WM_QUIT, Ctrl+Q or an aborted error, and
// returns the wParam of the last message retrieved. Every dispatch runs under a guard
// that turns an escaped exception into an Abort/Retry/Ignore question.
int RunMainLoop(const slib::string& caption);
