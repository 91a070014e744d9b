#pragma once

#include "foundation/Event.h"

#include <cstdint>
#include <windows.h>

namespace slib {

// A window timer that calls the delegates of OnTimer. The system knows the timer by this
// object's address, so the window's thread must pump messages for it to fire.
class Timer {
public:
    explicit Timer(HWND window);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    virtual void Fire();
    virtual ~Timer();

    void SetInterval(uint32_t milliseconds);
    void SetEnabled(bool value);

    uint32_t Interval() const { return interval; }
    bool Enabled() const { return enabled; }
    HWND Window() const { return window; }

    Event OnTimer;

private:
    static void CALLBACK TimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

    void StopSystemTimer();
    void StartSystemTimerIfArmed();

    HWND window;
    bool enabled = false;
    uint32_t interval = 0;
    bool* destroyedWhileFiring = nullptr;
};

} // namespace slib
