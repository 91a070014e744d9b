#pragma once

namespace slib {

// Called by WaitTick with the waiting code's counter; the counter's address tells one wait
// from another.
using WaitHook = void (*)(int& counter);

void CheckAbort();
void WaitTick(int& counter);

// Installs the process-wide wait hook; null removes it.
void SetWaitHook(WaitHook hook);
WaitHook CurrentWaitHook();

} // namespace slib
