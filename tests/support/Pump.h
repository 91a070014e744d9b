#pragma once

#include "foundation/PendingException.h"

#include <windows.h>

namespace testing_support {

// Dispatches the calling thread's messages until done says so or the time is up; returns
// whether done said so. The goal is looked at after each message, not only when the queue
// runs dry, so that a timer faster than its handler cannot hide it. An exception a handler
// left pending is raised here, as the program's own message loop would.
template <class Predicate> bool PumpUntil(DWORD milliseconds, Predicate done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds - elapsed, QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (!done() && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            slib::RethrowPendingException();
        }
    }
    return true;
}

// Dispatches the calling thread's messages for the given time.
inline void Pump(DWORD milliseconds) {
    PumpUntil(milliseconds, [] { return false; });
}

} // namespace testing_support
