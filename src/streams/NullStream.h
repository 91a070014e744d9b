#pragma once

#include "streams/Stream.h"

namespace slib {

// Swallows what is written and reads as endless zeros; it has no position and no size.
class CNullStream : public CStream {
public:
    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    ~CNullStream() override = default;
    int32_t position() override { return 0; }
    int32_t size() override { return 0; }
    void set_position(int32_t value) override {}
    void set_size(int32_t value) override {}
    int32_t seek(int32_t offset, int origin) override { return 0; }
};

} // namespace slib
