#pragma once

#include <exception>

namespace slib {

// Exceptions must not unwind through the system's window-message dispatch (the 32-bit
// build's unwinder cannot cross it). A window procedure runs its body through
// CallCatching, which keeps an escaping exception for the thread; the message loop calls
// RethrowPendingException right after DispatchMessage returns, so the exception reaches
// the loop's guard as if it had passed through the dispatch.
void KeepPendingException(std::exception_ptr error);
void RethrowPendingException();

template <typename Result, typename Body> Result CallCatching(Result failed, Body body) {
    try {
        return body();
    } catch (...) {
        KeepPendingException(std::current_exception());
        return failed;
    }
}

} // namespace slib
