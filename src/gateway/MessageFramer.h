#pragma once

#include "gateway/GatewayTrafficObserverArgs.h"

#include <memory>

// Cuts the bytes a client sends into zero-terminated messages. Bytes after a message's zero
// byte stay for the next message, so that exactly one message is relayed at a time; a message
// that does not end within the longest text the gateway relays is refused rather than cut.
class MessageFramer {
public:
    MessageFramer() = default;
    // The bytes move with the buffer; the source is left empty.
    MessageFramer(MessageFramer&& other) noexcept
        : bytes(std::move(other.bytes)), size(other.size) {
        other.size = 0;
    }
    MessageFramer& operator=(MessageFramer&& other) noexcept {
        bytes = std::move(other.bytes);
        size = other.size;
        other.size = 0;
        return *this;
    }

    // Where the next received bytes go, and how many fit. The buffer is made on first use, so
    // that a connection that sends nothing costs no buffer.
    char* Space();
    int SpaceSize() const { return GatewayTrafficObserverArgs::MaxText - size; }
    // Takes count bytes written into Space.
    void Commit(int count) { size += count; }

    // The first complete message (zero-terminated) or null while there is none.
    const char* PeekMessage() const;
    // Forgets the first complete message; nothing when there is none.
    void DropMessage();
    // Moves the first complete message, its zero byte included, into message.
    bool TakeMessage(GatewayTrafficObserverArgs& message);

    // The buffer is full and holds no zero byte: no message can be completed any more.
    bool IsOverlong() const { return SpaceSize() == 0 && MessageLength() == 0; }
    bool IsEmpty() const { return size == 0; }
    char FirstByte() const { return size > 0 ? bytes[0] : 0; }
    void Clear() { size = 0; }

private:
    // Length of the first complete message with its zero byte; 0 when there is none.
    int MessageLength() const;

    std::unique_ptr<char[]> bytes;
    int size = 0;
};
