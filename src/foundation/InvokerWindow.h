#pragma once

#include "foundation/Delegate.h"

#include <windows.h>

namespace slib {

// The message that carries a delegate (first parameter) to the invoker window.
const UINT WM_INVOKE_DELEGATE = 2024;

// Registers the invoker window's class for as long as it lives.
class InternalWndClass {
public:
    InternalWndClass();
    ~InternalWndClass();
    InternalWndClass(const InternalWndClass&) = delete;
    InternalWndClass& operator=(const InternalWndClass&) = delete;

    static const char* const Name;
};

LRESULT CALLBACK InvokerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the hidden invoker window on the calling thread, which becomes the thread that runs
// posted delegates; returns the existing window when there is one already.
HWND CreateInvokerWindow();
void DestroyInvokerWindow();
HWND InvokerWindow();

// Hands the delegate to the main thread, which invokes and then deletes it. Returns at once;
// when there is no invoker window the delegate is deleted without being called.
void PostToMainThread(IDelegateVoid* delegate);

} // namespace slib
