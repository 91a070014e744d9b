/*
 * Tests static and member delegates (Invoke and Equals) and the Event that owns them. Event.Add
 * rejects an equal delegate and deletes it, RemoveEqual deletes the stored match, Fire calls
 * delegates in order of addition, including ones added during Fire, and the Event deletes what it
 * holds when it goes away. Every target appends to the global calls string, which the fixture
 * clears before each test, and CountingDelegate counts its own destruction to show who deleted it.
 */
#include "foundation/Delegate.h"
#include "foundation/Event.h"

#include <gtest/gtest.h>

#include <string>

using namespace slib;

namespace {

// A trace shared by all targets; each test compares it with the calls it expects, in order.
std::string calls;

void CallA() {
    calls += "A";
}
void CallB() {
    calls += "B";
}

class Recorder {
public:
    explicit Recorder(const char* name) : name(name) {}
    void First() { calls += std::string(name) + "1"; }
    void Second() { calls += std::string(name) + "2"; }

private:
    const char* name;
};

// A class with the same shape as Recorder, so that only the delegate's type tells them apart.
class OtherRecorder {
public:
    void First() {}
};

// Counts its own destruction, to show who deletes delegates.
class CountingDelegate : public IDelegateVoid {
public:
    CountingDelegate(int id, int* destroyed) : id(id), destroyed(destroyed) {}
    ~CountingDelegate() override { ++*destroyed; }
    // Equal only to another CountingDelegate with the same id. The dynamic_cast yields null both
    // for other delegate types and for a null argument, so those compare unequal.
    bool Equals(const IDelegateVoid* other) const override {
        const CountingDelegate* same = dynamic_cast<const CountingDelegate*>(other);
        return same && same->id == id;
    }
    void Invoke() override { calls += std::to_string(id); }

private:
    int id;
    int* destroyed;
};

class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
};

TEST_F(DelegateTest, StaticAndMemberDelegatesCallTheirTargets) {
    Recorder x("x");
    StaticDelegateVoid a(&CallA);
    MemberDelegateVoid<Recorder> second(&x, &Recorder::Second);
    a.Invoke();
    second.Invoke();
    a.Invoke();
    EXPECT_EQ("Ax2A", calls);
}

// Two delegates are equal only when they have the same delegate type, target object and function.
// Mixed pairs are checked in both directions, and comparison with null is always false.
TEST_F(DelegateTest, EqualityFollowsTypeTargetAndFunction) {
    Recorder x("x");
    Recorder y("y");
    OtherRecorder other;
    StaticDelegateVoid a(&CallA);
    StaticDelegateVoid a2(&CallA);
    StaticDelegateVoid b(&CallB);
    MemberDelegateVoid<Recorder> xFirst(&x, &Recorder::First);
    MemberDelegateVoid<Recorder> xFirst2(&x, &Recorder::First);
    MemberDelegateVoid<Recorder> xSecond(&x, &Recorder::Second);
    MemberDelegateVoid<Recorder> yFirst(&y, &Recorder::First);
    MemberDelegateVoid<OtherRecorder> otherFirst(&other, &OtherRecorder::First);

    struct Case {
        const IDelegateVoid* left;
        const IDelegateVoid* right;
        bool equal;
    } cases[] = {
        {&a, &a, true},
        {&a, &a2, true},
        {&a, &b, false},
        {&a, &xFirst, false},
        {&xFirst, &a, false},
        {&xFirst, &xFirst2, true},
        {&xFirst, &xSecond, false},
        {&xFirst, &yFirst, false},
        {&xFirst, &otherFirst, false},
        {&otherFirst, &xFirst, false},
        {&a, nullptr, false},
        {&xFirst, nullptr, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].equal, cases[i].left->Equals(cases[i].right)) << "case " << i;
}

TEST_F(DelegateTest, EventFiresInOrderOfAddition) {
    Recorder x("x");
    Event event;
    EXPECT_TRUE(event.Add(new MemberDelegateVoid<Recorder>(&x, &Recorder::Second)));
    EXPECT_TRUE(event.Add(new StaticDelegateVoid(&CallB)));
    EXPECT_TRUE(event.Add(new MemberDelegateVoid<Recorder>(&x, &Recorder::First)));
    event.Fire();
    EXPECT_EQ("x2Bx1", calls);
}

// Add returns false for a delegate equal to one already held and deletes the new one. The
// destroyed count reaches 1 while Count stays at 3.
TEST_F(DelegateTest, EventIgnoresAndDeletesAnEqualDelegate) {
    Recorder x("x");
    Event event;
    event.Add(new MemberDelegateVoid<Recorder>(&x, &Recorder::First));
    event.Add(new StaticDelegateVoid(&CallA));
    EXPECT_FALSE(event.Add(new MemberDelegateVoid<Recorder>(&x, &Recorder::First)));
    EXPECT_FALSE(event.Add(new StaticDelegateVoid(&CallA)));
    EXPECT_EQ(2, event.Count);
    event.Fire();
    EXPECT_EQ("x1A", calls);

    int destroyed = 0;
    event.Add(new CountingDelegate(7, &destroyed));
    EXPECT_FALSE(event.Add(new CountingDelegate(7, &destroyed)));
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(3, event.Count);
}

// RemoveEqual uses the stack delegate only for comparison: it deletes the stored delegate with id
// 2 and leaves the argument alone, and Fire then calls 1 and 3.
TEST_F(DelegateTest, EventDeletesItsDelegates) {
    int destroyed = 0;
    {
        Event event;
        event.Add(new CountingDelegate(1, &destroyed));
        event.Add(new CountingDelegate(2, &destroyed));
        event.Add(new CountingDelegate(3, &destroyed));
        CountingDelegate like(2, &destroyed);
        event.RemoveEqual(like);
        EXPECT_EQ(1, destroyed);
        event.Fire();
        EXPECT_EQ("13", calls);
    }
    // The local "like" and the two left in the event.
    EXPECT_EQ(4, destroyed);
}

// A delegate that adds more delegates than the event has room for while the event fires.
class Subscriber : public IDelegateVoid {
public:
    Subscriber(Event* event, int* destroyed) : event(event), destroyed(destroyed) {}
    // Equal only to itself, so no other delegate is ever rejected as its duplicate.
    bool Equals(const IDelegateVoid* other) const override { return other == this; }
    void Invoke() override {
        calls += "S";
        // Each id differs, so none of the 150 new delegates is rejected or deleted by Add.
        for (int id = 1; id <= 150; ++id)
            event->Add(new CountingDelegate(id, destroyed));
    }

private:
    Event* event;
    int* destroyed;
};

// Fire calls every delegate added during the round after S, in order, and calls S only once. The
// event ends with 151 delegates and none deleted.
TEST_F(DelegateTest, DelegatesAddedDuringFireAreCalledInTheSameRound) {
    int destroyed = 0;
    Event event;
    event.Add(new Subscriber(&event, &destroyed));
    event.Fire();
    std::string expected = "S";
    for (int id = 1; id <= 150; ++id)
        expected += std::to_string(id);
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(151, event.Count);
    EXPECT_EQ(0, destroyed);
}

} // namespace
