#include "gateway/KeepAliveLock.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <windows.h>

KeepAliveLock::KeepAliveLock() : handle(CreateMutexA(nullptr, FALSE, nullptr)) {
    if (handle == nullptr)
        slib::ThrowOsError("CreateMutex");
}

KeepAliveLock::~KeepAliveLock() {
    CloseHandle(static_cast<HANDLE>(handle));
}

// An abandoned mutex (its owner ended without leaving it) is taken over like a free one.
void KeepAliveLock::Enter() {
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
    if (result == WAIT_ABANDONED)
        slib::Log("warning : [game_proxy] lock taken over from an ended thread");
    else if (result != WAIT_OBJECT_0)
        slib::ThrowOsError("WaitForSingleObject");
}

void KeepAliveLock::Leave() {
    ReleaseMutex(static_cast<HANDLE>(handle));
}
