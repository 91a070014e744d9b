#pragma once

#include "streams/Stream.h"

class CSocketClient;

// The stream face of a connected client socket: writes are SendAll, reads are ReceiveAll,
// and the position counts the bytes moved either way.
class CSocketStream : public slib::CStream {
public:
    explicit CSocketStream(CSocketClient& client);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override;

    CSocketClient& Client() const { return *client; }

private:
    CSocketClient* client;
    int32_t transferred = 0;
};
