/*
 * Tests CThread through small subclasses whose Execute runs a supplied body. Each test starts a
 * worker and waits for it with WaitFor or WaitPumping, then checks its exit code, error text,
 * abort flag and log lines. Gate holds a worker at a known point so a test can query or terminate
 * it mid-run, and WaitTickForever is a long wait that only a Terminate ends. The tests expect
 * three things: an exception from Execute ends the thread with -1 and its message as ErrorText;
 * Terminate makes the thread's next WaitTick or CheckAbort throw abort_operation; and the main
 * thread and threads not started by CThread are not aborted.
 */
#include "foundation/Cancellation.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ScopedWin.h"
#include "foundation/Thread.h"
#include "streams/MemoryStream.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using testing_support::LogHas;

using namespace slib;

namespace {

// A manual-reset event the tests use to hold a worker at a known point.
class Gate {
public:
    // Manual reset (TRUE) and initially closed (FALSE): once opened it stays open, so every waiter
    // passes, even one that arrives after Open.
    Gate() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    void Open() { SetEvent(event.Get()); }
    // Returns false on a timeout and on a failed wait alike, since only WAIT_OBJECT_0 counts as
    // open.
    bool WaitOpen(DWORD ms) { return WaitForSingleObject(event.Get(), ms) == WAIT_OBJECT_0; }

private:
    ScopedHandle event;
};

// Runs the given body as its Execute.
class LambdaThread : public CThread {
public:
    explicit LambdaThread(std::function<int()> body) : body(std::move(body)) {}
    // Waits up to 10 s so the worker is not still running body, which may capture the test's
    // locals, when the object goes away; the result is ignored.
    ~LambdaThread() override { WaitFor(10000); }

    int Execute() override { return body(); }

private:
    std::function<int()> body;
};

// Spins in WaitTick the way a long wait does, until someone terminates it.
int WaitTickForever() {
    // ticks is only WaitTick's counter; the loop has no exit, so the body ends only through the
    // abort_operation that WaitTick throws after Terminate.
    int ticks = 0;
    for (;;) {
        WaitTick(ticks);
        // The sleep keeps the loop from spinning a core between checks.
        Sleep(10);
    }
}

TEST(ThreadTest, ExitCodeOfExecuteIsTheThreadsExitCodeAndIsLogged) {
    LambdaThread thread([] { return 7; });
    thread.Start();
    // ASSERT stops the test here rather than read the state of a thread that is still running.
    ASSERT_TRUE(thread.WaitFor(10000));

    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(7, thread.ExitCode());
    EXPECT_TRUE(thread.ErrorText().IsEmpty());
    // The id stays readable after the thread has finished.
    EXPECT_NE(0u, thread.ThreadId());
    EXPECT_TRUE(LogHas("[thread] started"));
    EXPECT_TRUE(LogHas("[thread] finished (7)"));
}

struct FailureCase {
    const char* name;
    std::function<int()> body;
    const char* errorText;
    const char* logLine;
};

TEST(ThreadTest, WhateverExecuteThrowsEndsTheThreadWithMinusOne) {
    // Each case pairs a thrown value with the expected ErrorText and log line. errorText is null
    // where the message carries system error text, so that case only checks that the text is
    // non-empty.
    const FailureCase cases[] = {
        {"exception", []() -> int { throw exception("x"); }, "x",
         "[thread] terminate with error : x"},
        {"os_exception subclass",
         []() -> int {
             // Gives os_exception an OS error code to describe in its message.
             SetLastError(ERROR_FILE_NOT_FOUND);
             throw os_exception("open");
         },
         nullptr, "[thread] terminate with error : open провалено - "},
        {"abort_operation", []() -> int { throw abort_operation(); }, "operation aborted",
         "[thread] terminate with error : operation aborted"},
        {"foreign type", []() -> int { throw 42; }, "unknown error",
         "[thread] terminate with unknown error"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh thread per case, destroyed at the end of each iteration after its destructor's
        // wait.
        LambdaThread thread(c.body);
        thread.Start();
        ASSERT_TRUE(thread.WaitFor(10000));
        EXPECT_EQ(-1, thread.ExitCode());
        if (c.errorText != nullptr)
            EXPECT_STREQ(c.errorText, thread.ErrorText().CStr());
        else
            EXPECT_FALSE(thread.ErrorText().IsEmpty());
        EXPECT_TRUE(LogHas(c.logLine));
        EXPECT_TRUE(LogHas("[thread] finished (-1)"));
    }
}

TEST(ThreadTest, TerminateEndsAThreadWaitingInWaitTick) {
    LambdaThread thread(WaitTickForever);
    thread.Start();
    // A false result after 100 ms shows the worker is stuck in its loop before Terminate is tried.
    EXPECT_FALSE(thread.WaitFor(100));

    // Terminate only asks; the worker ends itself at its next WaitTick, hence the wait below.
    thread.Terminate();

    ASSERT_TRUE(thread.WaitFor(5000));
    EXPECT_EQ(-1, thread.ExitCode());
    EXPECT_STREQ("operation aborted", thread.ErrorText().CStr());
    EXPECT_TRUE(thread.AbortRequested());
    // The log line names the terminated thread by its id.
    EXPECT_TRUE(LogHas(std::string("[thread] terminate ") + std::to_string(thread.ThreadId())));
}

TEST(ThreadTest, CheckAbortOnTheMainThreadNeverThrows) {
    // MainThread is the object for the thread running the tests, and Current returns it here.
    EXPECT_EQ(&MainThread(), CThread::Current());
    EXPECT_EQ(GetCurrentThreadId(), MainThread().ThreadId());
    EXPECT_TRUE(MainThread().IsRunning());

    // On the main thread this request is ignored by CheckAbort and WaitTick, and WaitTick still
    // counts, from 0 to 1.
    MainThread().Terminate();

    EXPECT_NO_THROW(CheckAbort());
    int ticks = 0;
    EXPECT_NO_THROW(WaitTick(ticks));
    EXPECT_EQ(1, ticks);
}

TEST(ThreadTest, ThreadsNotStartedByCThreadHaveNoObjectAndAreNeverAborted) {
    // Starts non-null so the check below proves that Current returned null on the foreign thread.
    CThread* seen = &MainThread();
    bool threw = false;
    std::thread foreign([&] {
        seen = CThread::Current();
        try {
            CheckAbort();
        } catch (...) {
            threw = true;
        }
    });
    // join makes the plain writes to seen and threw visible here.
    foreign.join();
    EXPECT_EQ(nullptr, seen);
    EXPECT_FALSE(threw);
}

TEST(ThreadTest, CurrentIsTheRunningThreadsOwnObject) {
    std::atomic<CThread*> seen{nullptr};
    LambdaThread thread([&] {
        seen = CThread::Current();
        return 0;
    });
    thread.Start();
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(&thread, seen.load());
}

TEST(ThreadTest, StateQueriesWhileRunningAndBeforeStart) {
    Gate release;
    LambdaThread thread([&] {
        release.WaitOpen(INFINITE);
        return 3;
    });
    // Before Start the thread reports not running, exit code 0, WaitPumping 0, and WaitFor true
    // even with a zero timeout.
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(0, thread.ExitCode());
    EXPECT_EQ(0, thread.WaitPumping());
    EXPECT_TRUE(thread.WaitFor(0));

    thread.Start();
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.WaitFor(50));
    // ExitCode throws while the thread runs, with the message checked below.
    try {
        thread.ExitCode();
        ADD_FAILURE() << "ExitCode of a running thread returned";
    } catch (const exception& error) {
        EXPECT_STREQ("thread in progress", error.Message().CStr());
    }

    release.Open();
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(3, thread.ExitCode());
}

TEST(ThreadTest, AFinishedThreadStartsAgainWithAFreshState) {
    std::atomic<int> runs{0};
    LambdaThread thread([&]() -> int {
        // The first run throws and the second returns 2, so the two Starts differ only in the run
        // count.
        if (++runs == 1)
            throw exception("first run fails");
        CheckAbort();
        return 2;
    });
    thread.Start();
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(-1, thread.ExitCode());
    // Terminate after the thread has ended sets the abort flag. The checks below show that the
    // next Start clears it, along with the exit code and error text; otherwise CheckAbort in the
    // second run would throw.
    thread.Terminate();

    thread.Start();
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(2, thread.ExitCode());
    EXPECT_TRUE(thread.ErrorText().IsEmpty());
    EXPECT_FALSE(thread.AbortRequested());
}

TEST(ThreadTest, StartingARunningThreadIsRefused) {
    Gate release;
    LambdaThread thread([&] {
        release.WaitOpen(INFINITE);
        return 0;
    });
    thread.Start();
    // The body is still blocked on the gate, so Start throws; opening the gate afterwards lets the
    // destructor's wait finish.
    EXPECT_THROW(thread.Start(), exception);
    release.Open();
}

TEST(ThreadTest, KillEndsAThreadThatIgnoresTerminate) {
    Gate never;
    LambdaThread thread([&] {
        never.WaitOpen(INFINITE);
        return 0;
    });
    thread.Start();
    thread.Terminate();
    // The body never calls CheckAbort or WaitTick, so Terminate alone leaves it running.
    EXPECT_FALSE(thread.WaitFor(200));

    // Ends the thread by force; the exit code still reads -1, and a warning with the thread id
    // goes to the log.
    thread.Kill();

    ASSERT_TRUE(thread.WaitFor(5000));
    EXPECT_EQ(-1, thread.ExitCode());
    EXPECT_TRUE(LogHas("warning : [thread] kill " + std::to_string(thread.ThreadId())));
}

TEST(ThreadTest, WaitPumpingWithoutMessagesReturnsTheExitCode) {
    LambdaThread thread([] {
        Sleep(100);
        return 9;
    });
    thread.Start();
    // WaitPumping blocks until the thread ends and returns its exit code.
    EXPECT_EQ(9, thread.WaitPumping());
}

TEST(ThreadTest, AQuitMessageEndsWaitPumpingAndTerminatesTheThread) {
    LambdaThread thread(WaitTickForever);
    thread.Start();
    // Queues WM_QUIT on the test thread. WaitPumping meets it while pumping, terminates the worker
    // and returns -1. As checked below, it also removes the message from the queue.
    PostQuitMessage(0);

    EXPECT_EQ(-1, thread.WaitPumping());

    EXPECT_TRUE(thread.AbortRequested());
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        << "the quit message was left in the queue";
    ASSERT_TRUE(thread.WaitFor(5000));
    EXPECT_STREQ("operation aborted", thread.ErrorText().CStr());
}

// Records what the start routine does with it; it deletes itself when autoDelete is set.
class ReportingThread : public CThread {
public:
    ReportingThread(bool selfDeleting, int result, std::atomic<int>* finishedWith,
                    std::atomic<DWORD>* finishedOn, HANDLE destroyed)
        : result(result), finishedWith(finishedWith), finishedOn(finishedOn), destroyed(destroyed) {
        // autoDelete makes the thread delete this object after it finishes, so the test waits on
        // destroyed instead of on the thread.
        autoDelete = selfDeleting;
    }
    // Signals the event so the test can tell when the self-deleting object is gone.
    ~ReportingThread() override { SetEvent(destroyed); }

    int Execute() override { return result; }
    // Receives Execute's result and records the calling thread's id, so the test can compare it
    // with the worker's.
    void OnFinished(int value) override {
        *finishedWith = value;
        *finishedOn = GetCurrentThreadId();
    }

private:
    int result;
    std::atomic<int>* finishedWith;
    std::atomic<DWORD>* finishedOn;
    HANDLE destroyed;
};

TEST(ThreadTest, OnFinishedRunsOnTheThreadAndAutoDeleteFreesTheObject) {
    ScopedHandle destroyed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> finishedWith{0};
    std::atomic<DWORD> finishedOn{0};
    auto* thread = new ReportingThread(true, 11, &finishedWith, &finishedOn, destroyed.Get());
    thread->Start();
    const DWORD id = thread->ThreadId();

    // Waits on destroyed, not on the thread, because the object deletes itself.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(destroyed.Get(), 10000));
    EXPECT_EQ(11, finishedWith.load());
    EXPECT_EQ(id, finishedOn.load());
    // The log must not carry the warning about an unreleased thread object.
    EXPECT_FALSE(LogHas("[thread] WARNING: thread object does not release."));
}

TEST(ThreadTest, AThrowingOnFinishedDoesNotEndTheProcess) {
    class Throwing : public CThread {
    public:
        ~Throwing() override { WaitFor(10000); }
        int Execute() override { return 4; }
        // The test expects the exit code from Execute to stand and the process to keep running
        // despite this throw.
        void OnFinished(int) override { throw exception("finish failed"); }
    } thread;
    thread.Start();
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(4, thread.ExitCode());
}

// Records which counter the hook saw and its value at the time.
std::atomic<int*> hookedCounter{nullptr};
std::atomic<int> hookedValue{0};
// Hook for SetWaitHook: stores the address and current value of the counter passed to WaitTick.
// This lets a test see that the hook got the caller's own counter, and when.
void RecordTick(int& counter) {
    hookedCounter = &counter;
    hookedValue = counter;
}

TEST(ThreadTest, WaitTickCountsAndFeedsTheInstalledHook) {
    int ticks = 5;
    // With no hook installed WaitTick only increments, 5 to 6.
    WaitTick(ticks);
    EXPECT_EQ(6, ticks);

    SetWaitHook(RecordTick);
    WaitTick(ticks);
    EXPECT_EQ(7, ticks);
    EXPECT_EQ(&ticks, hookedCounter.load());
    // The hook saw 7, so WaitTick increments before it calls the hook.
    EXPECT_EQ(7, hookedValue.load());

    SetWaitHook(nullptr);
    WaitTick(ticks);
    EXPECT_EQ(8, ticks);
    // After SetWaitHook(nullptr) the count still grows to 8, but the hook's record stays at 7.
    EXPECT_EQ(7, hookedValue.load());
}

TEST(ThreadTest, AnAbortedWaitTickNeitherCountsNorCallsTheHook) {
    SetWaitHook(RecordTick);
    // Resets the value a hook call would overwrite, so 0 afterwards means no call.
    hookedValue = 0;
    std::atomic<int> ticksAfterAbort{-1};
    Gate terminated;
    LambdaThread thread([&] {
        // The body waits until Terminate has been called, so the very first WaitTick already sees
        // the abort.
        terminated.WaitOpen(INFINITE);
        int ticks = 0;
        try {
            WaitTick(ticks);
        } catch (const abort_operation&) {
            ticksAfterAbort = ticks;
            // Rethrown so the thread ends with abort_operation and its ErrorText can be checked.
            throw;
        }
        return 0;
    });
    thread.Start();
    thread.Terminate();
    terminated.Open();
    ASSERT_TRUE(thread.WaitFor(10000));
    // Removed again so the process-wide hook does not reach later tests.
    SetWaitHook(nullptr);

    EXPECT_EQ(0, ticksAfterAbort.load());
    EXPECT_EQ(0, hookedValue.load());
    EXPECT_STREQ("operation aborted", thread.ErrorText().CStr());
}

} // namespace
