#pragma once

#include "foundation/ScopedWin.h"

// The keep-alive manager's lock: a system mutex rather than a critical section, so that a
// thread ended by force while holding it leaves it abandoned, and the next waiter takes it
// over instead of waiting for ever.
class KeepAliveLock {
public:
    KeepAliveLock();
    KeepAliveLock(const KeepAliveLock&) = delete;
    KeepAliveLock& operator=(const KeepAliveLock&) = delete;

    void Enter();
    void Leave();

private:
    slib::ScopedHandle mutex;
};

class KeepAliveLockScope {
public:
    explicit KeepAliveLockScope(KeepAliveLock& lock) : lock(lock) { lock.Enter(); }
    ~KeepAliveLockScope() { lock.Leave(); }
    KeepAliveLockScope(const KeepAliveLockScope&) = delete;
    KeepAliveLockScope& operator=(const KeepAliveLockScope&) = delete;

private:
    KeepAliveLock& lock;
};
