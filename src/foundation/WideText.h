#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"

#include <string>

namespace slib {

// The program's texts are 8-bit Windows-1251 whatever the system's code page is; on screen
// they go through the wide-character calls, converted here, so that Russian reads correctly
// on a Western system.
std::wstring WideFromText(const string& text);
string TextFromWide(const wchar_t* text, int length = -1);

// MessageBox with the text and caption shown as the program means them; returns the button.
int ShowMessageBox(HWND owner, const string& text, const string& caption, unsigned flags);

// SetWindowText with the text converted the same way.
void SetWindowTextOf(HWND window, const string& text);

} // namespace slib
