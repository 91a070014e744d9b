/*
 * Limits reads and writes through an inner stream to a window of `limit` bytes: Allowed trims each
 * request to what remains, and Passed counts only what the inner stream actually moved.
 */
#include "streams/ChunkStream.h"

namespace slib {

int32_t CChunkStream::WriteBuffer(const void* bytes, int32_t count) {
    count = Allowed(count);
    if (count == 0)
        return 0;
    return Passed(inner->WriteBuffer(bytes, count));
}

int32_t CChunkStream::ReadBuffer(void* bytes, int32_t count) {
    count = Allowed(count);
    if (count == 0)
        return 0;
    return Passed(inner->ReadBuffer(bytes, count));
}

int32_t CChunkStream::Allowed(int32_t count) const {
    // With limit 10 and done 7, a request for 5 is cut to 3; a limit set below done leaves a
    // negative remainder, and every request then gives 0.
    int32_t left = limit - done;
    if (count > left)
        count = left;
    return count > 0 ? count : 0;
}

// The inner stream's observers see the bytes that went through the window.
int32_t CChunkStream::Passed(int32_t count) {
    if (count <= 0)
        return count;
    NotifyTransfer(*inner, count);
    done += count;
    return count;
}

} // namespace slib
