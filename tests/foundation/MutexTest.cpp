/*
 * Tests NamedMutex, ScopedLock over CriticalSection, and ScopedHandle with real Win32 objects.
 * Both Win32 mutexes and critical sections let the owning thread enter again, so ownership is
 * always probed from a second thread. FreeForOthers does this for named mutexes. Tests that need a
 * long-lived holder thread coordinate with manual-reset events from NewEvent: the holder signals
 * once it owns the mutex, and every wait on the main side has a timeout.
 */
#include "foundation/CriticalSection.h"
#include "foundation/Exception.h"
#include "foundation/NamedMutex.h"
#include "foundation/ScopedWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

using namespace slib;

namespace {

// The process id keeps two test runs from sharing kernel object names, and each test's distinct
// purpose keeps tests apart within one run; for example "own" in process 1234 gives
// "launcher-test-own-1234".
string UniqueName(const char* purpose) {
    return string::Format("launcher-test-%s-%lu", purpose,
                          static_cast<unsigned long>(GetCurrentProcessId()));
}

HANDLE NewEvent() {
    // The event is manual-reset, starts unsignaled and is unnamed, so once set it stays set and a
    // waiter that arrives late still sees it.
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// Whether another thread could own the mutex at once.
bool FreeForOthers(const string& name) {
    bool acquired = false;
    // The probe must run on a new thread, because a wait from the owning thread would succeed even
    // while that thread holds the mutex.
    std::thread other([&] {
        ScopedHandle mutex(CreateMutexA(nullptr, FALSE, name.CStr()));
        // A zero timeout polls once instead of blocking, so a held mutex gives false at once.
        acquired = WaitForSingleObject(mutex.Get(), 0) == WAIT_OBJECT_0;
        if (acquired)
            ReleaseMutex(mutex.Get());
    });
    // Joining before reading acquired makes the other thread's write visible here.
    other.join();
    return acquired;
}

TEST(MutexTest, LockOwnsTheMutexAndCloseHandsItBack) {
    const string name = UniqueName("own");
    NamedMutex mutex(name);
    EXPECT_FALSE(mutex.Locked());

    mutex.Lock();
    EXPECT_TRUE(mutex.Locked());
    EXPECT_FALSE(FreeForOthers(name));

    mutex.Close();
    EXPECT_FALSE(mutex.Locked());
    EXPECT_FALSE(mutex.IsOpen());
    // Close must give up ownership as well as the handle, or this probe would still fail.
    EXPECT_TRUE(FreeForOthers(name));
}

TEST(MutexTest, DestroyingALockedMutexReleasesIt) {
    const string name = UniqueName("destroy");
    {
        NamedMutex mutex(name);
        mutex.Lock();
    }
    EXPECT_TRUE(FreeForOthers(name));
}

TEST(MutexTest, LockFailsAfterFiveSecondsWhileAnotherThreadHoldsIt) {
    const string name = UniqueName("held");
    ScopedHandle held(NewEvent());
    ScopedHandle release(NewEvent());
    std::thread holder([&] {
        NamedMutex mutex(name);
        mutex.Lock();
        SetEvent(held.Get());
        // The wait is bounded so the holder cannot hang forever if the main thread never sets
        // release.
        WaitForSingleObject(release.Get(), 30000);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.Get(), 10000));

    NamedMutex mutex(name);
    const DWORD start = GetTickCount();
    try {
        mutex.Lock();
        ADD_FAILURE() << "Lock succeeded on a held mutex";
    } catch (const exception& error) {
        EXPECT_STREQ("lock fail", error.Message().CStr());
    }
    const DWORD waited = GetTickCount() - start;
    EXPECT_FALSE(mutex.Locked());
    // Lock is expected to give up after about five seconds; the 100 ms margin covers GetTickCount
    // granularity, and 8000 ms catches a much longer wait.
    EXPECT_GE(waited, 4900u);
    EXPECT_LT(waited, 8000u);

    SetEvent(release.Get());
    holder.join();
}

TEST(MutexTest, LockSucceedsWhenTheHolderLetsGoWithinTheWait) {
    const string name = UniqueName("handover");
    ScopedHandle held(NewEvent());
    std::thread holder([&] {
        NamedMutex mutex(name);
        mutex.Lock();
        SetEvent(held.Get());
        // The holder keeps ownership for 300 ms and then releases it when its NamedMutex is
        // destroyed, well inside the five-second wait.
        Sleep(300);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.Get(), 10000));

    NamedMutex mutex(name);
    EXPECT_NO_THROW(mutex.Lock());
    EXPECT_TRUE(mutex.Locked());
    holder.join();
}

// The holder's object is left open on purpose: its thread ends while owning the mutex.
TEST(MutexTest, AnAbandonedMutexFailsOnceAndIsThenFree) {
    const string name = UniqueName("abandoned");
    std::unique_ptr<NamedMutex> leftBehind;
    std::thread holder([&] {
        // The object is kept in leftBehind, which outlives the thread, so the thread exits while
        // still owning the mutex and Windows marks it abandoned.
        leftBehind.reset(new NamedMutex(name));
        leftBehind->Lock();
    });
    holder.join();

    NamedMutex mutex(name);
    // The first wait after abandonment is reported by Lock as a failure, and the test requires
    // that this failed Lock leaves the mutex unowned.
    EXPECT_THROW(mutex.Lock(), exception);
    EXPECT_FALSE(mutex.Locked());
    EXPECT_TRUE(FreeForOthers(name)) << "the failed lock kept the abandoned mutex";
    // The abandoned state is consumed by the first wait, so a second Lock acquires normally.
    EXPECT_NO_THROW(mutex.Lock());
    EXPECT_TRUE(mutex.Locked());
}

TEST(MutexTest, ScopedLockExcludesOtherThreads) {
    CriticalSection section;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            // Each iteration reads counter, sometimes yields, then writes seen + 1, so without
            // mutual exclusion updates would be lost; Sleep(0) every 1000 iterations invites a
            // switch in the middle of the section.
            ScopedLock lock(section);
            int seen = counter;
            if (i % 1000 == 0)
                Sleep(0);
            counter = seen + 1;
        }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    // Two threads times 100000 increments each.
    EXPECT_EQ(200000, counter);
}

TEST(MutexTest, ScopedLockLeavesWhenTheScopeIsLeftByAnException) {
    CriticalSection section;
    try {
        ScopedLock lock(section);
        // The exception must unwind through ScopedLock's destructor; if the section stayed
        // entered, the thread below would block and join would never return.
        throw 1;
    } catch (int) {
    }
    bool entered = false;
    std::thread other([&] {
        ScopedLock lock(section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

bool HandleIsOpen(HANDLE handle) {
    DWORD flags = 0;
    // GetHandleInformation fails on a handle that is not open, so a nonzero result means the
    // handle is still open.
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(MutexTest, ScopedHandleClosesWhatItOwnsAndNothingElse) {
    HANDLE first = NewEvent();
    HANDLE second = NewEvent();
    {
        ScopedHandle handle(first);
        EXPECT_TRUE(handle.IsValid());
        // Reset closes the handle it owned before it adopts the new one.
        handle.Reset(second);
        EXPECT_FALSE(HandleIsOpen(first));
        EXPECT_EQ(second, handle.Get());

        ScopedHandle moved(std::move(handle));
        EXPECT_EQ(nullptr, handle.Get());
        EXPECT_EQ(second, moved.Get());
        // Release hands ownership back without closing, so leaving the scope closes nothing and
        // the test closes second itself.
        EXPECT_EQ(second, moved.Release());
    }
    EXPECT_TRUE(HandleIsOpen(second));
    CloseHandle(second);

    HANDLE third = NewEvent();
    { ScopedHandle handle(third); }
    EXPECT_FALSE(HandleIsOpen(third));
}

TEST(MutexTest, ScopedHandleTakesBothFailureValuesAsEmpty) {
    ScopedHandle none;
    // Both null and INVALID_HANDLE_VALUE count as empty, and Get returns the stored value
    // unchanged.
    ScopedHandle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(INVALID_HANDLE_VALUE, invalid.Get());
}

} // namespace
