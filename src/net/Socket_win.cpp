#include "net/Socket.h"

#include "foundation/Cancellation.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ScopedWin.h"
#include "foundation/Translator.h"
#include "net/SSLCrypt.h"

#include <winsock2.h>
#include <windows.h>

using slib::string;

namespace {

// Longest single wait: Terminate and the wait hook are served at least this often.
const int WaitSliceMs = 1000;
const int ReadTimeoutMs = 5000;
const int WriteTimeoutMs = 50000;

SOCKET Native(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

struct SocketLibrary {
    int result;
    int error;
    SocketLibrary() {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
        error = result;
    }
};

[[noreturn]] void ThrowSocketText(int code) {
    WSASetLastError(code);
    throw slib::socket_exception(SocketErrorText(), code);
}

// The pending error of a socket that select() reported in its exception set (a failed
// connect, for one): the last error of the select call itself is 0 then.
int PendingSocketError(SOCKET socket) {
    int error = 0;
    int length = sizeof(error);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

} // namespace

void CloseNativeSocket(SocketHandle handle) {
    closesocket(Native(handle));
}

void StartSocketLibrary() {
    static const SocketLibrary library;
    if (library.result != 0)
        ThrowSocketText(library.error);
}

int LastSocketError() {
    return WSAGetLastError();
}

string SocketErrorText() {
    const int code = WSAGetLastError();
    if (code == 0)
        return string();
    return string::Format(slib::Tr("(socket error %d)").CStr(), code);
}

// ---------------------------------------------------------------------------------------
// CSocket

CSocket::CSocket() {
    StartSocketLibrary();
}

CSocket::~CSocket() {
    CloseSocketHandle();
}

void CSocket::OpenSocket() {
    const SOCKET created = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET)
        ThrowSocketText(WSAGetLastError());
    handle.Reset(static_cast<SocketHandle>(created));
}

void CSocket::CloseSocketHandle() {
    handle.Reset();
}

// ---------------------------------------------------------------------------------------
// CSocketClient

CSocketClient::CSocketClient() = default;

// The connection goes first: its TLS session says goodbye through the crypt.
CSocketClient::~CSocketClient() {
    Disconnect();
}

// Any failure leaves the socket closed, so the object is ready for the next attempt.
void CSocketClient::Connect(int timeoutMs) {
    if (IsOpen())
        Disconnect();
    try {
        OpenSocket();
        if (timeoutMs > 0)
            ConnectWithTimeout(timeoutMs);
        else
            ConnectBlocking();
        slib::Log(string::Format("[socket] #%d connect to %s:%d, SSL=%s", Number(), host.CStr(),
                                 static_cast<int>(port), crypt ? "on" : "off"));
        if (crypt) {
            crypt->SetOwner(this);
            crypt->Handshake();
        }
    } catch (...) {
        const int code = WSAGetLastError();
        if (crypt && crypt->HasSession()) {
            try {
                crypt->CloseSession();
            } catch (const slib::exception&) {
                // The first failure is the one the caller needs to see.
            }
        }
        CloseSocketHandle();
        WSASetLastError(code);
        throw;
    }
}

namespace {

sockaddr_in ResolveAddress(const string& host, uint16_t port) {
    const hostent* entry = gethostbyname(host.CStr());
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        ThrowSocketText(WSAGetLastError());
    if (entry->h_length != 4 && entry->h_length != 8)
        throw slib::exception("invalid host");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof(address.sin_addr));
    return address;
}

// A socket event object, closed on every way out. WSA_INVALID_EVENT is null.
struct SocketEventTraits {
    typedef WSAEVENT Type;
    static bool IsValid(WSAEVENT event) { return event != WSA_INVALID_EVENT; }
    static void Close(WSAEVENT event) { WSACloseEvent(event); }
};
typedef slib::ScopedWinHandle<SocketEventTraits> ScopedSocketEvent;

} // namespace

// The wait for the connect event is sliced like every other wait, so a worker's Terminate
// ends it within a second. The socket stays non-blocking afterwards: every transfer here
// waits for readiness first and treats would-block as no progress, and a non-blocking send
// can never hang on a peer that stopped reading. The event association is cancelled before
// the event is closed, so the system never signals a closed (and perhaps reused) handle.
void CSocketClient::ConnectWithTimeout(int timeoutMs) {
    const sockaddr_in address = ResolveAddress(host, port);
    ScopedSocketEvent connectEvent(WSACreateEvent());
    if (!connectEvent.IsValid())
        ThrowSocketText(WSAGetLastError());
    if (WSAEventSelect(Native(handle.Get()), connectEvent.Get(), FD_CONNECT) == SOCKET_ERROR)
        ThrowSocketText(WSAGetLastError());
    if (connect(Native(handle.Get()), reinterpret_cast<const sockaddr*>(&address),
                sizeof(address)) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Server connection"));

    WSAEVENT event = connectEvent.Get();
    bool signalled = false;
    for (int left = timeoutMs; left > 0 && !signalled; left -= WaitSliceMs) {
        slib::CheckAbort();
        const DWORD slice = static_cast<DWORD>(left < WaitSliceMs ? left : WaitSliceMs);
        signalled = WSAWaitForMultipleEvents(1, &event, FALSE, slice, FALSE) == WSA_WAIT_EVENT_0;
    }
    if (!signalled) {
        const int code = WSAGetLastError();
        throw slib::socket_exception("connect", code);
    }
    // A refused connection signals the event too, with its error beside it: report it here
    // rather than letting the caller believe it is connected.
    WSANETWORKEVENTS events = {};
    const bool known = WSAEnumNetworkEvents(Native(handle.Get()), event, &events) == 0;
    WSAEventSelect(Native(handle.Get()), nullptr, 0);
    if (known && (events.lNetworkEvents & FD_CONNECT) && events.iErrorCode[FD_CONNECT_BIT] != 0) {
        WSASetLastError(events.iErrorCode[FD_CONNECT_BIT]);
        slib::ThrowSocketError(slib::Tr("Server connection"));
    }
}

void CSocketClient::ConnectBlocking() {
    slib::Log("block mode");
    const sockaddr_in address = ResolveAddress(host, port);
    SetBlocking(true);
    if (connect(Native(handle.Get()), reinterpret_cast<const sockaddr*>(&address),
                sizeof(address)) == SOCKET_ERROR)
        slib::ThrowSocketError(slib::Tr("Server connection"));
}

void CSocketClient::SetBlocking(bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(Native(handle.Get()), FIONBIO, &nonBlocking);
}

void CSocketClient::Disconnect() {
    if (!IsOpen())
        return;
    slib::Log(string::Format("[socket] #%d disconnected", Number()));
    if (crypt && crypt->HasSession()) {
        try {
            crypt->CloseSession();
        } catch (const slib::exception&) {
            // The connection goes away anyway; the failure is in the log.
        }
    }
    shutdown(Native(handle.Get()), SD_BOTH);
    CloseSocketHandle();
}

void CSocketClient::Attach(SocketHandle connected) {
    if (IsOpen())
        Disconnect();
    handle.Reset(connected);
}

void CSocketClient::SetSsl(bool on) {
    if (!on) {
        crypt.reset();
        return;
    }
    if (crypt == nullptr)
        crypt = std::make_unique<SSLCrypt>();
    if (crypt->HasSession())
        crypt->CloseSession();
    crypt->SetOwner(this);
    if (IsOpen())
        crypt->Handshake();
}

int CSocketClient::Send(const void* bytes, int length) {
    if (!IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    int result;
    if (crypt) {
        result = crypt->Write(bytes, length);
    } else {
        result = send(Native(handle.Get()), static_cast<const char*>(bytes), length, 0);
        if (result == SOCKET_ERROR) {
            slib::ThrowSocketError(slib::Tr("Data sending"));
            result = -1;
        }
    }
    if (result > 0)
        bytesSent += result;
    return result;
}

int CSocketClient::Receive(void* buffer, int length) {
    if (!IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    int result;
    if (crypt) {
        result = crypt->Read(buffer, length);
    } else {
        result = recv(Native(handle.Get()), static_cast<char*>(buffer), length, 0);
        if (result == SOCKET_ERROR) {
            slib::ThrowSocketError(slib::Tr("Data receiving"));
            result = -1;
        }
    }
    if (result > 0)
        bytesReceived += result;
    return result;
}

// One select() of at most ms milliseconds for reading or writing.
bool CSocketClient::WaitSlice(int ms, bool forWriting) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(Native(handle.Get()), &ready);
    FD_SET(Native(handle.Get()), &failed);
    timeval timeout;
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    const int result =
        select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &timeout);
    if (result == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        throw slib::socket_exception(forWriting ? slib::Tr("poll write") : slib::Tr("poll read"),
                                     code);
    }
    if (FD_ISSET(Native(handle.Get()), &ready))
        return true;
    if (FD_ISSET(Native(handle.Get()), &failed))
        ThrowSocketText(PendingSocketError(Native(handle.Get())));
    return false;
}

// Data already decrypted by TLS counts as readable: the socket itself may have nothing left.
bool CSocketClient::WaitReadable(int ms) {
    slib::CheckAbort();
    if (!IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (crypt && crypt->Pending() > 0)
        return true;
    int ticks = 0;
    if (ms == 0) {
        for (;;) {
            if (WaitSlice(WaitSliceMs, false))
                return true;
            slib::WaitTick(ticks);
        }
    }
    if (ms < 0)
        return WaitSlice(0, false);
    for (int i = 0; i < ms / WaitSliceMs; ++i) {
        if (WaitSlice(WaitSliceMs, false))
            return true;
        slib::WaitTick(ticks);
    }
    if (ms % WaitSliceMs != 0)
        return WaitSlice(ms % WaitSliceMs, false);
    return false;
}

// Sliced like the read wait, so that a peer that stops reading cannot hold a worker past
// its Terminate.
bool CSocketClient::WaitWritable() {
    slib::CheckAbort();
    if (!IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    int ticks = 0;
    for (int i = 0; i < WriteTimeoutMs / WaitSliceMs; ++i) {
        if (WaitSlice(WaitSliceMs, true))
            return true;
        slib::WaitTick(ticks);
    }
    return false;
}

// A transfer that cannot finish leaves the socket closed (the handle only: the peer is gone
// or silent, so there is nobody to say goodbye to).
void CSocketClient::FailTransfer(const string& text) {
    const int code = WSAGetLastError();
    CloseSocketHandle();
    throw slib::socket_exception(text, code);
}

int CSocketClient::SendAll(const void* bytes, int length) {
    const char* data = static_cast<const char*>(bytes);
    int done = 0;
    while (done < length) {
        if (!WaitWritable())
            FailTransfer(slib::Tr("writing data is timed out"));
        const int result = Send(data + done, length - done);
        if (result == 0)
            FailTransfer(slib::Tr("Peer closed connection"));
        if (result > 0)
            done += result;
    }
    return done;
}

int CSocketClient::ReceiveAll(void* buffer, int length) {
    char* data = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        if (!WaitReadable(ReadTimeoutMs))
            FailTransfer(slib::Tr("reading data is timed out"));
        const int result = Receive(data + done, length - done);
        if (result == 0)
            FailTransfer(slib::Tr("Peer closed connection"));
        if (result > 0)
            done += result;
    }
    return done;
}

// ---------------------------------------------------------------------------------------
// CSocketServer

CSocketServer::CSocketServer() = default;

CSocketServer::~CSocketServer() = default;

// The host must be a dotted address: a name is not looked up and fails in bind.
void CSocketServer::Listen() {
    CloseSocketHandle();
    OpenSocket();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(host.CStr());
    // Some socket layers accept the all-ones address a name turns into; it is never meant.
    const bool notDotted = address.sin_addr.s_addr == INADDR_NONE && host != "255.255.255.255";
    if (notDotted)
        WSASetLastError(WSAEADDRNOTAVAIL);
    if (notDotted || bind(Native(handle.Get()), reinterpret_cast<const sockaddr*>(&address),
                          sizeof(address)) == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        CloseSocketHandle();
        throw slib::socket_exception(
            string::Format(slib::Tr("Bind to %s:%d").CStr(), host.CStr(), static_cast<int>(port)),
            code);
    }
    if (!handle.IsValid())
        throw slib::exception("bind fail");
    if (listen(Native(handle.Get()), 1) == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        CloseSocketHandle();
        throw slib::socket_exception(
            string::Format(slib::Tr("Listen %s:%d").CStr(), host.CStr(), static_cast<int>(port)),
            code);
    }
    slib::Log(
        string::Format("[socket] #%d listen %s:%d", Number(), host.CStr(), static_cast<int>(port)));
}

bool CSocketServer::Accept(CSocketClient& client) {
    const SOCKET accepted = accept(Native(handle.Get()), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return false;
    client.Attach(static_cast<SocketHandle>(accepted));
    slib::Log(string::Format("[socket] #%d accept #%d", Number(), client.Number()));
    OnAccepted(client);
    return true;
}

void CSocketServer::Close() {
    CloseSocketHandle();
}

void CSocketServer::OnAccepted(CSocketClient& client) {}
