#include "gateway/MessageSend.h"

// A would-block result (-1) counts as nothing sent.
void SendMessageBytes(CSocketClient& socket, const char* bytes, int length) {
    int sent = socket.Send(bytes, length);
    if (sent < 0)
        sent = 0;
    if (sent < length)
        socket.SendAll(bytes + sent, length - sent);
}
