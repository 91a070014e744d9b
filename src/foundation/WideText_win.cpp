/*
 * Converts the program's 8-bit texts to and from wide strings through code page 1251, and hands
 * the wide results to MessageBoxW and SetWindowTextW. Each conversion calls the system twice: once
 * to measure, once to fill a buffer of that size.
 */
#include "foundation/WideText.h"

#include <windows.h>

namespace slib {

namespace {

const UINT TextCodePage = 1251;

} // namespace

std::wstring WideFromText(const string& text) {
    if (text.IsEmpty())
        return std::wstring();
    // Measures only; the wide length can differ from the byte length, so the buffer is sized from
    // this count.
    const int length = MultiByteToWideChar(TextCodePage, 0, text.CStr(), text.Length(), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(TextCodePage, 0, text.CStr(), text.Length(), &wide[0], length);
    return wide;
}

string TextFromWide(const wchar_t* text, int length) {
    if (text == nullptr || length == 0)
        return string();
    // A negative length means the text is NUL-terminated, so it is counted here.
    if (length < 0)
        length = static_cast<int>(wcslen(text));
    const int size =
        WideCharToMultiByte(TextCodePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    string result;
    if (size <= 0)
        return result;
    result.Reserve(size);
    WideCharToMultiByte(TextCodePage, 0, text, length, result.Data(), size, nullptr, nullptr);
    result.SetLength(size);
    return result;
}

int ShowMessageBox(HWND owner, const string& text, const string& caption, unsigned flags) {
    return MessageBoxW(owner, WideFromText(text).c_str(), WideFromText(caption).c_str(), flags);
}

void SetWindowTextOf(HWND window, const string& text) {
    SetWindowTextW(window, WideFromText(text).c_str());
}

} // namespace slib
