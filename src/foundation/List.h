#pragma once

namespace slib {

// A growable array of values. Starts with room for 100 items and doubles when full; the array
// never shrinks. Indexes are not validated: passing a bad one is the caller's error.
template <class T> class List {
public:
    List() : Count(count), count(0), capacity(InitialCapacity), items(new T[InitialCapacity]) {}

    List(const List& other)
        : Count(count), count(0), capacity(other.capacity), items(new T[other.capacity]) {
        CopyFrom(other);
    }

    List& operator=(const List& other) {
        if (this != &other) {
            count = 0;
            CopyFrom(other);
        }
        return *this;
    }

    virtual ~List() { delete[] items; }

    // Forgets the items without releasing them: the values stay in the array until later
    // additions overwrite them or the list is destroyed.
    virtual void Clear() { count = 0; }

    // Returns the index of the new item.
    // The value is copied before the array can move: it may be one of the list's own items.
    int Add(const T& value) {
        if (count == capacity) {
            T copy = value;
            Grow(capacity * 2);
            items[count] = copy;
        } else {
            items[count] = value;
        }
        return count++;
    }

    T& Get(int index) { return items[index]; }
    const T& Get(int index) const { return items[index]; }
    void Set(int index, const T& value) { items[index] = value; }

    // Index of the first item equal to the value, or -1.
    int IndexOf(const T& value) const {
        for (int i = 0; i < count; ++i) {
            if (items[i] == value)
                return i;
        }
        return -1;
    }

    // Later items move down by one.
    void RemoveAt(int index) {
        for (int i = index; i + 1 < count; ++i)
            items[i] = items[i + 1];
        --count;
    }

    void Remove(const T& value) {
        int index = IndexOf(value);
        if (index >= 0)
            RemoveAt(index);
    }

    const int& Count;

protected:
    static const int InitialCapacity = 100;

    int count;
    int capacity;
    T* items;

private:
    void Grow(int newCapacity) {
        T* grown = new T[newCapacity];
        for (int i = 0; i < count; ++i)
            grown[i] = items[i];
        delete[] items;
        items = grown;
        capacity = newCapacity;
    }

    void CopyFrom(const List& other) {
        if (capacity < other.count)
            Grow(other.capacity);
        for (int i = 0; i < other.count; ++i)
            items[i] = other.items[i];
        count = other.count;
    }
};

} // namespace slib
