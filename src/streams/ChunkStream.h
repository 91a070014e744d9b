#pragma once

#include "streams/Stream.h"

namespace slib {

// A window of at most `limit` bytes over another stream, read or written from wherever that
// stream stands. It counts what passed and cannot seek.
class CChunkStream : public CStream {
public:
    CChunkStream(CStream& inner, int32_t limit) : inner(&inner), limit(limit) {}

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return done; }
    int32_t size() override { return limit; }
    void set_size(int32_t value) override { limit = value; }

private:
    int32_t Allowed(int32_t count) const;
    int32_t Passed(int32_t count);

    CStream* inner; // not owned
    int32_t limit;
    int32_t done = 0;
};

} // namespace slib
