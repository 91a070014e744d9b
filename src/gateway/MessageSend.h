#pragma once

#include "net/Socket.h"

// Sends a whole message. It is offered to the socket at once, and only a part the system does
// not take at once waits for the socket to become writable (sliced, so a stop request is
// still seen): one readiness query less per message, which is a good part of what relaying a
// message costs. The socket must be in non-blocking mode.
void SendMessageBytes(CSocketClient& socket, const char* bytes, int length);

// Puts a connected socket into non-blocking mode, so that no send can hang on a peer that
// stopped reading; raises socket_exception on failure.
void MakeNonBlocking(CSocketClient& socket);
