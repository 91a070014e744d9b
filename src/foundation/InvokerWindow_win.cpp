#include "foundation/InvokerWindow.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"

#include <atomic>
#include <memory>

namespace slib {

namespace {

// Written by the window itself on the main thread, read by posting threads.
std::atomic<HWND> invokerWindow{nullptr};

InternalWndClass& WindowClass() {
    static InternalWndClass registration;
    return registration;
}

std::atomic<HWND>* HandleVariable(HWND window) {
    return reinterpret_cast<std::atomic<HWND>*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Delegates still queued when the window goes away would never run; they are freed here.
void DropPendingDelegates(HWND window) {
    MSG message;
    while (PeekMessageA(&message, window, WM_INVOKE_DELEGATE, WM_INVOKE_DELEGATE, PM_REMOVE))
        delete reinterpret_cast<IDelegateVoid*>(message.wParam);
}

// The delegate is deleted whether or not Invoke throws; the exception is kept for the
// message loop, which rethrows it to its guard once the dispatch has returned.
void RunDelegate(WPARAM wParam) {
    std::unique_ptr<IDelegateVoid> delegate(reinterpret_cast<IDelegateVoid*>(wParam));
    if (delegate)
        delegate->Invoke();
}

} // namespace

const char* const InternalWndClass::Name = "WND_{DED32D25-E7B0-41cc-8A06-702EEE1F24BD}";

InternalWndClass::InternalWndClass() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = InvokerWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = Name;
    if (RegisterClassA(&windowClass) == 0)
        throw os_exception("RegisterClass");
}

InternalWndClass::~InternalWndClass() {
    UnregisterClassA(Name, GetModuleHandleA(nullptr));
}

// The creation parameter is the variable that publishes the window's handle; the window
// keeps it in its user data and clears it when it is destroyed.
LRESULT CALLBACK InvokerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTA* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* variable = static_cast<std::atomic<HWND>*>(create->lpCreateParams);
        if (variable != nullptr) {
            variable->store(window);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(variable));
        }
        break;
    }
    case WM_NCDESTROY: {
        std::atomic<HWND>* variable = HandleVariable(window);
        if (variable != nullptr)
            variable->store(nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        DropPendingDelegates(window);
        break;
    }
    case WM_INVOKE_DELEGATE:
        if (HandleVariable(window) != nullptr) {
            return CallCatching<LRESULT>(0, [wParam] {
                RunDelegate(wParam);
                return LRESULT(0);
            });
        }
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateInvokerWindow() {
    if (invokerWindow.load() != nullptr)
        return invokerWindow.load();
    WindowClass();
    HWND window = CreateWindowExA(0, InternalWndClass::Name, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), &invokerWindow);
    if (window == nullptr)
        throw os_exception("CreateWindow");
    return window;
}

void DestroyInvokerWindow() {
    HWND window = invokerWindow.load();
    if (window != nullptr)
        DestroyWindow(window);
}

HWND InvokerWindow() {
    return invokerWindow.load();
}

void PostToMainThread(IDelegateVoid* delegate) {
    HWND window = invokerWindow.load();
    if (window != nullptr &&
        PostMessageA(window, WM_INVOKE_DELEGATE, reinterpret_cast<WPARAM>(delegate), 0))
        return;
    Log("warning : [invoker] no main thread window, call dropped");
    delete delegate;
}

} // namespace slib
