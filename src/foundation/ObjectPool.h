#pragma once

#include "foundation/Log.h"
#include "foundation/PointerList.h"

namespace slib {

// Makes and disposes of the objects an ObjectPool recycles.
template <class T> class IAllocator {
public:
    virtual ~IAllocator() {}
    virtual T* Create() = 0;
    virtual void Destroy(T* object) = 0;
};

// Hands out objects made by an allocator (not owned) and takes them back for reuse.
template <class T> class ObjectPool {
public:
    explicit ObjectPool(IAllocator<T>* allocator) : allocator(allocator), all(false), free(false) {}
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    // Objects still handed out are not destroyed: their holders may still use them.
    ~ObjectPool() {
        if (free.Count < all.Count)
            Log("[pool] threre are not all object was disposed.");
        for (int i = 0; i < free.Count; ++i)
            allocator->Destroy(free.Get(i));
    }

    // The most recently returned object, or a new one.
    T* Acquire() {
        if (free.Count > 0)
            return free.Extract(free.Get(free.Count - 1));
        T* object = allocator->Create();
        all.Add(object);
        return object;
    }

    void Release(T* object) {
        if (all.IndexOf(object) < 0)
            Log("[pool] unknown pointer");
        else if (free.IndexOf(object) >= 0)
            Log("[pool] already released");
        else
            free.Add(object);
    }

private:
    IAllocator<T>* allocator;
    CPointerList<T> all;
    CPointerList<T> free;
};

} // namespace slib
