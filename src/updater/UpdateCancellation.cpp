/*
 * Lets a run honour the shared stop request: a request raises abort_operation, and a wait is
 * checked at least every 50 ms.
 */
#include "updater/UpdateCancellation.h"

#include "foundation/Exception.h"

#include <chrono>
#include <thread>

namespace {

// A stop ends a wait within this time.
const int WaitStepMs = 50;

} // namespace

void CUpdateCancellation::ThrowIfCancelled() const {
    if (IsCancelled())
        throw slib::abort_operation();
}

bool CUpdateCancellation::Sleep(int milliseconds) const {
    for (int waited = 0; waited < milliseconds && !IsCancelled(); waited += WaitStepMs) {
        // The last step is cut short: 120 ms sleeps 50, 50, then 20.
        const int step = milliseconds - waited < WaitStepMs ? milliseconds - waited : WaitStepMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
    return !IsCancelled();
}
