/*
 * Exercises the slib containers through their public behaviour: List growth, removal and copying;
 * CPointerList ownership and deletion; HashMap bucket sizing, growth, chaining and key equality;
 * ObjectPool reuse order and its log messages on misuse; and IObservable subscription and
 * notification order. Helper classes write destruction order or notification traffic into vectors
 * and strings, which each test compares with an expected sequence. The log checks count a fixed
 * message in the in-memory log before and after an action, so they hold whatever earlier tests
 * logged.
 */
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/Log.h"
#include "foundation/ObjectPool.h"
#include "foundation/Observer.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "streams/MemoryStream.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::CountInMemoryLog;

using namespace slib;

namespace {

// 250 values take the list well past its first capacity, so the checks show that growing keeps
// every earlier value in place and that Add returns the index the new value landed at.
TEST(ListTest, KeepsValuesInOrderPastItsFirstCapacity) {
    List<int> list;
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(i, list.Add(i * 3));
    ASSERT_EQ(250, list.Count);
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(i * 3, list.Get(i));
}

// Starting from {5, 7, 9, 7, 11}, Remove(7) leaves {5, 9, 7, 11}, and RemoveAt(0) then shifts the
// rest down to {9, 7, 11}.
TEST(ListTest, IndexOfRemoveAndRemoveAt) {
    List<int> list;
    for (int value : {5, 7, 9, 7, 11})
        list.Add(value);
    EXPECT_EQ(1, list.IndexOf(7));
    EXPECT_EQ(-1, list.IndexOf(8));

    list.Remove(7); // only the first 7
    ASSERT_EQ(4, list.Count);
    EXPECT_EQ(9, list.Get(1));
    EXPECT_EQ(7, list.Get(2));

    list.Remove(8); // absent: nothing changes
    EXPECT_EQ(4, list.Count);

    list.RemoveAt(0);
    ASSERT_EQ(3, list.Count);
    EXPECT_EQ(9, list.Get(0));
    EXPECT_EQ(7, list.Get(1));
    EXPECT_EQ(11, list.Get(2));

    list.Set(1, 42);
    EXPECT_EQ(42, list.Get(1));
}

// Clear only sets Count to zero. The slot still holds its string, so the reference count stays at
// 2 until the next Add overwrites slot 0 and it drops to 1.
TEST(ListTest, ClearKeepsValuesUntilTheyAreOverwritten) {
    string text("held by the list");
    List<string> list;
    list.Add(text);
    EXPECT_EQ(2u, text.RefCount());
    list.Clear();
    EXPECT_EQ(0, list.Count);
    EXPECT_EQ(2u, text.RefCount());
    EXPECT_EQ(0, list.Add(string("next")));
    EXPECT_EQ(1u, text.RefCount());
}

// Copy construction and assignment both duplicate the elements. Changing the copy's slot 0 and
// adding a 121st value leaves the original at 120 values with "0" still first.
TEST(ListTest, CopiesAreIndependent) {
    List<string> original;
    for (int i = 0; i < 120; ++i)
        original.Add(string::FromInt(i));
    List<string> copy(original);
    copy.Set(0, "changed");
    copy.Add("extra");
    EXPECT_EQ(120, original.Count);
    EXPECT_EQ(121, copy.Count);
    EXPECT_EQ("0", original.Get(0));
    EXPECT_EQ("119", copy.Get(119));

    List<string> assigned;
    assigned.Add("old");
    // Assignment replaces the target's own content: "old" is gone and the count is 121, not 122.
    assigned = copy;
    EXPECT_EQ(121, assigned.Count);
    EXPECT_EQ("changed", assigned.Get(0));
}

// Records the destruction of every item, through a base-class pointer.
class Item {
public:
    explicit Item(std::vector<int>* destroyed, int id) : destroyed(destroyed), id(id) {}
    virtual ~Item() {}

protected:
    // The vector is shared among all items of a test, which reads the ids back in the order the
    // destructors ran.
    std::vector<int>* destroyed;
    int id;
};

class DerivedItem : public Item {
public:
    using Item::Item;
    // Item's destructor is virtual, so deleting through an Item pointer, as the list does, reaches
    // this override.
    ~DerivedItem() override { destroyed->push_back(id); }
};

// In an owning list, Remove deletes the item (id 2). Extract hands the pointer back without
// deleting it, and a second Extract of the same pointer finds nothing and returns nullptr. Count
// is 2 because the nullptr entry counts alongside kept. When the list goes out of scope it deletes
// kept (id 1), and the null entry adds nothing to the record.
TEST(PointerListTest, OwningListDeletesWhatItDrops) {
    std::vector<int> destroyed;
    Item* kept = new DerivedItem(&destroyed, 1);
    Item* removed = new DerivedItem(&destroyed, 2);
    Item* extracted = new DerivedItem(&destroyed, 3);
    {
        CPointerList<Item> list;
        EXPECT_TRUE(list.Owns());
        list.Add(kept);
        list.Add(removed);
        list.Add(nullptr);
        list.Add(extracted);

        list.Remove(removed);
        EXPECT_EQ(std::vector<int>({2}), destroyed);
        EXPECT_EQ(extracted, list.Extract(extracted));
        EXPECT_EQ(nullptr, list.Extract(extracted));
        EXPECT_EQ(2, list.Count);
        EXPECT_EQ(std::vector<int>({2}), destroyed);
    }
    EXPECT_EQ(std::vector<int>({2, 1}), destroyed);
    // Extract gave up ownership, so the test deletes item 3 itself.
    delete extracted;
}

// A list built with false never deletes. Remove, Clear and its own destruction leave both items
// alive, and the test deletes them afterwards.
TEST(PointerListTest, ClearDeletesItemsOnlyWhenOwning) {
    std::vector<int> destroyed;
    Item* a = new DerivedItem(&destroyed, 1);
    Item* b = new DerivedItem(&destroyed, 2);
    {
        CPointerList<Item> borrowed(false);
        borrowed.Add(a);
        borrowed.Add(b);
        borrowed.Remove(a);
        EXPECT_EQ(1, borrowed.Count);
        borrowed.Clear();
        EXPECT_EQ(0, borrowed.Count);
        borrowed.Add(b);
    }
    EXPECT_TRUE(destroyed.empty());
    delete a;
    delete b;
    // Emptied so that the owning half compares only its own ids.
    destroyed.clear();

    CPointerList<Item> owning;
    owning.Add(new DerivedItem(&destroyed, 3));
    owning.Add(new DerivedItem(&destroyed, 4));
    owning.Clear();
    // Clear on an owning list deletes the items in index order, 3 then 4.
    EXPECT_EQ(std::vector<int>({3, 4}), destroyed);
    EXPECT_EQ(0, owning.Count);
}

// Each int holds 7 but sits at its own address, so IndexOf and Remove compare pointers, not
// values.
TEST(PointerListTest, IndexOfIsPointerIdentityAndRemoveTakesTheFirstOccurrence) {
    std::vector<int*> values;
    CPointerList<int> list(false);
    for (int i = 0; i < 250; ++i) {
        values.push_back(new int(7)); // equal values, distinct pointers
        EXPECT_EQ(i, list.Add(values[i]));
    }
    // values[10] now sits at both index 10 and index 250.
    list.Add(values[10]);
    EXPECT_EQ(251, list.Count);
    EXPECT_EQ(10, list.IndexOf(values[10]));
    EXPECT_EQ(249, list.IndexOf(values[249]));
    int* outside = new int(7);
    EXPECT_EQ(-1, list.IndexOf(outside));

    // Remove takes the first occurrence at index 10. Later entries shift down one, so values[11]
    // moves to 10 and the duplicate moves from 250 to 249.
    list.Remove(values[10]);
    EXPECT_EQ(250, list.Count);
    EXPECT_EQ(values[11], list.Get(10));
    EXPECT_EQ(249, list.IndexOf(values[10]));
    list.Remove(outside);
    EXPECT_EQ(250, list.Count);

    delete outside;
    for (int* value : values)
        delete value;
}

// An item whose destructor takes it out of the list that owns it.
class SelfRemovingItem {
public:
    explicit SelfRemovingItem(CPointerList<SelfRemovingItem>* list) : list(list) {}
    // The destructor calls Extract on the same list, which changes that list while the list may be
    // the one deleting this item.
    ~SelfRemovingItem() { list->Extract(this); }

private:
    CPointerList<SelfRemovingItem>* list;
};

// Clear must finish and empty the list even though each deletion also takes the item out of the
// list from inside its destructor.
TEST(PointerListTest, ClearSurvivesItemsThatRemoveThemselves) {
    CPointerList<SelfRemovingItem> list;
    for (int i = 0; i < 5; ++i)
        list.Add(new SelfRemovingItem(&list));
    list.Clear();
    EXPECT_EQ(0, list.Count);
}

// The table pins how the constructor's requested size maps to a bucket count. 0 and 126 give 127,
// while 127 itself moves up to 257. 3570 gives 3571, 3571 stays 3571, and 5000 is used as given.
TEST(HashMapTest, InitialBucketCounts) {
    struct Case {
        uint32_t initial;
        uint32_t buckets;
    } cases[] = {{0, 127},     {126, 127},   {127, 257},  {1000, 1109},
                 {3570, 3571}, {3571, 3571}, {5000, 5000}};
    for (const Case& c : cases) {
        HashMap<int> map(c.initial);
        EXPECT_EQ(c.buckets, map.BucketCount()) << "initial " << c.initial;
        EXPECT_EQ(0, map.Size());
    }
}

// At 92 entries in 127 buckets the table does not grow yet. The next insertion of a new key grows
// it to 257 buckets, and every value, including the overwritten "key5", survives the rehash.
TEST(HashMapTest, GrowsWhenAnInsertionFinds92EntriesIn127Buckets) {
    HashMap<int> map;
    for (int i = 0; i < 92; ++i)
        map.Set(string::Format("key%d", i), i);
    EXPECT_EQ(127u, map.BucketCount());
    // An existing key only changes its value, so the size and bucket count stay put and this Set
    // never triggers growth.
    map.Set("key5", 500); // overwriting is not an insertion
    EXPECT_EQ(127u, map.BucketCount());
    EXPECT_EQ(92, map.Size());

    map.Set("key92", 92);
    EXPECT_EQ(257u, map.BucketCount());
    EXPECT_EQ(93, map.Size());
    for (int i = 0; i < 93; ++i)
        EXPECT_EQ(i == 5 ? 500 : i, map.Get(string::Format("key%d", i), -1)) << i;

    // Clear drops the entries but keeps the grown bucket count of 257.
    map.Clear();
    EXPECT_EQ(0, map.Size());
    EXPECT_EQ(257u, map.BucketCount());
    EXPECT_FALSE(map.Contains("key1"));
}

TEST(HashMapTest, FixedSizeTableNeverGrows) {
    // The second argument true keeps the table at 127 buckets, so 1000 entries share chains and
    // lookups still find them.
    HashMap<int> map(0, true);
    for (int i = 0; i < 1000; ++i)
        map.Set(string::FromInt(i), i);
    EXPECT_EQ(127u, map.BucketCount());
    EXPECT_EQ(1000, map.Size());
    EXPECT_EQ(777, map.Get("777", -1));
}

// Setting an existing key overwrites it, so Size counts distinct keys. Removing a key that is
// absent leaves Size unchanged.
TEST(HashMapTest, SetGetContainsAndRemove) {
    HashMap<string> map;
    map.Set("Content-Type", "text/xml");
    map.Set("Content-Length", "12");
    map.Set("Content-Type", "text/plain");
    EXPECT_EQ(2, map.Size());
    EXPECT_EQ("text/plain", map.Get("Content-Type", "none"));
    EXPECT_EQ("none", map.Get("content-type", "none")); // keys are case-sensitive
    EXPECT_TRUE(map.Contains("Content-Length"));
    EXPECT_FALSE(map.Contains("Host"));

    map.Remove("Host");
    EXPECT_EQ(2, map.Size());
    map.Remove("Content-Length");
    EXPECT_EQ(1, map.Size());
    EXPECT_FALSE(map.Contains("Content-Length"));
    EXPECT_TRUE(map.Contains("Content-Type"));
}

TEST(HashMapTest, KeysWithTheSameHashShareAChainAndStayDistinct) {
    // "Aa" and "BB" hash alike (65 * 31 + 97 == 66 * 31 + 66), so they land in one chain.
    ASSERT_EQ(string("Aa").Hash(), string("BB").Hash());
    HashMap<int> map;
    map.Set("Aa", 1);
    map.Set("BB", 2);
    // A third key is added so the map holds more than the colliding pair while entries are removed
    // from the chain.
    map.Set("AaBB", 3);
    EXPECT_EQ(1, map.Get("Aa", 0));
    EXPECT_EQ(2, map.Get("BB", 0));

    map.Remove("BB"); // the head of the chain
    EXPECT_FALSE(map.Contains("BB"));
    EXPECT_EQ(1, map.Get("Aa", 0));
    map.Set("BB", 4);
    map.Remove("Aa"); // behind the head now
    EXPECT_EQ(4, map.Get("BB", 0));
    EXPECT_FALSE(map.Contains("Aa"));
    EXPECT_EQ(2, map.Size());
}

// A default string and a string cut to length zero count as the same key, so the second Set
// overwrites the first and Size stays 1.
TEST(HashMapTest, AllEmptyKeysAreOneKey) {
    HashMap<int> map;
    map.Set(string(), 1);
    string emptyWithBuffer("x");
    emptyWithBuffer.SetLength(0);
    map.Set(emptyWithBuffer, 2);
    EXPECT_EQ(1, map.Size());
    EXPECT_EQ(2, map.Get("", 0));
}

// The map stores the pointer itself. Removing it, re-adding it and destroying the map never delete
// the pointee, which here lives on the stack.
TEST(HashMapTest, PointerValuesAreNotDeleted) {
    std::vector<int> destroyed;
    DerivedItem item(&destroyed, 1);
    {
        HashMap<Item*> map;
        map.Set("item", &item);
        EXPECT_EQ(&item, map.Get("item", nullptr));
        map.Remove("item");
        map.Set("again", &item);
    }
    EXPECT_TRUE(destroyed.empty());
}

// Makes numbered objects and records which ones it destroys.
class CountingAllocator : public IAllocator<int> {
public:
    // Objects are numbered 1, 2, 3 in creation order, so a test can tell whether Acquire made a
    // new object or reused one.
    int* Create() override { return new int(++created); }
    // The number is recorded before deletion, which gives the order in which the pool destroyed
    // its objects.
    void Destroy(int* object) override {
        destroyed.push_back(*object);
        delete object;
    }

    int created = 0;
    std::vector<int> destroyed;
};

TEST(ObjectPoolTest, ReusesTheMostRecentlyReleasedObject) {
    // The text must match the pool's message character for character, or the count never moves.
    const char* notAllBack = "[pool] threre are not all object was disposed.";
    int logged = CountInMemoryLog(notAllBack);
    CountingAllocator allocator;
    int* third = nullptr;
    {
        ObjectPool<int> pool(&allocator);
        int* first = pool.Acquire();
        int* second = pool.Acquire();
        EXPECT_EQ(1, *first);
        EXPECT_EQ(2, *second);
        pool.Release(first);
        pool.Release(second);
        // Released objects come back last in, first out: second was released last, so it is handed
        // out first.
        EXPECT_EQ(second, pool.Acquire());
        EXPECT_EQ(first, pool.Acquire());
        // No released object is left, so this Acquire creates object 3.
        third = pool.Acquire();
        EXPECT_EQ(3, *third);
        EXPECT_EQ(3, allocator.created);
        pool.Release(first);
        pool.Release(second);
        // Releasing only returns objects to the pool; nothing is destroyed until the pool itself
        // goes away.
        EXPECT_TRUE(allocator.destroyed.empty());
    }
    // Object 3 is still handed out and is left to its holder.
    EXPECT_EQ(std::vector<int>({1, 2}), allocator.destroyed);
    EXPECT_EQ(logged + 1, CountInMemoryLog(notAllBack));
    delete third;
}

// A second Release of the same object logs "already released" once and does not add a second copy.
// After the first Acquire takes the object back, the next Acquire must create a new one.
TEST(ObjectPoolTest, ReleasingTwiceKeepsOneCopy) {
    const char* twice = "[pool] already released";
    CountingAllocator allocator;
    ObjectPool<int> pool(&allocator);
    int* object = pool.Acquire();
    int logged = CountInMemoryLog(twice);
    pool.Release(object);
    EXPECT_EQ(logged, CountInMemoryLog(twice));
    pool.Release(object);
    EXPECT_EQ(logged + 1, CountInMemoryLog(twice));
    EXPECT_EQ(object, pool.Acquire());
    EXPECT_NE(object, pool.Acquire()); // the second release left no second copy
}

// Releasing a pointer the pool never handed out logs once and is ignored. The next Acquire creates
// object 1, and only object 1 is destroyed when the pool goes away.
TEST(ObjectPoolTest, UnknownPointerIsNotTaken) {
    const char* unknown = "[pool] unknown pointer";
    CountingAllocator allocator;
    int stranger = 99;
    {
        ObjectPool<int> pool(&allocator);
        int logged = CountInMemoryLog(unknown);
        pool.Release(&stranger);
        EXPECT_EQ(logged + 1, CountInMemoryLog(unknown));
        int* made = pool.Acquire();
        EXPECT_EQ(1, *made); // a new object, not the stranger
        pool.Release(made);
    }
    EXPECT_EQ(std::vector<int>({1}), allocator.destroyed);
}

// With every object returned, the pool destroys them in release order (2, then 1) and does not log
// the warning.
TEST(ObjectPoolTest, DisposesSilentlyWhenEverythingCameBack) {
    const char* notAllBack = "[pool] threre are not all object was disposed.";
    int logged = CountInMemoryLog(notAllBack);
    CountingAllocator allocator;
    {
        ObjectPool<int> pool(&allocator);
        int* a = pool.Acquire();
        int* b = pool.Acquire();
        pool.Release(b);
        pool.Release(a);
    }
    EXPECT_EQ(std::vector<int>({2, 1}), allocator.destroyed);
    EXPECT_EQ(logged, CountInMemoryLog(notAllBack));
}

struct TrafficArgs {
    int value;
};

// Records each subscribe hook as "+" and each unsubscribe hook as "-", so a test can see which
// calls reached the hooks.
class RecordingObservable : public IObservable<TrafficArgs> {
public:
    std::string events;

protected:
    void OnSubscribe(IObserver<TrafficArgs>* observer) override { events += "+"; }
    void OnUnsubscribe(IObserver<TrafficArgs>* observer) override { events += "-"; }
};

class RecordingObserver : public IObserver<TrafficArgs> {
public:
    RecordingObserver(std::string* log, char name) : log(log), name(name) {}

    // Appends the observer's name and the value it received, and remembers the sender so a test
    // can check that NotifyAll passes the observable itself.
    void Notify(IObservable<TrafficArgs>* sender, TrafficArgs* args) override {
        lastSender = sender;
        *log += name;
        *log += std::to_string(args->value);
        // The pending observer is subscribed from inside a notification and then cleared, so this
        // happens only on the first notification.
        if (newcomer) {
            sender->Subscribe(newcomer);
            newcomer = nullptr;
        }
    }

    IObservable<TrafficArgs>* lastSender = nullptr;
    RecordingObserver* newcomer = nullptr;

private:
    std::string* log;
    char name;
};

// NotifyAll with no observers does nothing. Observers are called in subscription order, b then a,
// giving "b5a5". A second Unsubscribe of b does not reach the hook, so events stays "++-", and
// only a hears the value 6.
TEST(ObserverTest, NotifiesInOrderOfSubscription) {
    std::string log;
    RecordingObservable observable;
    TrafficArgs args{5};
    observable.NotifyAll(&args); // nobody subscribed yet
    EXPECT_EQ(0, observable.ObserverCount());

    RecordingObserver a(&log, 'a');
    RecordingObserver b(&log, 'b');
    observable.Subscribe(&b);
    observable.Subscribe(&a);
    EXPECT_EQ("++", observable.events);
    observable.NotifyAll(&args);
    EXPECT_EQ("b5a5", log);
    EXPECT_EQ(&observable, a.lastSender);

    observable.Unsubscribe(&b);
    observable.Unsubscribe(&b); // not subscribed any more: ignored
    EXPECT_EQ("++-", observable.events);
    args.value = 6;
    observable.NotifyAll(&args);
    EXPECT_EQ("b5a5a6", log);
}

// b, subscribed by a while the message is being delivered, hears the same message in the same
// round, giving "a1b1", and stays subscribed afterwards.
TEST(ObserverTest, ObserverSubscribedDuringNotificationHearsTheSameMessage) {
    std::string log;
    RecordingObservable observable;
    RecordingObserver a(&log, 'a');
    RecordingObserver b(&log, 'b');
    a.newcomer = &b;
    observable.Subscribe(&a);
    TrafficArgs args{1};
    observable.NotifyAll(&args);
    EXPECT_EQ("a1b1", log);
    EXPECT_EQ(2, observable.ObserverCount());
}

} // namespace

// The list is full at 100 values, so this Add grows the storage while its argument comes from that
// same storage. The check shows the value "7" still arrives intact as the 101st element.
TEST(ListTest, AddingOneOfItsOwnItemsWhileGrowingKeepsTheValue) {
    slib::List<slib::string> list;
    for (int i = 0; i < 100; ++i)
        list.Add(slib::string::FromInt(i));
    list.Add(list.Get(7)); // the array is full: this add moves it
    ASSERT_EQ(101, list.Count);
    EXPECT_STREQ("7", list.Get(100).CStr());
}
