#include "foundation/PendingException.h"

namespace slib {

namespace {

thread_local std::exception_ptr pendingException;

} // namespace

// A second exception before the loop has seen the first one (a nested dispatch) keeps
// the first: it is the cause.
void KeepPendingException(std::exception_ptr error) {
    if (!pendingException)
        pendingException = error;
}

void RethrowPendingException() {
    if (!pendingException)
        return;
    std::exception_ptr error = pendingException;
    pendingException = nullptr;
    std::rethrow_exception(error);
}

} // namespace slib
