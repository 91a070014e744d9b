#include "support/RealInput.h"

namespace testing_support {

RealInputTurn::RealInputTurn() : mutex_(CreateMutexA(nullptr, FALSE, "LauncherTestsRealInput")) {
    // An owner that ended without releasing hands the turn on (WAIT_ABANDONED).
    if (mutex_ != nullptr)
        WaitForSingleObject(mutex_, 120000);
}

RealInputTurn::~RealInputTurn() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

} // namespace testing_support
