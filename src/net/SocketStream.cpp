/*
 * Adapts a connected client to the stream interface; both directions add to one counter, so
 * writing 10 bytes then reading 4 gives position 14.
 */
#include "net/SocketStream.h"

#include "net/Socket.h"

CSocketStream::CSocketStream(CSocketClient& client) : client(&client) {}

int32_t CSocketStream::WriteBuffer(const void* bytes, int32_t count) {
    const int32_t written = client->SendAll(bytes, count);
    transferred += written;
    return written;
}

int32_t CSocketStream::ReadBuffer(void* bytes, int32_t count) {
    const int32_t read = client->ReceiveAll(bytes, count);
    transferred += read;
    return read;
}

int32_t CSocketStream::position() {
    return transferred;
}
