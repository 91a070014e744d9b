#include "foundation/NamedMutex.h"

#include "foundation/Exception.h"

#include <windows.h>

namespace slib {

// Opens the mutex, creating it when no process holds it yet; it is not owned until Lock.
NamedMutex::NamedMutex(const string& name) : handle_(CreateMutexA(nullptr, FALSE, name.CStr())) {
    if (!handle_.IsValid())
        throw os_exception(string::Format("CreateMutex '%s'", name.CStr()));
}

NamedMutex::~NamedMutex() {
    Close();
}

// An abandoned mutex counts as a failure too: its previous owner died holding it. The wait
// has made this thread its owner then, so it is handed back at once rather than kept until
// this thread ends.
void NamedMutex::Lock() {
    const DWORD result = WaitForSingleObject(handle_.Get(), LockTimeoutMs);
    if (result == WAIT_ABANDONED)
        ReleaseMutex(handle_.Get());
    if (result != WAIT_OBJECT_0)
        throw exception("lock fail");
    locked_ = true;
}

void NamedMutex::Close() {
    if (locked_) {
        ReleaseMutex(handle_.Get());
        locked_ = false;
    }
    handle_.Reset();
}

} // namespace slib
