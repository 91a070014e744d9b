#pragma once

#include "foundation/String.h"
#include "ui/Controls.h"
#include "ui/Window.h"

// Asks for a user name and password for a web server that requires them, with the choice of
// keeping them for later runs ("Save data").
class LoginDialog : public WinForm {
public:
    enum Result { Open = 0, Accepted = 1, Cancelled = 2 };

    // The dialog belongs to `owner` (may be null) and is centred on the screen.
    explicit LoginDialog(HWND owner);

    slib::string ClassName() override { return "APP_WINDOW"; }
    void CreateParams(WindowCreateParams& params) override;
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    void OnCreate() override;
    void OnDestroy() override;
    void CreateControls() override;

    // Runs the dialog until OK (1) or Cancel (2); Enter is OK and Escape is Cancel.
    int ShowModal();

    void SetMessage(const slib::string& text);
    // The text that names the host and what the server says about itself.
    static slib::string MessageFor(const slib::string& host, const slib::string& realm);

    int result = Open;
    Label* messageLabel = nullptr;
    Edit* userName = nullptr;
    Edit* password = nullptr;
    CheckBox* saveData = nullptr;
    Button* okButton = nullptr;
    Button* cancelButton = nullptr;

private:
    void Accept();
    void Reject();
    template <class T> T* Place(T* control, int left, int top, int w, int h);

    HWND owner;
};
