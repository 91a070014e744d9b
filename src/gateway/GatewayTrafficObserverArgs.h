#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <cstring>

// One message passing through a gateway session: the text and, once the message is complete,
// its terminating zero byte. Sessions, links and observers all work on this one buffer.
struct GatewayTrafficObserverArgs {
    static constexpr int Capacity = 16384;
    // The longest text; the byte after it is always a zero.
    static constexpr int MaxText = Capacity - 1;

    char data[Capacity];
    // Meaningful bytes in data, the terminating zero included for a complete message.
    int32_t length = 0;

    GatewayTrafficObserverArgs() { data[0] = 0; }

    // Copies text (cut to MaxText bytes) and its zero byte; length counts the zero.
    void SetText(const char* text) {
        size_t size = std::strlen(text);
        if (size > static_cast<size_t>(MaxText))
            size = MaxText;
        std::memcpy(data, text, size);
        data[size] = 0;
        length = static_cast<int32_t>(size) + 1;
    }

    // The text up to its first zero byte.
    slib::string Text() const { return slib::string(data); }
};
