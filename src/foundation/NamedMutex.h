#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"

#include <cstdint>

namespace slib {

// A system mutex known by name to every process of the session.
class NamedMutex {
public:
    explicit NamedMutex(const string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void Lock();
    void Close();

    bool Locked() const { return locked_; }
    bool IsOpen() const { return handle_.IsValid(); }

    static const uint32_t LockTimeoutMs = 5000;

private:
    ScopedHandle handle_;
    bool locked_ = false;
};

} // namespace slib
