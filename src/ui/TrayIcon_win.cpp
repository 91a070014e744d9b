/*
 * Drives one notification-area icon through Shell_NotifyIconW. Each call builds a fresh TrayRecord
 * naming the window and id, sets only the flags for what it changes, and sends NIM_ADD, NIM_MODIFY
 * or NIM_DELETE. The added flag gates every modify and delete, so setters called before Add only
 * store their values and Add sends them together. The destructor removes an icon that is shown.
 */
#include "ui/TrayIcon.h"

#include "foundation/Log.h"
#include "foundation/WideText.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

using slib::string;

namespace {

const UINT BalloonTimeoutMs = 10000;

// Copies at most the buffer's room less one character, always ending with a zero.
template <size_t N> void CopyLimited(wchar_t (&buffer)[N], const string& text) {
    const std::wstring wide = slib::WideFromText(text);
    // szTip holds 128 wide characters, so a 200-character tip keeps 127 and the zero goes at index
    // 127. A 5-character text keeps all 5.
    const size_t count = wide.size() < N - 1 ? wide.size() : N - 1;
    wmemcpy(buffer, wide.c_str(), count);
    buffer[count] = L'\0';
}

// Any value other than the three known icons, NoIcon included, shows no balloon icon.
DWORD BalloonFlags(int icon) {
    switch (icon) {
    case TrayIcon::InfoIcon:
        return NIIF_INFO;
    case TrayIcon::WarningIcon:
        return NIIF_WARNING;
    case TrayIcon::ErrorIcon:
        return NIIF_ERROR;
    default:
        return NIIF_NONE;
    }
}

} // namespace

// The record the system is given: the icon's identity and what the flags name.
struct TrayRecord : NOTIFYICONDATAW {
    // Value-initialising the base zeroes every field, so uFlags starts at 0 and only the parts a
    // caller sets are sent. cbSize tells the system which layout of the structure it gets.
    TrayRecord(HWND window, unsigned id) : NOTIFYICONDATAW() {
        cbSize = sizeof(NOTIFYICONDATAW);
        hWnd = window;
        uID = id;
    }
};

TrayIcon::TrayIcon(unsigned id) : id(id) {}

TrayIcon::~TrayIcon() {
    Remove();
}

void TrayIcon::SetIcon(HICON value) {
    icon = value;
    if (!added)
        return;
    TrayRecord record(window, id);
    record.uFlags = NIF_ICON;
    record.hIcon = icon;
    Shell_NotifyIconW(NIM_MODIFY, &record);
}

void TrayIcon::Add() {
    if (added)
        return;
    TrayRecord record(window, id);
    // Parts that are unset are left out of uFlags, so the icon is added without them.
    if (callbackMessage != 0) {
        record.uFlags |= NIF_MESSAGE;
        record.uCallbackMessage = callbackMessage;
    }
    if (icon != nullptr) {
        record.uFlags |= NIF_ICON;
        record.hIcon = icon;
    }
    if (!tip.IsEmpty()) {
        record.uFlags |= NIF_TIP;
        CopyLimited(record.szTip, tip);
    }
    if (!Shell_NotifyIconW(NIM_ADD, &record))
        slib::Log("[tray] icon not added");
    added = true;
}

void TrayIcon::Remove() {
    if (!added)
        return;
    TrayRecord record(window, id);
    Shell_NotifyIconW(NIM_DELETE, &record);
    added = false;
}

void TrayIcon::SetTip(const string& text) {
    // An unchanged tip sends nothing to the system.
    if (text.Equals(tip))
        return;
    tip = text;
    if (!added)
        return;
    TrayRecord record(window, id);
    record.uFlags = NIF_TIP;
    CopyLimited(record.szTip, tip);
    Shell_NotifyIconW(NIM_MODIFY, &record);
}

void TrayIcon::ShowBalloon(const string& text, const string& title, int balloonIcon) {
    if (!added)
        return;
    TrayRecord record(window, id);
    // NIF_INFO alone leaves the icon image and tip as they are.
    record.uFlags = NIF_INFO;
    CopyLimited(record.szInfo, text);
    CopyLimited(record.szInfoTitle, title);
    record.uTimeout = BalloonTimeoutMs;
    record.dwInfoFlags = BalloonFlags(balloonIcon);
    Shell_NotifyIconW(NIM_MODIFY, &record);
    slib::Log("[tray] balloon : " + text);
}
