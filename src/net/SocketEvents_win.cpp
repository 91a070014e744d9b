/*
 * Winsock event objects: created, bound to sockets with WSAEventSelect, waited on beside an
 * optional wake event, and their recorded events mapped between FD_ bits and Kind flags; also
 * non-blocking setup and whole-message sending.
 */
#include "net/SocketEvents.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <winsock2.h>
#include <windows.h>

namespace {

SOCKET Native(const CSocket& socket) {
    return static_cast<SOCKET>(socket.Handle());
}

} // namespace

WakeSignal::WakeSignal() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!event.IsValid())
        slib::ThrowOsError("CreateEvent");
}

void WakeSignal::Set() {
    SetEvent(event.Get());
}

void WakeSignal::Reset() {
    ResetEvent(event.Get());
}

// A network event object is a manual-reset kernel event, closed like any other.
NetworkEvent::NetworkEvent() {
    // Winsock must be started before WSACreateEvent can succeed.
    StartSocketLibrary();
    WSAEVENT created = WSACreateEvent();
    if (created == WSA_INVALID_EVENT)
        throw slib::os_exception();
    event.Reset(created);
}

void NetworkEvent::Select(const CSocket& socket, int kinds) {
    long mask = 0;
    if (kinds & Accept)
        mask |= FD_ACCEPT;
    if (kinds & Read)
        mask |= FD_READ;
    if (kinds & Close)
        mask |= FD_CLOSE;
    // Kinds 0 gives mask 0, which cancels the socket's selection.
    if (WSAEventSelect(Native(socket), event.Get(), mask) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Event selection"));
}

NetworkEvent::WaitResult NetworkEvent::Wait(int ms, const WakeSignal* wake) {
    WSAEVENT waited[2];
    DWORD count = 0;
    // The wake event takes index 0, and with fWaitAll FALSE the lowest signalled index is
    // returned: that is how the wake signal wins.
    if (wake != nullptr)
        waited[count++] = wake->Handle();
    waited[count++] = event.Get();
    const DWORD limit = ms < 0 ? WSA_INFINITE : static_cast<DWORD>(ms);
    const DWORD result = WSAWaitForMultipleEvents(count, waited, FALSE, limit, FALSE);
    if (result == WSA_WAIT_TIMEOUT)
        return TimedOut;
    // The network event is last: index 1 with a wake signal, index 0 without.
    if (result == WSA_WAIT_EVENT_0 + count - 1)
        return Signalled;
    if (wake != nullptr && result == WSA_WAIT_EVENT_0)
        return Woken;
    return Failed;
}

void NetworkEvent::Reset() {
    WSAResetEvent(event.Get());
}

int NetworkEvent::Take(const CSocket& socket) {
    WSANETWORKEVENTS events = {};
    // With no event handle passed, the socket's record is read and cleared but the event object is
    // not reset.
    if (WSAEnumNetworkEvents(Native(socket), nullptr, &events) == SOCKET_ERROR)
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

void MakeNonBlocking(const CSocket& socket) {
    u_long nonBlocking = 1;
    if (ioctlsocket(Native(socket), FIONBIO, &nonBlocking) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Setting the socket mode"));
}

// A would-block result (-1) counts as nothing sent.
void SendWhole(CSocketClient& socket, const char* bytes, int length) {
    int sent = socket.Send(bytes, length);
    if (sent < 0)
        sent = 0;
    // Example: length 100 with 60 taken leaves 40 bytes to SendAll, which waits for writability
    // before each further send.
    if (sent < length)
        socket.SendAll(bytes + sent, length - sent);
}
