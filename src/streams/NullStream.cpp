/*
 * Writes report every positive count as taken; reads zero-fill the buffer and report it full;
 * counts below one give 0.
 */
#include "streams/NullStream.h"

#include <cstring>

namespace slib {

int32_t CNullStream::WriteBuffer(const void* bytes, int32_t count) {
    return count > 0 ? count : 0;
}

int32_t CNullStream::ReadBuffer(void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    std::memset(bytes, 0, static_cast<size_t>(count));
    return count;
}

} // namespace slib
