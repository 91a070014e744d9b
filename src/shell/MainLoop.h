#pragma once

#include "foundation/String.h"

// Runs the main thread's message loop until WM_QUIT, Ctrl+Q or an aborted error, and returns
// the wParam of the last message retrieved; Ctrl+W switches the main window's mode on the
// way. Every dispatch runs under a guard that turns an escaped exception into an
// Abort/Retry/Ignore question.
int RunMainLoop(const slib::string& caption);
