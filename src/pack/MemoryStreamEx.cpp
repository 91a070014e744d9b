/*
 * Refuses writes while the stream is marked read-only, and flushes by handing the whole content
 * back to the owner under its resource.
 */
#include "pack/MemoryStreamEx.h"

#include "foundation/Exception.h"
#include "pack/ResourceManager.h"

namespace slib {

int32_t CMemoryStreamEx::WriteBuffer(const void* bytes, int32_t count) {
    if (readOnly)
        throw exception("stream is readonly");
    return CMemoryStream::WriteBuffer(bytes, count);
}

void CMemoryStreamEx::Flush() {
    // The owner reads from the current position, so the stream is rewound first to give it all of
    // the content.
    set_position(0);
    owner->Write(resource, this);
}

} // namespace slib
