#include "foundation/Cancellation.h"

#include "foundation/Exception.h"
#include "foundation/Thread.h"

#include <atomic>

namespace slib {

namespace {

// Installed by the main thread, called on workers.
std::atomic<WaitHook>& WaitHookSlot() {
    static std::atomic<WaitHook> hook{nullptr};
    return hook;
}

} // namespace

// The main thread is never aborted this way: its loop ends through its own messages. Threads
// this program did not start have no object and are never aborted either.
void CheckAbort() {
    CThread* current = CThread::Current();
    if (current == nullptr || current == &MainThread())
        return;
    if (current->AbortRequested())
        throw abort_operation();
}

void WaitTick(int& counter) {
    CheckAbort();
    ++counter;
    const WaitHook hook = WaitHookSlot().load();
    if (hook != nullptr)
        hook(counter);
}

void SetWaitHook(WaitHook hook) {
    WaitHookSlot().store(hook);
}

WaitHook CurrentWaitHook() {
    return WaitHookSlot().load();
}

} // namespace slib
