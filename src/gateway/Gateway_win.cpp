// The gateway's own calls to the system: the keep-alive lock and the random source.
#include "gateway/KeepAliveLock.h"
#include "gateway/RandomBytes.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <windows.h>

// The generator behind CryptGenRandom, exported by advapi32 under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

KeepAliveLock::KeepAliveLock() : mutex(CreateMutexA(nullptr, FALSE, nullptr)) {
    if (!mutex.IsValid())
        slib::ThrowOsError("CreateMutex");
}

// An abandoned mutex (its owner ended without leaving it) is taken over like a free one.
void KeepAliveLock::Enter() {
    const DWORD result = WaitForSingleObject(mutex.Get(), INFINITE);
    if (result == WAIT_ABANDONED)
        slib::Log("warning : [game_proxy] lock taken over from an ended thread");
    else if (result != WAIT_OBJECT_0)
        slib::ThrowOsError("WaitForSingleObject");
}

void KeepAliveLock::Leave() {
    ReleaseMutex(mutex.Get());
}

void FillWithRandomBytes(unsigned char* bytes, int count) {
    if (!SystemFunction036(bytes, static_cast<ULONG>(count)))
        slib::ThrowOsError("RtlGenRandom");
}
