#pragma once

#include "foundation/String.h"
#include "gateway/GatewayTrafficObserverArgs.h"

#include <cstdint>

// A link that carries the messages of one game session to the game server.
class IGameServerProxy {
public:
    virtual ~IGameServerProxy() {}
    // Makes the link ready to carry messages; raises on failure.
    virtual void Open() = 0;
    // Sends the message in buffer and replaces it with the server's answer (zero-terminated,
    // length counting the zero).
    virtual void Request(GatewayTrafficObserverArgs& buffer) = 0;
    virtual void Close() = 0;
    // The server end, for logs.
    virtual slib::string Describe() const = 0;

    // How long Request waits for the server's answer; a link without a limit of its own
    // ignores it. The keep-alive manager shortens it for its pings.
    virtual void SetAnswerTimeout(int ms) {}
    virtual int AnswerTimeout() const { return 0; }

    // The number log lines show for this link ("#%d").
    int Number() const { return ObjectNumber(this); }

    // The address of an object as a decimal log number (its low 32 bits).
    static int ObjectNumber(const void* object) {
        return static_cast<int>(reinterpret_cast<intptr_t>(object));
    }
};
