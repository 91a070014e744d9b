#pragma once

#include "foundation/PointerList.h"
#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "foundation/WinTypes.h"

#include <cstdint>

struct tagNMHDR;
class WinControl;

// What Create hands to the system; CreateParams of a subclass adjusts it. The size is the
// client area's: Create turns it into the window's size for the style.
struct WindowCreateParams {
    slib::string className;
    slib::string title;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    HWND parent = nullptr;
};

// Registers a window class whose windows run the toolkit's window procedure. A name the
// toolkit has registered already is no error; a class of that name with another procedure
// is replaced.
void RegisterToolkitClass(const slib::string& className);
void UnregisterToolkitClass(const slib::string& className);

// The cursor every toolkit window shows (start-up makes the arrow the process's cursor);
// null lets the system choose.
void SetToolkitCursor(HICON cursor);

// Owns one native window and routes its messages to virtual handlers. The object outlives
// its window: Create makes the window (again), and the window procedure binds the object
// when the window is created and lets go of it when the window is gone. Every text shown
// goes through the wide-character calls, so the program's Windows-1251 texts read correctly
// whatever the system's code page.
class Window {
public:
    explicit Window(Window* parent = nullptr);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    virtual slib::string ClassName() = 0;
    virtual void Create();
    virtual void CreateParams(WindowCreateParams& params) {}
    virtual void Destroy();
    virtual intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    virtual void OnNotify(const tagNMHDR& header);
    virtual void OnCreate();
    virtual void OnDestroy() {}
    virtual void OnPaint();
    virtual void OnCommand(int code) {}
    virtual intptr_t OnCtlColor(HDC dc);
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    virtual void OnMouseDown(int x, int y, unsigned keys) {}
    virtual void OnMouseUp(int x, int y, unsigned keys) {}
    virtual void OnMouseMove(int x, int y, unsigned keys) {}
    // shift: 1 Ctrl, 2 Alt, 4 Shift.
    virtual void OnKeyDown(int key, int shift) {}
    virtual void OnKeyUp(int key, int shift) {}
    virtual void Invalidate();

    void SetText(const slib::string& value);
    void SetBounds(int left, int top, int clientWidth, int clientHeight);

    HWND Handle() const { return hwnd; }
    Window* Parent() const { return parent; }
    // The system colour index of the background, taken from the parents while inherited.
    int BackgroundColor() const;

    slib::string text;
    bool deleteOnDestroy = false;
    slib::ScopedFont font;
    bool enabled = true;
    int x;
    int y = 0;
    int width;
    int height = 0;
    bool visible = true;
    bool inheritColor = true;
    int color = 15; // COLOR_BTNFACE
    bool useParentFont = true;

protected:
    intptr_t DefaultProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    // The object a child window of this one carries, or null.
    Window* ChildObject(HWND child) const;

    HWND hwnd = nullptr;
    Window* parent;

private:
    friend struct ToolkitProcedure;
};

// A top-level window that owns child controls: it builds them when its window is created and
// destroys their windows with its own.
class WinForm : public Window {
public:
    explicit WinForm(Window* parent = nullptr);
    ~WinForm() override;

    void CreateParams(WindowCreateParams& params) override;
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    void OnCreate() override;
    void OnDestroy() override;
    void OnPaint() override;

    virtual void CreateControls() {}
    virtual void OnSize() {}
    virtual void OnMove() {}
    virtual bool CanClose() { return true; }
    virtual void OnClose() {}

    // Takes ownership of the control and returns it.
    template <class T> T* AddControl(T* control) {
        controls.Add(control);
        return control;
    }

    // 0 system default place, 1 centred on the screen, 2 centred on the parent, 3 and above
    // at (x, y).
    int position = 3;
    // The ShowWindow command: 1 normal, 2 minimised, 3 maximised.
    int showCommand = 1;
    slib::CPointerList<WinControl> controls;

private:
    void DestroyControls();
};
