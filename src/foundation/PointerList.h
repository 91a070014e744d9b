#pragma once

namespace slib {

// A growable array of pointers. When it owns its items (the default), the items it drops in
// Clear, Remove and the destructor are deleted through their own destructor. Starts with room
// for 100 pointers and doubles when full; indexes are not validated.
template <class T> class CPointerList {
public:
    explicit CPointerList(bool owns = true)
        : Count(count), count(0), capacity(InitialCapacity), items(new T*[InitialCapacity]),
          owns(owns) {}

    CPointerList(const CPointerList&) = delete;
    CPointerList& operator=(const CPointerList&) = delete;

    virtual ~CPointerList() {
        Clear();
        delete[] items;
    }

    // Drops every pointer, deleting the non-null ones when the list owns them. The count is
    // reset first, so an item's destructor never sees the items being deleted.
    virtual void Clear() {
        int dropped = count;
        count = 0;
        if (!owns)
            return;
        for (int i = 0; i < dropped; ++i)
            delete items[i];
    }

    // Returns the index of the new item.
    int Add(T* item) {
        if (count == capacity)
            Grow();
        items[count] = item;
        return count++;
    }

    T* Get(int index) const { return items[index]; }

    // Index of the first occurrence of the very pointer, or -1.
    int IndexOf(const T* item) const {
        for (int i = 0; i < count; ++i) {
            if (items[i] == item)
                return i;
        }
        return -1;
    }

    // Removes the first occurrence of the item, deleting it when the list owns its items.
    void Remove(T* item) {
        if (RemoveFirst(item) && owns)
            delete item;
    }

    // Removes the first occurrence of the item without deleting it; returns the item, or null
    // when the list does not hold it.
    T* Extract(T* item) { return RemoveFirst(item) ? item : nullptr; }

    bool Owns() const { return owns; }
    void SetOwns(bool value) { owns = value; }

    const int& Count;

protected:
    static const int InitialCapacity = 100;

    int count;
    int capacity;
    T** items;
    bool owns;

private:
    void Grow() {
        T** grown = new T*[capacity * 2];
        for (int i = 0; i < count; ++i)
            grown[i] = items[i];
        delete[] items;
        items = grown;
        capacity *= 2;
    }

    bool RemoveFirst(const T* item) {
        int index = IndexOf(item);
        if (index < 0)
            return false;
        for (int i = index; i + 1 < count; ++i)
            items[i] = items[i + 1];
        --count;
        return true;
    }
};

} // namespace slib
