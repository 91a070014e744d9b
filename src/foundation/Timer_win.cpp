#include "foundation/Timer.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace slib {

Timer::Timer(HWND window) : window(window) {}

// The event deletes its delegates with it. A delegate may delete the timer it runs from (a
// one-shot timer does); Fire is told so and stops touching the object.
Timer::~Timer() {
    StopSystemTimer();
    if (destroyedWhileFiring != nullptr)
        *destroyedWhileFiring = true;
}

void Timer::Fire() {
    bool destroyed = false;
    bool* outerFlag = destroyedWhileFiring;
    destroyedWhileFiring = &destroyed;
    for (int i = 0; i < OnTimer.Count; ++i) {
        OnTimer.Get(i)->Invoke();
        if (destroyed) {
            if (outerFlag != nullptr)
                *outerFlag = true;
            return;
        }
    }
    destroyedWhileFiring = outerFlag;
}

void Timer::SetInterval(uint32_t milliseconds) {
    if (milliseconds == interval)
        return;
    StopSystemTimer();
    interval = milliseconds;
    StartSystemTimerIfArmed();
}

void Timer::SetEnabled(bool value) {
    StopSystemTimer();
    enabled = value;
    StartSystemTimerIfArmed();
}

void Timer::StopSystemTimer() {
    KillTimer(window, reinterpret_cast<UINT_PTR>(this));
}

void Timer::StartSystemTimerIfArmed() {
    if (!enabled || interval == 0)
        return;
    if (SetTimer(window, reinterpret_cast<UINT_PTR>(this), interval, TimerProc) == 0)
        throw os_exception("SetTimer");
}

// Runs on the window's thread from its message loop. Nothing may unwind into the system
// from here, so failures of a handler end in the log.
void CALLBACK Timer::TimerProc(HWND window, UINT message, UINT_PTR id, DWORD time) {
    try {
        reinterpret_cast<Timer*>(id)->Fire();
    } catch (const exception& error) {
        Log(string::Format("[timer] handler error : %s", error.Message().CStr()));
    } catch (...) {
        Log("[timer] handler error : unknown error");
    }
}

} // namespace slib
