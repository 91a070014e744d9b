#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"

// Asks a yes/no question in a box owned by `owner` (caption "Confirmation"); true for Yes.
// The question and the answer are written to the log at its event level.
bool Confirm(const slib::string& text, HWND owner);
