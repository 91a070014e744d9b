/*
 * Tests Timer against a hidden STATIC window created for each test. The timer's ticks arrive as
 * messages to that window, and they run only while the test pumps its queue with Pump or
 * PumpUntil. Handlers are fixture members wrapped in MemberDelegateVoid and added to OnTimer; each
 * appends a letter to calls, so the order and count of firings read as a string. Tick also records
 * GetTickCount values, so the countdown tests can measure when the first tick arrived.
 */
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "streams/MemoryStream.h"
#include "support/Pump.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::MemoryLogText;
using testing_support::Pump;
using testing_support::PumpUntil;

using namespace slib;

namespace {

// A hidden window on the test's thread that receives the timers' messages.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zero-size popup that is never shown; it belongs to the test thread, so its messages
        // arrive during Pump.
        window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, window);
    }
    // Runs after the test body, whose timers have already been destroyed by then.
    void TearDown() override { DestroyWindow(window); }

public:
    void Tick() {
        calls += "t";
        tickTimes.push_back(GetTickCount());
    }
    void First() { calls += "a"; }
    void Second() { calls += "b"; }
    // Deletes the timer from inside its own handler; doomed is cleared so the test can tell that
    // the deletion happened.
    void DeleteTimer() {
        calls += "d";
        delete doomed;
        doomed = nullptr;
    }
    void Fail() {
        calls += "f";
        // Throws after recording the call, so the test can check that the timer logs the error and
        // keeps firing.
        throw exception("handler failed");
    }

protected:
    HWND window = nullptr;
    std::string calls;
    std::vector<DWORD> tickTimes;
    // Allocated with new by the test that lets a handler delete its own timer.
    Timer* doomed = nullptr;
};

TEST_F(TimerTest, StartsDisabledWithIntervalZeroAndNoDelegates) {
    Timer timer(window);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(0u, timer.Interval());
    EXPECT_EQ(0, timer.OnTimer.Count);
    EXPECT_EQ(window, timer.Window());
}

TEST_F(TimerTest, FiresItsDelegatesInOrderOfAddition) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::First));
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Second));
    timer.SetInterval(30);
    timer.SetEnabled(true);

    // Stops after six letters or 3 s; the prefix check then shows that each tick ran First, then
    // Second.
    PumpUntil(3000, [&] { return calls.size() >= 6; });

    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ("ababab", calls.substr(0, 6));
}

TEST_F(TimerTest, NeverFiresUnlessEnabledWithAPositiveInterval) {
    struct Case {
        bool enabled;
        uint32_t interval;
    };
    // Each case lacks either the enable flag or a positive interval.
    const Case cases[] = {{true, 0}, {false, 30}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " interval " << c.interval);
        Timer timer(window);
        timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Tick));
        timer.SetInterval(c.interval);
        timer.SetEnabled(c.enabled);
        // Cleared per case so earlier cases cannot leak letters into this one.
        calls.clear();
        Pump(300);
        EXPECT_EQ("", calls);
    }
}

TEST_F(TimerTest, EnablingAnIntervalZeroTimerFiresOnceTheIntervalIsSet) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Tick));
    // Enabled with interval 0 it stays silent; SetInterval(30) alone then starts it.
    timer.SetEnabled(true);
    Pump(200);
    EXPECT_EQ("", calls);

    timer.SetInterval(30);
    PumpUntil(3000, [&] { return !calls.empty(); });
    EXPECT_EQ("t", calls.substr(0, 1));
}

TEST_F(TimerTest, DisablingStopsFiring) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Tick));
    timer.SetInterval(30);
    timer.SetEnabled(true);
    PumpUntil(3000, [&] { return !calls.empty(); });
    ASSERT_FALSE(calls.empty());

    timer.SetEnabled(false);
    calls.clear();
    Pump(300);
    EXPECT_EQ("", calls);
}

// A restart would push the first tick to at least 350 + 600 ms after the start.
TEST_F(TimerTest, SettingTheSameIntervalAgainDoesNotRestartTheCountdown) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Tick));
    timer.SetInterval(600);
    // The countdown starts at SetEnabled; at 350 ms the 600 ms tick has not come yet.
    const DWORD start = GetTickCount();
    timer.SetEnabled(true);
    Pump(350);
    ASSERT_TRUE(tickTimes.empty());

    timer.SetInterval(600);
    PumpUntil(3000, [&] { return !tickTimes.empty(); });

    ASSERT_FALSE(tickTimes.empty());
    // An unchanged countdown ticks near 600 ms; 850 lies between that and the 950 ms or more that
    // a restart would give.
    EXPECT_LT(tickTimes[0] - start, 850u);
}

TEST_F(TimerTest, ChangingTheIntervalRestartsTheCountdown) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Tick));
    timer.SetInterval(600);
    timer.SetEnabled(true);
    Pump(350);
    const DWORD changed = GetTickCount();
    // A new value restarts the countdown, so the tick comes about 601 ms from here, and 550 allows
    // for timer slack. Without a restart it would come about 250 ms (600 - 350) after this point.
    timer.SetInterval(601);
    PumpUntil(3000, [&] { return !tickTimes.empty(); });

    ASSERT_FALSE(tickTimes.empty());
    EXPECT_GE(tickTimes[0] - changed, 550u);
}

TEST_F(TimerTest, ADelegateMayDeleteItsOwnTimer) {
    doomed = new Timer(window);
    doomed->OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::DeleteTimer));
    // Added after DeleteTimer; calls ending as "d" shows that a deleted timer's remaining
    // delegates do not run.
    doomed->OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Second));
    doomed->SetInterval(20);
    doomed->SetEnabled(true);

    PumpUntil(3000, [&] { return doomed == nullptr; });
    // Pumps further so any tick still queued for the deleted timer would show up in calls.
    Pump(200);

    EXPECT_EQ("d", calls);
}

TEST_F(TimerTest, AFailingHandlerIsLoggedAndTheTimerGoesOn) {
    Timer timer(window);
    timer.OnTimer.Add(new MemberDelegateVoid<TimerTest>(this, &TimerTest::Fail));
    timer.SetInterval(20);
    timer.SetEnabled(true);

    PumpUntil(3000, [&] { return calls.size() >= 2; });

    // Two failures in a row show that the exception did not stop the timer.
    EXPECT_EQ("ff", calls.substr(0, 2));
    EXPECT_NE(std::string::npos, MemoryLogText().find("[timer] handler error : handler failed"));
}

} // namespace
