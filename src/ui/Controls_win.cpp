/*
 * Each class adds its style bits in CreateParams, then pushes its stored settings (enabled flag,
 * font, text, check state, range, position) into the new window in OnCreate. Attach runs the whole
 * path: it creates the window, binds this object through the window's user data, then calls
 * OnCreate. Edit and ProgressBar keep their value in a field and read it back from the window in
 * OnDestroy, so the value outlives the window.
 */
#include "ui/Controls.h"

#include "foundation/Exception.h"
#include "foundation/WideText.h"

#include <windows.h>

#include <commctrl.h>

#include <vector>

using slib::string;

namespace {

// The progress bar's class comes from the common controls, registered once per process.
void InitCommonControlsOnce() {
    // The lambda runs only on the first call, under the language's guarantee for local statics;
    // the result is kept just to force that single run.
    static const bool initialised = [] {
        INITCOMMONCONTROLSEX controls = {sizeof(controls),
                                         ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        return InitCommonControlsEx(&controls) != FALSE;
    }();
    (void)initialised;
}

WPARAM FontParam(HFONT font) {
    return reinterpret_cast<WPARAM>(font);
}

} // namespace

// ---- WinControl ----

void WinControl::CreateParams(WindowCreateParams& params) {
    // Called here so that the classes are registered before a window is created from these params.
    InitCommonControlsOnce();
    params.exStyle = 0;
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
    if (visible)
        params.style |= WS_VISIBLE;
    if (tabStop != 0)
        params.style |= WS_TABSTOP;
}

void WinControl::OnCreate() {
    // A control whose parent's font is used gets it last, so that font wins over the control's own
    // one.
    EnableWindow(hwnd, enabled);
    if (font)
        SendMessageW(hwnd, WM_SETFONT, FontParam(font.Get()), TRUE);
    if (useParentFont && parent != nullptr && parent->font)
        SendMessageW(hwnd, WM_SETFONT, FontParam(parent->font.Get()), FALSE);
}

void WinControl::Attach() {
    Create();
    // A non-zero value means another object is bound to this window; overwriting it would divert
    // that object's notifications here.
    if (GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0)
        throw slib::exception("USERDATA is used");
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    OnCreate();
}

void WinControl::Unbind() {
    // Clears only its own pointer, so a binding made since by another object is left alone.
    if (hwnd != nullptr &&
        GetWindowLongPtrW(hwnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

void WinControl::Detach() {
    Unbind();
    // The window is not destroyed here; with the handle forgotten, SetValue and SetPosition only
    // update their fields.
    hwnd = nullptr;
}

// ---- Label ----

void Label::CreateParams(WindowCreateParams& params) {
    WinControl::CreateParams(params);
    if (sunken)
        params.style |= SS_SUNKEN;
}

// ---- Edit ----

void Edit::CreateParams(WindowCreateParams& params) {
    WinControl::CreateParams(params);
    params.style |= ES_AUTOHSCROLL;
    if (options & Password)
        params.style |= ES_PASSWORD;
    if (options & MultiLine)
        params.style |= ES_MULTILINE;
    if (options & WantReturn)
        params.style |= ES_WANTRETURN;
    params.exStyle = WS_EX_CLIENTEDGE;
    // The text is set from `value` in OnCreate instead.
    params.title = string();
}

void Edit::OnCreate() {
    WinControl::OnCreate();
    slib::SetWindowTextOf(hwnd, value);
}

void Edit::OnDestroy() {
    // Stores the window's text in `value` before it goes, so Value() still returns what the user
    // typed afterwards.
    Value();
}

void Edit::SetValue(const string& text) {
    value = text;
    if (hwnd != nullptr)
        slib::SetWindowTextOf(hwnd, value);
}

string Edit::Value() {
    if (hwnd != nullptr) {
        // The length excludes the terminator; the extra slot holds it. An empty box gives a
        // one-slot buffer and a length of 0.
        std::vector<wchar_t> buffer(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1);
        const int length = GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
        value = slib::TextFromWide(buffer.data(), length);
    }
    return value;
}

// ---- CheckBox ----

CheckBox::CheckBox(Window* parent) : WinControl(parent) {
    x = 0;
    y = 0;
    width = 120;
    height = 24;
}

// A three-state box that the object checks itself: an automatic check box cannot show the
// indeterminate state it starts in (the system shows it as checked), and the box on the
// screen would then say the opposite of `state` after every click.
void CheckBox::CreateParams(WindowCreateParams& params) {
    WinControl::CreateParams(params);
    params.style |= BS_3STATE;
}

void CheckBox::OnCreate() {
    WinControl::OnCreate();
    // States outside 0..2 are rejected here; ShowState itself just skips them.
    if (state < Checked || state > Indeterminate)
        throw slib::exception("Invalid parameter");
    ShowState();
}

void CheckBox::ShowState() {
    // Indexed by State (Checked 0, Unchecked 1, Indeterminate 2), so this order must follow the
    // enum.
    static const WPARAM checks[] = {BST_CHECKED, BST_UNCHECKED, BST_INDETERMINATE};
    if (hwnd != nullptr && state >= Checked && state <= Indeterminate)
        SendMessageW(hwnd, BM_SETCHECK, checks[state], 0);
}

void CheckBox::OnCommand(int code) {
    if (code != BN_CLICKED)
        return;
    // Flips between Checked and Unchecked; from Indeterminate the first click gives Checked.
    state = state == Checked ? Unchecked : Checked;
    ShowState();
    OnClick.Fire();
}

// ---- Button ----

Button::Button(Window* parent) : WinControl(parent) {
    x = 0;
    y = 0;
    width = 80;
    height = 24;
}

void Button::OnCommand(int code) {
    if (code == BN_CLICKED)
        OnClick.Fire();
}

// ---- ProgressBar ----

void ProgressBar::CreateParams(WindowCreateParams& params) {
    WinControl::CreateParams(params);
    params.exStyle |= WS_EX_STATICEDGE;
}

void ProgressBar::OnCreate() {
    WinControl::OnCreate();
    // The range is set before the position, so the position is clamped to this range and not to
    // the default one.
    SendMessageW(hwnd, PBM_SETRANGE32, static_cast<WPARAM>(minimum), static_cast<LPARAM>(maximum));
    SendMessageW(hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void ProgressBar::OnDestroy() {
    // Reads the position back before the window goes, since the control may have clamped the value
    // it was given.
    position = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
}

void ProgressBar::SetPosition(int value) {
    position = value;
    if (hwnd != nullptr)
        SendMessageW(hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}
