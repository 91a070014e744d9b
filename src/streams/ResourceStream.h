#pragma once

#include "foundation/String.h"
#include "streams/MemoryStream.h"

namespace slib {

// Reads a resource of type "BIN" of the running program straight from the loaded image.
// A resource that does not exist reads as an empty stream.
class CResourceStream : public CMemoryStream {
public:
    explicit CResourceStream(const string& name);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    ~CResourceStream() override;
    void set_size(int32_t value) override;
};

} // namespace slib
