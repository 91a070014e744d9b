#pragma once

#include "net/Socket.h"

// An event object signalled by network events of one socket. Selecting events on a socket
// also puts the socket into non-blocking mode, and sockets accepted from a listening socket
// inherit both.
class NetworkEvent {
public:
    enum Kind { Accept = 1, Read = 2, Close = 4 };
    enum WaitResult { TimedOut, Signalled, Failed };

    // Creates the event object; raises os_exception when it cannot.
    NetworkEvent();
    ~NetworkEvent();
    NetworkEvent(const NetworkEvent&) = delete;
    NetworkEvent& operator=(const NetworkEvent&) = delete;

    // Kinds is a combination of Kind values; raises socket_exception on failure.
    void Select(const CSocket& socket, int kinds);
    WaitResult Wait(int ms);
    void Reset();
    // The kinds recorded for the socket since the last call (resets the event too).
    int Take(const CSocket& socket);

private:
    void* handle;
};
