#pragma once

#include "foundation/PointerList.h"

namespace slib {

template <class T> class IObservable;

// Receives the notifications of an observable.
template <class T> class IObserver {
public:
    virtual ~IObserver() {}
    virtual void Notify(IObservable<T>* sender, T* args) = 0;
};

// Keeps a list of observers, which it does not own, and notifies them in order of subscription.
template <class T> class IObservable {
public:
    IObservable() : observers(nullptr) {}
    IObservable(const IObservable&) = delete;
    IObservable& operator=(const IObservable&) = delete;
    virtual ~IObservable() { delete observers; }

    void Subscribe(IObserver<T>* observer) {
        if (!observers)
            observers = new CPointerList<IObserver<T>>(false);
        observers->Add(observer);
        OnSubscribe(observer);
    }

    // Removes the observer's first subscription; an observer that is not subscribed is ignored.
    void Unsubscribe(IObserver<T>* observer) {
        if (observers && observers->Extract(observer))
            OnUnsubscribe(observer);
    }

    // The list is read afresh after every call, so an observer may subscribe or unsubscribe
    // others (or itself) while it is notified.
    void NotifyAll(T* args) {
        for (int i = 0; observers && i < observers->Count; ++i)
            observers->Get(i)->Notify(this, args);
    }

    int ObserverCount() const { return observers ? observers->Count : 0; }

protected:
    virtual void OnSubscribe(IObserver<T>* observer) {}
    virtual void OnUnsubscribe(IObserver<T>* observer) {}

private:
    CPointerList<IObserver<T>>* observers;
};

} // namespace slib
