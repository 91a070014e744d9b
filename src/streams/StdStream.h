#pragma once

#include "streams/Stream.h"

namespace slib {

// Writes to standard output and reads from standard input, both in binary mode.
class CStdStream : public CStream {
public:
    CStdStream();

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
};

} // namespace slib
