#pragma once

#include "streams/Stream.h"

#include <cstdint>

namespace slib {

// A stream over a growable heap buffer. The buffer grows geometrically, never shrinks and
// lives until the stream is destroyed.
class CMemoryStream : public CStream {
public:
    CMemoryStream() = default;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    ~CMemoryStream() override;
    int32_t position() override { return position_; }
    int32_t size() override { return size_; }
    void set_position(int32_t value) override;
    void set_size(int32_t value) override;
    int32_t seek(int32_t offset, int origin) override;

    char* Memory() const { return data_; }
    int32_t Capacity() const { return capacity_; }

protected:
    // Makes the stream a view of memory it does not own; the caller forgets it with
    // ForgetMemory before the stream is destroyed.
    void UseMemory(const void* memory, int32_t size);
    void ForgetMemory();

private:
    bool Reallocate(int64_t capacity);

    char* data_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
    int32_t capacity_ = 0;
};

} // namespace slib
