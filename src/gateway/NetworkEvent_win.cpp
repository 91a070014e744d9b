/*
 * Wraps one Winsock event object for a single socket's network events. The constructor starts the
 * socket library and creates the event. Select binds it to the chosen kinds of one socket, Wait
 * blocks on this event alone, and Take reads and clears what was recorded for the socket. The
 * handle is kept untyped and cast back by Native, so the header needs no Winsock types.
 */
#include "gateway/NetworkEvent.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <winsock2.h>
#include <windows.h>

namespace {

WSAEVENT Native(void* handle) {
    return static_cast<WSAEVENT>(handle);
}

SOCKET NativeSocket(const CSocket& socket) {
    return static_cast<SOCKET>(socket.Handle());
}

} // namespace

NetworkEvent::NetworkEvent() : handle(nullptr) {
    StartSocketLibrary();
    WSAEVENT created = WSACreateEvent();
    // WSACreateEvent reports failure by returning WSA_INVALID_EVENT rather than throwing, and
    // handle stays null until creation succeeds.
    if (created == WSA_INVALID_EVENT)
        throw slib::os_exception();
    handle = created;
}

NetworkEvent::~NetworkEvent() {
    WSACloseEvent(Native(handle));
}

void NetworkEvent::Select(const CSocket& socket, int kinds) {
    long mask = 0;
    if (kinds & Accept)
        mask |= FD_ACCEPT;
    if (kinds & Read)
        mask |= FD_READ;
    if (kinds & Close)
        mask |= FD_CLOSE;
    // With no kinds given the mask is zero, which cancels the socket's event selection.
    if (WSAEventSelect(NativeSocket(socket), Native(handle), mask) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Event selection"));
}

NetworkEvent::WaitResult NetworkEvent::Wait(int ms) {
    WSAEVENT waited = Native(handle);
    const DWORD result = WSAWaitForMultipleEvents(1, &waited, FALSE, static_cast<DWORD>(ms), FALSE);
    if (result == WSA_WAIT_TIMEOUT)
        return TimedOut;
    if (result == WSA_WAIT_EVENT_0)
        return Signalled;
    // Any other wait result, including a wait failure, is reported as Failed.
    return Failed;
}

void NetworkEvent::Reset() {
    WSAResetEvent(Native(handle));
}

int NetworkEvent::Take(const CSocket& socket) {
    WSANETWORKEVENTS events = {};
    if (WSAEnumNetworkEvents(NativeSocket(socket), Native(handle), &events) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Event selection"));
    int kinds = 0;
    if (events.lNetworkEvents & FD_ACCEPT)
        kinds |= Accept;
    if (events.lNetworkEvents & FD_READ)
        kinds |= Read;
    if (events.lNetworkEvents & FD_CLOSE)
        kinds |= Close;
    return kinds;
}
