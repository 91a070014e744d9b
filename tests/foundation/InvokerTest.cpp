/*
 * Tests the hidden invoker window that runs delegates on the main thread. Message 2024 carries a
 * delegate pointer in WPARAM; the window invokes and then deletes it. PostToMainThread queues one
 * from any thread, and an exception thrown by a delegate escapes to whoever pumps messages. The
 * fixture creates the window before each test and destroys it after. ProbeDelegate reports into a
 * Record owned by the fixture, whose atomics are read on the main thread after worker threads
 * wrote them.
 */
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/PendingException.h"
#include "foundation/Log.h"
#include "foundation/ScopedWin.h"
#include "foundation/Thread.h"
#include "streams/MemoryStream.h"
#include "support/Pump.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

using testing_support::MemoryLogText;
using testing_support::Pump;
using testing_support::PumpUntil;

using namespace slib;

namespace {

// Records on which thread it ran and that it was deleted; can be told to throw.
class ProbeDelegate : public IDelegateVoid {
public:
    // Counts invocations and deletions and notes the invoking thread. When invokedEvent is set,
    // Invoke also signals it so another thread can wait for the call.
    struct Record {
        std::atomic<int> invoked{0};
        std::atomic<int> deleted{0};
        std::atomic<DWORD> invokedOn{0};
        HANDLE invokedEvent = nullptr;
    };

    explicit ProbeDelegate(Record* record, bool throws = false) : record(record), throws(throws) {}
    ~ProbeDelegate() override { ++record->deleted; }

    bool Equals(const IDelegateVoid* other) const override { return other == this; }
    void Invoke() override {
        record->invokedOn = GetCurrentThreadId();
        ++record->invoked;
        if (record->invokedEvent != nullptr)
            SetEvent(record->invokedEvent);
        // The throw comes after the recording, so a test can check that the delegate ran and was
        // still deleted.
        if (throws)
            throw exception("delegate failed");
    }

private:
    Record* record;
    bool throws;
};

class InvokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = CreateInvokerWindow();
        ASSERT_NE(nullptr, window);
    }
    void TearDown() override { DestroyInvokerWindow(); }

    HWND window = nullptr;
    ProbeDelegate::Record record;
};

// Creating the window a second time returns the published window instead of making another. A
// non-zero GWLP_USERDATA is what the window relies on to handle message 2024.
TEST_F(InvokerTest, TheWindowIsHiddenOfItsClassAndPublished) {
    char className[128] = {0};
    GetClassNameA(window, className, sizeof(className));
    EXPECT_STREQ("WND_{DED32D25-E7B0-41cc-8A06-702EEE1F24BD}", className);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(window, InvokerWindow());
    EXPECT_EQ(window, CreateInvokerWindow());
    EXPECT_NE(0, GetWindowLongPtrA(window, GWLP_USERDATA));
}

// After the window is destroyed, InvokerWindow returns null. A later create publishes the new
// window.
TEST_F(InvokerTest, DestroyingTheWindowUnpublishesIt) {
    DestroyInvokerWindow();
    EXPECT_EQ(nullptr, InvokerWindow());
    EXPECT_FALSE(IsWindow(window));

    window = CreateInvokerWindow();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(window, InvokerWindow());
}

TEST_F(InvokerTest, Message2024RunsTheDelegateAndDeletesIt) {
    // SendMessage runs the window procedure on this thread before returning, so the result, the
    // invocation and the deletion can all be checked right away.
    const LRESULT result =
        SendMessageA(window, 2024, reinterpret_cast<WPARAM>(new ProbeDelegate(&record)), 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, record.invoked.load());
    EXPECT_EQ(1, record.deleted.load());
}

TEST_F(InvokerTest, AWorkersDelegateRunsOnTheMainThread) {
    std::thread worker([&] { PostToMainThread(new ProbeDelegate(&record)); });
    worker.join();
    // Posting only queues the message; the delegate runs when the main thread dispatches it.
    EXPECT_EQ(0, record.invoked.load()) << "ran before the main thread pumped";

    // Pumps for up to 5 seconds until the delegate has been deleted, which also proves that it ran
    // on the thread doing the pumping.
    ASSERT_TRUE(PumpUntil(5000, [&] { return record.deleted.load() == 1; }));
    EXPECT_EQ(1, record.invoked.load());
    EXPECT_EQ(GetCurrentThreadId(), record.invokedOn.load());
}

TEST_F(InvokerTest, AFailingDelegateIsDeletedAndItsExceptionReachesTheLoop) {
    PostToMainThread(new ProbeDelegate(&record, true));
    std::string caught;
    try {
        // The delegate's exception leaves PumpUntil itself, and the delegate is still deleted.
        PumpUntil(5000, [&] { return record.deleted.load() == 1; });
    } catch (const exception& error) {
        caught = error.Message().CStr();
    }
    EXPECT_EQ("delegate failed", caught);
    EXPECT_EQ(1, record.invoked.load());
    EXPECT_EQ(1, record.deleted.load());
}

TEST_F(InvokerTest, WithoutTheWindowAPostedDelegateIsDroppedNotLeaked) {
    DestroyInvokerWindow();
    std::thread worker([&] { PostToMainThread(new ProbeDelegate(&record)); });
    worker.join();
    // A predicate that is never true just pumps for 200 ms, long enough to show nothing arrives
    // later.
    PumpUntil(200, [] { return false; });

    EXPECT_EQ(0, record.invoked.load());
    // With no window to post to, the delegate is deleted at once instead of run, and a warning
    // goes to the log.
    EXPECT_EQ(1, record.deleted.load());
    EXPECT_NE(std::string::npos, MemoryLogText().find("warning : [invoker]"));
}

TEST_F(InvokerTest, DelegatesStillQueuedWhenTheWindowGoesAreFreed) {
    PostToMainThread(new ProbeDelegate(&record));
    PostToMainThread(new ProbeDelegate(&record));
    // The two delegates are still queued when the window goes. They are freed without being run.
    DestroyInvokerWindow();
    PumpUntil(200, [] { return false; });

    EXPECT_EQ(0, record.invoked.load());
    EXPECT_EQ(2, record.deleted.load());
}

// A window of the class made without the handle variable has no user data and leaves 2024 to
// the system.
TEST_F(InvokerTest, AWindowWithoutUserDataIgnoresMessage2024) {
    // No creation parameter is passed, so the window's user data stays zero.
    HWND bare = CreateWindowExA(0, InternalWndClass::Name, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, bare);
    auto* delegate = new ProbeDelegate(&record);
    SendMessageA(bare, 2024, reinterpret_cast<WPARAM>(delegate), 0);
    EXPECT_EQ(0, record.invoked.load());
    EXPECT_EQ(0, record.deleted.load());
    // The window neither ran nor deleted the delegate, so the test frees it.
    delete delegate;
    DestroyWindow(bare);
    // Creating and destroying this bare window leaves the published invoker window unchanged.
    EXPECT_EQ(window, InvokerWindow());
}

// The worker ends only after its delegate ran on this thread, so the wait returns only
// because it dispatched the invoker's message.
TEST_F(InvokerTest, WaitPumpingDispatchesMessagesWhileItWaits) {
    // A manual-reset event that the delegate's Invoke signals.
    ScopedHandle invoked(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    record.invokedEvent = invoked.Get();
    class Poster : public CThread {
    public:
        Poster(ProbeDelegate::Record* record, HANDLE invoked) : record(record), invoked(invoked) {}
        // Waits up to 10 seconds for the thread before the object and the handles it holds go
        // away.
        ~Poster() override { WaitFor(10000); }
        int Execute() override {
            PostToMainThread(new ProbeDelegate(record));
            // The exit code is 5 only if the delegate ran within 10 seconds; WaitPumping hands
            // back that code.
            return WaitForSingleObject(invoked, 10000) == WAIT_OBJECT_0 ? 5 : 0;
        }

    private:
        ProbeDelegate::Record* record;
        HANDLE invoked;
    } poster(&record, invoked.Get());

    poster.Start();

    EXPECT_EQ(5, poster.WaitPumping());
    EXPECT_EQ(GetCurrentThreadId(), record.invokedOn.load());
    EXPECT_EQ(1, record.deleted.load());
}

} // namespace
