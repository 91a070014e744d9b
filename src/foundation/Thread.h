#pragma once

#include "foundation/String.h"

#include <atomic>
#include <cstdint>

namespace slib {

struct ThreadEntry;

// A worker thread. A derived class supplies Execute; Start runs it on a new system thread.
// Cancellation is cooperative: Terminate only raises a flag that the worker's waits test
// (CheckAbort, WaitTick) and answer with abort_operation.
class CThread {
public:
    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual int Execute() = 0;
    virtual void OnFinished(int result);
    virtual ~CThread();
    virtual void Terminate();

    void Start();
    bool IsRunning() const;
    int ExitCode() const;
    int WaitPumping();
    bool WaitFor(uint32_t milliseconds) const;
    void Kill();

    string ErrorText() const { return errorText; }
    bool AbortRequested() const { return abortRequested.load(); }
    uint32_t ThreadId() const { return threadId; }
    bool AutoDelete() const { return autoDelete; }
    void SetAutoDelete(bool value) { autoDelete = value; }

    static CThread* Current();

protected:
    uint32_t threadId = 0;
    void* handle = nullptr;
    string errorText;
    std::atomic<bool> abortRequested{false};
    bool autoDelete = false;

    // Records the object of the calling thread in the thread-local slot.
    static void SetCurrent(CThread* thread);

private:
    friend struct ThreadEntry;

    static int Run(CThread* thread);
    int RunExecute();
    void FinishSafely(int result);
    void CloseThreadHandle();
};

// The process's main thread. Its object is created before main, registered as the main
// thread's object, and never ends.
class CMainThread : public CThread {
public:
    CMainThread();

    int Execute() override { return 0; }
};

CMainThread& MainThread();

} // namespace slib
