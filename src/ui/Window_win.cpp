/*
 * Runs native windows for Window objects. A single class procedure binds each window to the object
 * passed to CreateWindowExW, sends every message through Dispatch to the object's virtual WndProc,
 * and lets go of the object at WM_NCDESTROY. Window::WndProc turns common messages into On
 * handlers and routes WM_NOTIFY, WM_COMMAND and WM_CTLCOLORSTATIC to the child's own object when
 * the child is a toolkit window. WinForm adds a frame style and placement, keeps its stored
 * position, size and showCommand in step with the window, attaches its controls on WM_CREATE and
 * destroys them on WM_DESTROY. The window's user data is the only link from handle to object, and
 * both destructors clear it before destroying the window.
 */
#include "ui/Window.h"

#include "foundation/Exception.h"
#include "foundation/PendingException.h"
#include "foundation/WideText.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"

#include <windows.h>
#include <windowsx.h>

using slib::string;

namespace {

HCURSOR toolkitCursor = nullptr;

// The bits follow the OnKeyDown contract. GetKeyState is negative while a key is down, so
// Ctrl+Shift gives 1|4 = 5.
int ShiftState() {
    int shift = 0;
    if (GetKeyState(VK_CONTROL) < 0)
        shift |= 1;
    if (GetKeyState(VK_MENU) < 0)
        shift |= 2;
    if (GetKeyState(VK_SHIFT) < 0)
        shift |= 4;
    return shift;
}

// Null for a window that was never bound or has been let go of; the procedure then passes its
// messages to the default procedure.
Window* ObjectOf(HWND window) {
    return reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

// The class procedure of every toolkit window: binds the object passed at creation, hands it
// every message, and lets go of it when the window is gone. An exception thrown by a handler
// is kept for the message loop, which raises it again after the dispatch.
struct ToolkitProcedure {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Binding at WM_NCCREATE means hwnd and the user data are set before WM_CREATE reaches
        // OnCreate. A window created without an object is left to the default procedure.
        if (message == WM_NCCREATE) {
            const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            Window* object = static_cast<Window*>(create->lpCreateParams);
            if (object == nullptr)
                return DefWindowProcW(window, message, wParam, lParam);
            object->hwnd = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
            return Dispatch(object, message, wParam, lParam);
        }
        Window* object = ObjectOf(window);
        if (object == nullptr)
            return DefWindowProcW(window, message, wParam, lParam);
        // The object still sees WM_NCDESTROY with hwnd set. Only afterwards is hwnd cleared, so a
        // later Create starts a new window.
        if (message == WM_NCDESTROY) {
            Dispatch(object, message, wParam, lParam);
            object->hwnd = nullptr;
            // The user data is zeroed before delete, so that ~Window, finding hwnd null, does
            // nothing, and no later message can reach the freed object.
            if (object->deleteOnDestroy) {
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                delete object;
            }
            return 0;
        }
        return Dispatch(object, message, wParam, lParam);
    }

    static LRESULT Dispatch(Window* object, UINT message, WPARAM wParam, LPARAM lParam) {
        return slib::CallCatching<LRESULT>(
            0, [&]() -> LRESULT { return object->WndProc(message, wParam, lParam); });
    }
};

void RegisterToolkitClass(const string& className) {
    const std::wstring name = slib::WideFromText(className);
    WNDCLASSW existing = {};
    // Registering a name again is a no-op when the class already runs Procedure, so each form may
    // register its class without tracking whether that was done.
    if (GetClassInfoW(ToolkitInstance(), name.c_str(), &existing)) {
        if (existing.lpfnWndProc == ToolkitProcedure::Procedure)
            return;
        // A class of that name without the toolkit's procedure would leave the toolkit's
        // windows without their objects: it is registered again, properly.
        if (!UnregisterClassW(name.c_str(), ToolkitInstance()))
            throw slib::os_exception();
    }
    WNDCLASSW windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ToolkitProcedure::Procedure;
    windowClass.hInstance = ToolkitInstance();
    // These are the class defaults: the arrow cursor and the button-face background. The +1 is the
    // system's convention for giving a colour index as a class brush.
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name.c_str();
    if (RegisterClassW(&windowClass) == 0)
        throw slib::os_exception();
}

void UnregisterToolkitClass(const string& className) {
    UnregisterClassW(slib::WideFromText(className).c_str(), ToolkitInstance());
}

// Only stored here. WM_SETCURSOR in WndProc reads it each time, so a change shows at the next
// mouse movement.
void SetToolkitCursor(HICON cursor) {
    toolkitCursor = reinterpret_cast<HCURSOR>(cursor);
}

// ---- Window ----

Window::Window(Window* parent) : x(CW_USEDEFAULT), width(CW_USEDEFAULT), parent(parent) {}

// The object may go before its window (an owner deleting a form it never closed): the window
// is let go of first, so that no message reaches a half-destroyed object.
Window::~Window() {
    // A window that is already gone or was never created leaves nothing to do.
    if (hwnd == nullptr)
        return;
    HWND window = hwnd;
    hwnd = nullptr;
    // User data is cleared only while it still points at this object. After that, the messages
    // sent by DestroyWindow reach the default procedure instead of this object.
    if (ObjectOf(window) == this)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

void Window::Create() {
    // Create on a live window destroys the old one first, so the object holds at most one window.
    if (hwnd != nullptr)
        Destroy();
    WindowCreateParams params;
    params.className = ClassName();
    params.title = text;
    params.exStyle = WS_EX_LEFT;
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    params.parent = parent != nullptr ? parent->hwnd : nullptr;
    // CreateParams runs after the defaults so a subclass can override any of them, including
    // style, which starts at 0.
    CreateParams(params);

    // A CW_USEDEFAULT width is passed on unchanged and the system chooses the size. Any other size
    // is the client size, grown by the frame the style adds, so that the client area keeps the
    // requested width and height.
    int windowWidth = params.width;
    int windowHeight = params.height;
    if (params.width != CW_USEDEFAULT) {
        RECT rect = {0, 0, params.width, params.height};
        AdjustWindowRectEx(&rect, params.style, FALSE, params.exStyle);
        windowWidth = rect.right - rect.left;
        windowHeight = rect.bottom - rect.top;
    }
    HWND created =
        CreateWindowExW(params.exStyle, slib::WideFromText(params.className).c_str(),
                        slib::WideFromText(params.title).c_str(), params.style, params.x, params.y,
                        windowWidth, windowHeight, params.parent, nullptr, ToolkitInstance(), this);
    // A handler that threw during creation can make CreateWindowExW fail; its own exception is
    // raised ahead of the generic system error.
    if (created == nullptr) {
        slib::RethrowPendingException();
        throw slib::os_exception("create window");
    }
    hwnd = created;
    // A handler that failed while the window was being created (a control that cannot be
    // attached, say) fails the creation itself rather than a later message.
    try {
        slib::RethrowPendingException();
    } catch (...) {
        // Destroy clears hwnd, or deletes a self-deleting object, before the error leaves Create.
        Destroy();
        throw;
    }
}

// A window whose object deletes itself is gone with the object once DestroyWindow returns.
void Window::Destroy() {
    if (hwnd == nullptr)
        return;
    HWND window = hwnd;
    // hwnd is not touched after DestroyWindow here, because the object was deleted during
    // WM_NCDESTROY.
    if (deleteOnDestroy) {
        DestroyWindow(window);
        return;
    }
    DestroyWindow(window);
    hwnd = nullptr;
}

intptr_t Window::DefaultProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

Window* Window::ChildObject(HWND child) const {
    // Only direct children of this window count, so a message naming any other window gets no
    // object.
    if (child == nullptr || hwnd == nullptr || GetParent(child) != hwnd)
        return nullptr;
    return ObjectOf(child);
}

// Walks up while inheritColor is set. For example, an inheriting label inside a form whose
// inheritColor is false returns the form's color. A window without a parent uses its own.
int Window::BackgroundColor() const {
    const Window* window = this;
    while (window->inheritColor && window->parent != nullptr)
        window = window->parent;
    return window->color;
}

intptr_t Window::WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SETFOCUS:
        OnSetFocus();
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus();
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    // Returning 1 tells the system the cursor was set. With no toolkit cursor, the default
    // procedure uses the class cursor.
    case WM_SETCURSOR:
        if (toolkitCursor == nullptr)
            return DefaultProc(message, wParam, lParam);
        SetCursor(toolkitCursor);
        return 1;
    // The notification goes to the sending child's own OnNotify. Notifications from children
    // without an object are answered with 0.
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (Window* sender = ChildObject(header->hwndFrom))
            sender->OnNotify(*header);
        return 0;
    }
    case WM_KEYDOWN:
        OnKeyDown(static_cast<int>(wParam), ShiftState());
        return 0;
    case WM_KEYUP:
        OnKeyUp(static_cast<int>(wParam), ShiftState());
        return 0;
    // A control's command reaches the control's object. A command with lParam 0, or one from a
    // child without an object, reaches this window. Only the notification code from the high word
    // is passed on.
    case WM_COMMAND: {
        Window* sender = lParam != 0 ? ChildObject(reinterpret_cast<HWND>(lParam)) : nullptr;
        (sender != nullptr ? sender : this)->OnCommand(HIWORD(wParam));
        return 0;
    }
    // Static children are given the background of their inherited colour, so their text sits on
    // the same face as the window around them.
    case WM_CTLCOLORSTATIC: {
        Window* control = ChildObject(reinterpret_cast<HWND>(lParam));
        if (control == nullptr)
            return DefaultProc(message, wParam, lParam);
        // The system's brush of that colour: a colour index is no brush outside a class.
        const int index = control->BackgroundColor();
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(index));
        return reinterpret_cast<intptr_t>(GetSysColorBrush(index));
    }
    case WM_LBUTTONDOWN:
        // The coordinates are signed and client-relative; keys is the button and modifier mask
        // from wParam.
        OnMouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), static_cast<unsigned>(wParam));
        return 0;
    case WM_LBUTTONUP:
        OnMouseUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), static_cast<unsigned>(wParam));
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), static_cast<unsigned>(wParam));
        return 0;
    default:
        return DefaultProc(message, wParam, lParam);
    }
}

void Window::OnNotify(const tagNMHDR& header) {
    DefaultProc(WM_NOTIFY, header.idFrom, reinterpret_cast<intptr_t>(&header));
}

void Window::OnCreate() {
    // Applies fields set before creation: the enabled state, and an explicit font with a redraw.
    // Without a font, the window keeps the one it has.
    EnableWindow(hwnd, enabled);
    if (font)
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
}

void Window::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    // color is a system colour index. GetSysColorBrush returns a shared brush that is not freed.
    FillRect(dc, &paint.rcPaint, GetSysColorBrush(color));
    EndPaint(hwnd, &paint);
}

intptr_t Window::OnCtlColor(HDC dc) {
    return DefaultProc(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0);
}

void Window::Invalidate() {
    if (hwnd != nullptr)
        InvalidateRect(hwnd, nullptr, TRUE);
}

void Window::SetText(const string& value) {
    // Equal text is skipped. Before creation the text is only stored, and Create uses it as the
    // title.
    if (text.Equals(value))
        return;
    text = value;
    if (hwnd != nullptr)
        slib::SetWindowTextOf(hwnd, text);
}

void Window::SetBounds(int left, int top, int clientWidth, int clientHeight) {
    // The sizes are client sizes, turned into window sizes from the window's current styles as
    // Create does. The call also shows the window and repaints it at once without activating it.
    if (left == x && top == y && clientWidth == width && clientHeight == height)
        return;
    x = left;
    y = top;
    width = clientWidth;
    height = clientHeight;
    if (hwnd == nullptr)
        return;
    RECT rect = {0, 0, width, height};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    SetWindowPos(hwnd, nullptr, x, y, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    UpdateWindow(hwnd);
}

// ---- WinForm ----

WinForm::WinForm(Window* parent) : Window(parent) {}

WinForm::~WinForm() {
    if (hwnd == nullptr)
        return;
    // Deleted while its window still exists: the controls' windows go with the form's, and
    // none of them may reach its object again.
    for (int i = 0; i < controls.Count; ++i)
        controls.Get(i)->Detach();
    // The user data is cleared before DestroyWindow, so WM_DESTROY does not reach OnDestroy of
    // this form.
    HWND window = hwnd;
    hwnd = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

void WinForm::CreateParams(WindowCreateParams& params) {
    params.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    params.exStyle = WS_EX_CONTROLPARENT;
    // For position 1, a 400x300 form on a 1920x1080 screen is placed at (760, 390). Position 2
    // centres on the parent's stored position and size, and keeps x and y when there is no parent.
    // Position 0 leaves both place and size to the system.
    switch (position) {
    case 0:
        params.x = CW_USEDEFAULT;
        params.width = CW_USEDEFAULT;
        params.y = 0;
        params.height = 0;
        break;
    case 1:
        params.x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        params.y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        break;
    case 2:
        if (parent != nullptr) {
            params.x = parent->x + (parent->width - width) / 2;
            params.y = parent->y + (parent->height - height) / 2;
        }
        break;
    default:
        break;
    }
}

intptr_t WinForm::WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_MOVE:
        // x and y follow the position that WM_MOVE reports, so a child form centred on this one
        // uses the current place.
        x = GET_X_LPARAM(lParam);
        y = GET_Y_LPARAM(lParam);
        OnMove();
        return 0;
    case WM_SIZE:
        // The size is stored only for a restored window, so a maximised or minimised form keeps
        // its normal client size. showCommand records the state as the matching ShowWindow
        // command.
        if (wParam == SIZE_MAXIMIZED) {
            showCommand = SW_SHOWMAXIMIZED;
        } else if (wParam == SIZE_MINIMIZED) {
            showCommand = SW_SHOWMINIMIZED;
        } else {
            width = LOWORD(lParam);
            height = HIWORD(lParam);
            showCommand = SW_SHOWNORMAL;
        }
        OnSize();
        return 0;
    // When CanClose refuses, returning 0 without calling the default procedure keeps the window
    // open. The default procedure destroys the window.
    case WM_CLOSE:
        if (CanClose()) {
            OnClose();
            DefaultProc(message, wParam, lParam);
        }
        return 0;
    default:
        return Window::WndProc(message, wParam, lParam);
    }
}

void WinForm::OnCreate() {
    EnableWindow(hwnd, enabled);
    // A font assigned before creation is handed to the window without a redraw and dropped. The
    // form then always owns a newly made font.
    if (font) {
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
        font.Reset();
    }
    font.Reset(CreateFontW(12, 5, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                           L"MS Sans Serif"));
    // CreateControls runs only when the list is empty, so a recreated form attaches again the
    // controls it already owns.
    if (controls.Count == 0)
        CreateControls();
    for (int i = 0; i < controls.Count; ++i)
        controls.Get(i)->Attach();
}

void WinForm::OnDestroy() {
    DestroyControls();
}

// Controls without a window are skipped. Each live one gets OnDestroy called directly, then
// Unbind, then Destroy, in that order.
void WinForm::DestroyControls() {
    for (int i = 0; i < controls.Count; ++i) {
        WinControl* control = controls.Get(i);
        if (control->Handle() == nullptr)
            continue;
        control->OnDestroy();
        control->Unbind();
        control->Destroy();
    }
}

// Validates the form's own area without drawing on it, and forces pending paints of the controls.
void WinForm::OnPaint() {
    PAINTSTRUCT paint;
    BeginPaint(hwnd, &paint);
    for (int i = 0; i < controls.Count; ++i) {
        if (HWND control = controls.Get(i)->Handle())
            UpdateWindow(control);
    }
    EndPaint(hwnd, &paint);
}
