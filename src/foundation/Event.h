#pragma once

#include "foundation/Delegate.h"
#include "foundation/PointerList.h"

namespace slib {

// A list of callbacks that owns its delegates and never holds two equal ones.
class Event : public CPointerList<IDelegateVoid> {
public:
    Event() : CPointerList<IDelegateVoid>(true) {}

    // Takes ownership of the delegate and appends it, unless an equal one is already held:
    // then the event stays as it is, the given delegate is deleted and false is returned.
    bool Add(IDelegateVoid* delegate) {
        if (Find(delegate) >= 0) {
            delete delegate;
            return false;
        }
        CPointerList<IDelegateVoid>::Add(delegate);
        return true;
    }

    // Removes and deletes the held delegate equal to the given one, if any; the given one is
    // left to the caller.
    void RemoveEqual(const IDelegateVoid& delegate) {
        int index = Find(&delegate);
        if (index >= 0)
            Remove(Get(index));
    }

    // Calls the delegates in order of addition. The count is read afresh on every step, so a
    // delegate that adds another one during the call is safe.
    void Fire() {
        for (int i = 0; i < Count; ++i)
            Get(i)->Invoke();
    }

private:
    int Find(const IDelegateVoid* delegate) const {
        for (int i = 0; i < Count; ++i) {
            if (Get(i)->Equals(delegate))
                return i;
        }
        return -1;
    }
};

} // namespace slib
