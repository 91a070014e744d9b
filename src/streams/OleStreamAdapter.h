#pragma once

#include "streams/Stream.h"

#include <cstdint>

struct IStream;

namespace slib {

// Lets the program's stream routines write into a COM stream handed over by a component.
// The COM stream's reference is held while the adapter lives; destruction commits it.
class COleStreamAdapter : public CStream {
public:
    explicit COleStreamAdapter(IStream* stream);
    ~COleStreamAdapter() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    void set_size(int32_t value) override;
    int32_t seek(int32_t offset, int origin) override;

private:
    IStream* stream;
};

} // namespace slib
