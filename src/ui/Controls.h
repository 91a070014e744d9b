#pragma once

#include "foundation/Event.h"
#include "ui/Window.h"

// A child window of a system control class (static text, edit, button, progress bar),
// attached to its object so that notifications reach it through the form.
class WinControl : public Window {
public:
    explicit WinControl(Window* parent) : Window(parent) {}

    void CreateParams(WindowCreateParams& params) override;
    void OnCreate() override;
    // Creates the window and binds it to this object; a window that carries an object
    // already raises "USERDATA is used".
    void Attach();
    // Clears the object from its window, so that no notification reaches it any more.
    void Unbind();
    // Unbinds and forgets the window, which is being destroyed with its form.
    void Detach();

    int tabStop = 1;
};

class Label : public WinControl {
public:
    explicit Label(Window* parent) : WinControl(parent) {}
    slib::string ClassName() override { return "STATIC"; }
    void CreateParams(WindowCreateParams& params) override;

    bool sunken = false;
};

class Edit : public WinControl {
public:
    enum Options { Password = 1, MultiLine = 2, WantReturn = 4 };

    explicit Edit(Window* parent) : WinControl(parent) {}
    slib::string ClassName() override { return "EDIT"; }
    void CreateParams(WindowCreateParams& params) override;
    void OnCreate() override;
    void OnDestroy() override;

    void SetValue(const slib::string& text);
    slib::string Value();

    int options = 0;

private:
    slib::string value;
};

class CheckBox : public WinControl {
public:
    enum State { Checked = 0, Unchecked = 1, Indeterminate = 2 };

    explicit CheckBox(Window* parent);
    slib::string ClassName() override { return "BUTTON"; }
    void CreateParams(WindowCreateParams& params) override;
    void OnCreate() override;
    void OnCommand(int code) override;

    int state = Indeterminate;
    slib::Event OnClick;

private:
    void ShowState();
};

class Button : public WinControl {
public:
    explicit Button(Window* parent);
    slib::string ClassName() override { return "BUTTON"; }
    void OnCommand(int code) override;

    slib::Event OnClick;
};

class ProgressBar : public WinControl {
public:
    explicit ProgressBar(Window* parent) : WinControl(parent) {}
    slib::string ClassName() override { return "msctls_progress32"; }
    void CreateParams(WindowCreateParams& params) override;
    void OnCreate() override;
    void OnDestroy() override;

    void SetPosition(int value);

    int minimum = 0;
    int maximum = 100;
    int position = 0;
};
