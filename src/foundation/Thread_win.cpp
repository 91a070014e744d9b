#include "foundation/Thread.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"

#include <windows.h>

namespace slib {

namespace {

// One system TLS index for the whole process; every thread keeps its CThread there.
DWORD ThreadSlot() {
    static const DWORD index = TlsAlloc();
    return index;
}

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

} // namespace

// Entry point handed to the system; the object's fields are complete before it runs, because
// the thread is created suspended.
struct ThreadEntry {
    static DWORD WINAPI Routine(LPVOID parameter) {
        return static_cast<DWORD>(CThread::Run(static_cast<CThread*>(parameter)));
    }
};

CThread* CThread::Current() {
    return static_cast<CThread*>(TlsGetValue(ThreadSlot()));
}

void CThread::SetCurrent(CThread* thread) {
    TlsSetValue(ThreadSlot(), thread);
}

// A self-deleting thread runs its destructor on itself and is still running then; that is
// expected and not worth a warning.
CThread::~CThread() {
    try {
        if (!autoDelete && IsRunning())
            Log("[thread] WARNING: thread object does not release.");
    } catch (...) {
        // A failed query must not escape a destructor; the handle is closed regardless.
    }
    CloseThreadHandle();
}

void CThread::CloseThreadHandle() {
    if (handle != nullptr) {
        CloseHandle(AsHandle(handle));
        handle = nullptr;
    }
}

// The thread starts suspended so that handle and threadId are recorded before Execute can
// run (and, with autoDelete, before the object can delete itself).
void CThread::Start() {
    if (IsRunning())
        throw exception("thread in progress");
    CloseThreadHandle();
    errorText = string();
    abortRequested.store(false);
    DWORD id = 0;
    HANDLE created = CreateThread(nullptr, 0, ThreadEntry::Routine, this, CREATE_SUSPENDED, &id);
    if (created == nullptr)
        throw os_exception();
    handle = created;
    threadId = id;
    if (ResumeThread(created) == static_cast<DWORD>(-1))
        throw os_exception();
}

bool CThread::IsRunning() const {
    if (handle == nullptr)
        return false;
    DWORD code = 0;
    if (!GetExitCodeThread(AsHandle(handle), &code))
        throw os_exception();
    return code == STILL_ACTIVE;
}

int CThread::ExitCode() const {
    if (handle == nullptr)
        return 0;
    DWORD code = 0;
    if (!GetExitCodeThread(AsHandle(handle), &code))
        throw os_exception();
    if (code == STILL_ACTIVE)
        throw exception("thread in progress");
    return static_cast<int>(code);
}

// Keeps the calling thread's windows alive while it waits. A quit message ends the wait
// early: the worker is asked to stop and the caller gets -1.
int CThread::WaitPumping() {
    if (!IsRunning())
        return 0;
    HANDLE waited = AsHandle(handle);
    for (;;) {
        const DWORD result =
            MsgWaitForMultipleObjectsEx(1, &waited, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0)
            return ExitCode();
        if (result != WAIT_OBJECT_0 + 1)
            throw os_exception();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                Terminate();
                return -1;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
            RethrowPendingException();
        }
    }
}

// A plain wait without message pumping, for cooperative shutdown with a deadline.
bool CThread::WaitFor(uint32_t milliseconds) const {
    if (handle == nullptr)
        return true;
    const DWORD result = WaitForSingleObject(AsHandle(handle), milliseconds);
    if (result == WAIT_FAILED)
        throw os_exception();
    return result == WAIT_OBJECT_0;
}

void CThread::Kill() {
    Log(string::Format("warning : [thread] kill %d", static_cast<int>(threadId)));
    if (handle != nullptr)
        TerminateThread(AsHandle(handle), static_cast<DWORD>(-1));
}

// The main thread's handle is a real one (not the pseudo-handle), so that other threads can
// query and wait on it like on any worker.
CMainThread::CMainThread() {
    HANDLE real = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    handle = real;
    threadId = GetCurrentThreadId();
    SetCurrent(this);
}

// Never destroyed: threads may still ask for it while the process ends.
CMainThread& MainThread() {
    static CMainThread* const instance = new CMainThread();
    return *instance;
}

namespace {

// Creates the main thread's object during static initialisation, on the main thread.
const bool mainThreadRegistered = (MainThread(), true);

} // namespace

} // namespace slib
