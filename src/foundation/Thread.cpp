#include "foundation/Thread.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace slib {

CThread::CThread() = default;

void CThread::OnFinished(int result) {}

// Only raises the flag: the worker notices it at its next CheckAbort or WaitTick.
void CThread::Terminate() {
    Log(string::Format("[thread] terminate %d", static_cast<int>(threadId)));
    abortRequested.store(true);
}

// The body of every started thread. Nothing thrown by Execute reaches the system: it becomes
// result -1 and the error text. With autoDelete the object is gone after OnFinished, so only
// the local result is used from there on.
int CThread::Run(CThread* thread) {
    SetCurrent(thread);
    Log("[thread] started");
    const int result = thread->RunExecute();
    thread->FinishSafely(result);
    if (thread->autoDelete) {
        delete thread;
        SetCurrent(nullptr);
    }
    Log(string::Format("[thread] finished (%d)", result));
    return result;
}

int CThread::RunExecute() {
    try {
        return Execute();
    } catch (const exception& error) {
        errorText = error.Message();
        Log(string::Format("[thread] terminate with error : %s", errorText.CStr()));
    } catch (...) {
        errorText = "unknown error";
        Log("[thread] terminate with unknown error");
    }
    return -1;
}

// A throwing OnFinished would otherwise end the whole process from the thread's entry.
void CThread::FinishSafely(int result) {
    try {
        OnFinished(result);
    } catch (const exception& error) {
        Log(string::Format("[thread] finish handler error : %s", error.Message().CStr()));
    } catch (...) {
        Log("[thread] finish handler error : unknown error");
    }
}

} // namespace slib
