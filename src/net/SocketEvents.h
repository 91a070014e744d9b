#pragma once

#include "foundation/ScopedWin.h"
#include "net/Socket.h"

// An event object that another thread sets to wake a thread waiting for network events: a
// stop request then ends the wait at once instead of at the next poll.
class WakeSignal {
public:
    // Manual reset, not set; raises os_exception when the system has no event to give.
    WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Set();
    void Reset();
    HANDLE Handle() const { return event.Get(); }

private:
    slib::ScopedHandle event;
};

// An event object signalled by network events of one or more sockets. Selecting events on a
// socket also puts it into non-blocking mode, and a socket accepted from a listening socket
// inherits both the mode and the selection until it is selected anew.
class NetworkEvent {
public:
    enum Kind { Accept = 1, Read = 2, Close = 4 };
    enum WaitResult { TimedOut, Signalled, Woken, Failed };

    // Raises os_exception when the event object cannot be created.
    NetworkEvent();
    NetworkEvent(const NetworkEvent&) = delete;
    NetworkEvent& operator=(const NetworkEvent&) = delete;

    // Kinds is a combination of Kind values; raises socket_exception on failure.
    void Select(const CSocket& socket, int kinds);
    // Waits at most ms milliseconds (-1: no limit) for the network events or, when given, the
    // wake signal; a set wake signal wins over network events that came at the same time.
    WaitResult Wait(int ms, const WakeSignal* wake = nullptr);
    void Reset();
    // The kinds recorded for the socket since the last call. The event itself is left as it
    // is, so that several sockets can share one: callers Reset it before they look.
    int Take(const CSocket& socket);

private:
    slib::ScopedHandle event;
};

// Puts a connected socket into non-blocking mode, so that no send can hang on a peer that
// stopped reading; raises socket_exception on failure.
void MakeNonBlocking(const CSocket& socket);

// Sends a whole message. It is offered to the socket at once, and only a part the system does
// not take at once waits for the socket to become writable (sliced, so a stop request is
// still seen): one readiness query less per message. The socket must be non-blocking.
void SendWhole(CSocketClient& socket, const char* bytes, int length);
