#pragma once

#include <windows.h>

namespace slib {

// Owns one kernel handle and closes it with CloseHandle. Both null and INVALID_HANDLE_VALUE
// mean "no handle", since system calls use either to report failure.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~ScopedHandle() { Reset(); }

    HANDLE Get() const { return handle_; }
    bool IsValid() const { return IsValidHandle(handle_); }

    // Gives up ownership without closing.
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

    // Closes the current handle (if any) and takes the new one.
    void Reset(HANDLE handle = nullptr) {
        if (handle == handle_)
            return;
        if (IsValidHandle(handle_))
            CloseHandle(handle_);
        handle_ = handle;
    }

    static bool IsValidHandle(HANDLE handle) {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = nullptr;
};

} // namespace slib
