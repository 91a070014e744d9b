/*
 * Cuts the bytes a client has sent into zero-terminated messages held in one lazily made buffer.
 * Each message ends at its first zero byte; everything after it waits at the front of the buffer
 * for the next call.
 */
#include "gateway/MessageFramer.h"

#include <cstring>

char* MessageFramer::Space() {
    if (!bytes)
        bytes.reset(new char[GatewayTrafficObserverArgs::Capacity]);
    return bytes.get() + size;
}

int MessageFramer::MessageLength() const {
    if (size == 0)
        return 0;
    const void* zero = std::memchr(bytes.get(), 0, static_cast<size_t>(size));
    // For the bytes "ab", zero, "c" (size 4) the zero is at offset 2, so the length is 3.
    return zero ? static_cast<int>(static_cast<const char*>(zero) - bytes.get()) + 1 : 0;
}

const char* MessageFramer::PeekMessage() const {
    return MessageLength() > 0 ? bytes.get() : nullptr;
}

void MessageFramer::DropMessage() {
    const int length = MessageLength();
    if (length == 0)
        return;
    // The bytes after the message move to the front; in that example "c" remains and size becomes
    // 1.
    std::memmove(bytes.get(), bytes.get() + length, static_cast<size_t>(size - length));
    size -= length;
}

bool MessageFramer::TakeMessage(GatewayTrafficObserverArgs& message) {
    const int length = MessageLength();
    if (length == 0)
        return false;
    std::memcpy(message.data, bytes.get(), static_cast<size_t>(length));
    message.length = length;
    DropMessage();
    return true;
}
