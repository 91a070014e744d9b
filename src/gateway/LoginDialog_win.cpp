/*
 * Builds and runs the login dialog: its controls, its window style and a modal message loop of its
 * own. The loop runs while result is Open; buttons, Enter, Escape, a command posted to the dialog,
 * destruction of the window or a quit request each end it by setting result. The window is closed
 * when the loop ends, and a quit request is posted again for the outer loop.
 */
#include "gateway/LoginDialog.h"

#include "foundation/PendingException.h"
#include "foundation/Translator.h"

#include <windows.h>

using slib::string;

namespace {

const char* const DialogClass = "APP_WINDOW";

} // namespace

LoginDialog::LoginDialog(HWND owner) : WinForm(nullptr), owner(owner) {
    width = 480;
    height = 120;
    position = 1;
    text = slib::Tr("Authentication is required");
    CreateControls();
}

template <class T> T* LoginDialog::Place(T* control, int left, int top, int w, int h) {
    AddControl(control);
    control->x = left;
    control->y = top;
    control->width = w;
    control->height = h;
    return control;
}

void LoginDialog::CreateControls() {
    messageLabel = Place(new Label(this), 8, 8, 464, 13);
    Place(new Label(this), 8, 30, 100, 13)->text = slib::Tr("User name");
    userName = Place(new Edit(this), 116, 25, 356, 17);
    Place(new Label(this), 8, 58, 100, 13)->text = slib::Tr("Password");
    password = Place(new Edit(this), 116, 54, 356, 17);
    password->options = Edit::Password;
    saveData = Place(new CheckBox(this), 8, 93, 80, 14);
    saveData->text = "Save data";
    saveData->state = CheckBox::Unchecked;
    okButton = Place(new Button(this), 300, 88, 80, 24);
    okButton->text = "OK";
    // Accept and Reject only set result; ShowModal's loop sees the change after the click is
    // dispatched and stops.
    okButton->OnClick.Add(new slib::MemberDelegateVoid<LoginDialog>(this, &LoginDialog::Accept));
    cancelButton = Place(new Button(this), 388, 88, 80, 24);
    cancelButton->text = "Cancel";
    cancelButton->OnClick.Add(
        new slib::MemberDelegateVoid<LoginDialog>(this, &LoginDialog::Reject));
}

void LoginDialog::SetMessage(const string& value) {
    messageLabel->SetText(value);
}

void LoginDialog::Accept() {
    result = Accepted;
}

void LoginDialog::Reject() {
    result = Cancelled;
}

void LoginDialog::CreateParams(WindowCreateParams& params) {
    WinForm::CreateParams(params);
    params.style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    params.parent = owner;
}

// The dialog handling of the loop turns Enter into command 1 and Escape into command 2,
// sent to the dialog itself rather than from a control.
intptr_t LoginDialog::WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The command id becomes the result as it is, so ids 1 and 2 match Accepted and Cancelled; id
    // 0 is passed on because it equals Open and would not end the loop.
    if (message == WM_COMMAND && lParam == 0 && LOWORD(wParam) != 0) {
        result = LOWORD(wParam);
        return 0;
    }
    return WinForm::WndProc(message, wParam, lParam);
}

void LoginDialog::OnCreate() {
    WinForm::OnCreate();
    // Typing starts in the user name field.
    SetFocus(userName->Handle());
}

void LoginDialog::OnDestroy() {
    WinForm::OnDestroy();
    // A window closed by any other means counts as a cancel, so ShowModal's loop ends.
    if (result == Open)
        result = Cancelled;
}

int LoginDialog::ShowModal() {
    RegisterToolkitClass(DialogClass);
    // Reset on each call, so a dialog shown again runs its loop instead of returning the previous
    // answer.
    result = Open;
    if (hwnd == nullptr)
        Create();
    ShowWindow(hwnd, showCommand);
    UpdateWindow(hwnd);
    bool quit = false;
    WPARAM quitCode = 0;
    try {
        MSG message;
        while (result == Open) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            // GetMessageW gives 0 for a quit request and -1 on failure; both end the loop and
            // remember the quit code.
            if (got == 0 || got == -1) {
                quit = true;
                quitCode = message.wParam;
                break;
            }
            // A command posted straight to the dialog window is taken as the result without being
            // dispatched.
            if (message.hwnd == hwnd && message.hwnd != nullptr && message.message == WM_COMMAND) {
                result = LOWORD(message.wParam);
                continue;
            }
            // Once the window is gone, IsDialogMessageW is skipped and messages are dispatched
            // normally.
            if (hwnd == nullptr || !IsDialogMessageW(hwnd, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            slib::RethrowPendingException();
            if (hwnd == nullptr && result == Open)
                result = Cancelled;
        }
    } catch (...) {
        // The window is destroyed before the exception goes on, so no orphaned dialog stays on
        // screen.
        Destroy();
        throw;
    }
    if (hwnd != nullptr)
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
    if (quit) {
        // The quit request belongs to the loop around this one.
        if (result == Open)
            result = Cancelled;
        // Posted with the same exit code that ended this loop.
        PostQuitMessage(static_cast<int>(quitCode));
    }
    return result;
}
