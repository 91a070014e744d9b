#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "streams/Stream.h"

#include <cstdint>

namespace slib {

// How CFileStream opens its file.
enum FileMode {
    FileCreate = 0,        // read and write; an existing file is truncated
    FileOpenRead = 1,      // read; the file must exist
    FileOpenWrite = 2,     // write; created when missing
    FileOpenReadWrite = 3, // read and write; created when missing
    FileCreateNew = 4      // read and write; the file must not exist
};

// A stream over a file of the system. `share` takes the system's FILE_SHARE_* flags.
class CFileStream : public CStream {
public:
    CFileStream(int mode, const string& path, uint32_t share);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    ~CFileStream() override;
    void set_size(int32_t value) override;
    int32_t seek(int32_t offset, int origin) override;
    void Flush() override;

private:
    ScopedHandle handle_;
    bool writable_;
};

// Owns one object and deletes it when it goes away.
template <class T> class Pointer {
public:
    explicit Pointer(T* object = nullptr) : object_(object) {}
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    virtual ~Pointer() { delete object_; }

    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    T* Get() const { return object_; }

    void Reset(T* object = nullptr) {
        if (object == object_)
            return;
        delete object_;
        object_ = object;
    }

    // Gives up ownership without deleting.
    T* Release() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }

private:
    T* object_;
};

} // namespace slib
