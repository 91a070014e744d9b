/*
 * Puts a socket into non-blocking mode through Winsock's FIONBIO control, raising a socket error
 * when Winsock refuses.
 */
#include "gateway/MessageSend.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <winsock2.h>

void MakeNonBlocking(CSocketClient& socket) {
    u_long nonBlocking = 1;
    if (ioctlsocket(static_cast<SOCKET>(socket.Handle()), FIONBIO, &nonBlocking) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Setting the socket mode"));
}
