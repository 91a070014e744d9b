/*
 * Polls a condition every 50 ms until it holds or the time is up. WaitPumping also dispatches this
 * thread's messages between checks.
 */
#include "support/Wait.h"

namespace testing_support {

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

bool WaitPumping(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        // The wait wakes as soon as a message arrives, and otherwise after at most 50 ms, so the
        // condition is checked again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        // Messages are dispatched without TranslateMessage, so key presses produce no character
        // messages here.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    return true;
}

} // namespace testing_support
