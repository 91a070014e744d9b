/*
 * Carries the movie's XML socket over a nonblocking Winsock TCP connection whose events arrive as
 * window messages. Connect resolves the host and starts connecting, and the window then passes
 * each event to OnNetworkEvent. FD_CONNECT marks the link connected and flushes what Send queued
 * meanwhile; FD_READ splits incoming bytes at zero bytes in Receive; FD_WRITE resumes Flush. Every
 * failure goes through Fail, which closes the socket and clears both buffers before telling the
 * listener.
 */
#include "XmlSocket_win.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace player {

// Common connect and transfer failures get short text; any other code is shown by number, so code
// 5 gives "socket error 5".
std::string SocketErrorText(int code) {
    switch (code) {
    case WSAECONNREFUSED:
        return "connection refused";
    case WSAECONNRESET:
        return "connection reset";
    case WSAETIMEDOUT:
        return "timed out";
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return "host unreachable";
    default:
        return "socket error " + std::to_string(code);
    }
}

XmlSocket::XmlSocket(HWND window, UINT message, XmlSocketListener* listener)
    : window_(window), message_(message), listener_(listener) {}

XmlSocket::~XmlSocket() {
    Close();
}

bool XmlSocket::Connect(const std::string& host, uint16_t port, std::string* error) {
    // Closing first drops an earlier socket and both buffers, so a reconnect starts from nothing.
    Close();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "unknown host '" + host + "'";
        return false;
    }
    // Local servers commonly listen on IPv4 loopback only, while "localhost" may name the
    // IPv6 one first: an IPv4 address is taken when there is one.
    const addrinfo* chosen = found;
    // When no result is IPv4, the first result stays chosen.
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        if (candidate->ai_family == AF_INET) {
            chosen = candidate;
            break;
        }
    }
    socket_ = socket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
    if (socket_ == INVALID_SOCKET) {
        *error = SocketErrorText(WSAGetLastError());
        freeaddrinfo(found);
        return false;
    }
    // Events go to the window from here on; connect then completes with FD_CONNECT.
    if (WSAAsyncSelect(socket_, window_, message_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) ==
        SOCKET_ERROR) {
        *error = SocketErrorText(WSAGetLastError());
        freeaddrinfo(found);
        Close();
        return false;
    }
    const int result = connect(socket_, chosen->ai_addr, static_cast<int>(chosen->ai_addrlen));
    // The error is read before freeaddrinfo so that call cannot replace it.
    const int code = WSAGetLastError();
    freeaddrinfo(found);
    // On this nonblocking socket WSAEWOULDBLOCK means the connect is under way; its outcome comes
    // later as FD_CONNECT.
    if (result == SOCKET_ERROR && code != WSAEWOULDBLOCK) {
        *error = SocketErrorText(code);
        Close();
        return false;
    }
    return true;
}

void XmlSocket::Send(const std::string& message) {
    // Before FD_CONNECT the message only waits in outgoing_; the FD_CONNECT handler flushes it.
    outgoing_ += message;
    outgoing_ += '\0';
    if (connected_)
        Flush();
}

void XmlSocket::Close() {
    if (socket_ != INVALID_SOCKET) {
        // Cancelling the selection stops new notifications for this handle; events already queued
        // are dropped by the handle check in OnNetworkEvent.
        WSAAsyncSelect(socket_, window_, 0, 0);
        closesocket(socket_);
    }
    socket_ = INVALID_SOCKET;
    connected_ = false;
    outgoing_.clear();
    incoming_.clear();
}

void XmlSocket::Fail(const std::string& reason) {
    // Closing before the callback lets the listener see IsOpen() false.
    Close();
    listener_->OnSocketClosed(reason);
}

void XmlSocket::Flush() {
    while (!outgoing_.empty() && socket_ != INVALID_SOCKET) {
        // At most 64 KiB goes per call: a 150 KiB queue leaves as 64, 64 and 22 KiB, each part
        // erased once accepted, and a partial send keeps the rest at the front.
        const int chunk = static_cast<int>(std::min<size_t>(outgoing_.size(), 64 * 1024));
        const int sent = send(socket_, outgoing_.data(), chunk, 0);
        if (sent == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            if (code != WSAEWOULDBLOCK)
                Fail(SocketErrorText(code));
            return; // FD_WRITE says when to go on
        }
        outgoing_.erase(0, static_cast<size_t>(sent));
    }
}

// Reads what is there and hands out every complete message. A listener may close the socket
// while it handles a message; then nothing more is read.
void XmlSocket::Receive() {
    char buffer[4096];
    while (socket_ != INVALID_SOCKET) {
        const int received = recv(socket_, buffer, sizeof(buffer), 0);
        if (received == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            if (code != WSAEWOULDBLOCK)
                Fail(SocketErrorText(code));
            return;
        }
        if (received == 0)
            return; // FD_CLOSE follows
        incoming_.append(buffer, static_cast<size_t>(received));
        // A listener may close or reconnect inside OnSocketMessage; once socket_ differs from the
        // remembered handle, splitting stops.
        const SOCKET current = socket_;
        size_t end;
        // With "ab\0cd" buffered, "ab" is handed out and "cd" waits for more bytes.
        while (socket_ == current && (end = incoming_.find('\0')) != std::string::npos) {
            const std::string message = incoming_.substr(0, end);
            incoming_.erase(0, end + 1);
            listener_->OnSocketMessage(message);
        }
        // Only the unterminated remainder counts toward the limit, after all complete messages are
        // taken out.
        if (socket_ == current && incoming_.size() > kXmlMessageMaxBytes) {
            Fail("a message longer than " + std::to_string(kXmlMessageMaxBytes) + " bytes");
            return;
        }
    }
}

void XmlSocket::OnNetworkEvent(WPARAM wParam, LPARAM lParam) {
    // Events of a socket closed meanwhile may still be queued.
    if (static_cast<SOCKET>(wParam) != socket_ || socket_ == INVALID_SOCKET)
        return;
    const int event = WSAGETSELECTEVENT(lParam);
    const int error = WSAGETSELECTERROR(lParam);
    switch (event) {
    case FD_CONNECT:
        if (error != 0) {
            Fail(SocketErrorText(error));
            return;
        }
        connected_ = true;
        listener_->OnSocketConnected();
        // The listener may have closed the socket in OnSocketConnected, and then nothing is
        // flushed.
        if (socket_ != INVALID_SOCKET)
            Flush();
        break;
    case FD_READ:
        Receive();
        break;
    case FD_WRITE:
        Flush();
        break;
    case FD_CLOSE:
        // Data the peer sent before closing is handed out first; if a listener closed the socket
        // meanwhile, no second close is reported.
        Receive();
        if (socket_ != INVALID_SOCKET)
            Fail(error != 0 ? SocketErrorText(error) : "closed by the peer");
        break;
    default:
        break;
    }
}

} // namespace player
