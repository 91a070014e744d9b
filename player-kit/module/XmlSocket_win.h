#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace player {

class XmlSocketListener {
public:
    virtual ~XmlSocketListener() = default;
    virtual void OnSocketConnected() = 0;
    virtual void OnSocketMessage(const std::string& message) = 0;
    // The connection ended: `reason` says why ("closed by the peer", a socket error).
    virtual void OnSocketClosed(const std::string& reason) = 0;
};

// The movie's XML socket: zero-terminated messages over TCP, driven by window messages
// (WSAAsyncSelect) on the player's own thread, so that nothing blocks the window and
// everything ends with the window.
class XmlSocket {
public:
    // Network events arrive at `window` as `message`; the window hands them to OnNetworkEvent.
    XmlSocket(HWND window, UINT message, XmlSocketListener* listener);
    ~XmlSocket();
    XmlSocket(const XmlSocket&) = delete;
    XmlSocket& operator=(const XmlSocket&) = delete;

    // Starts connecting; false with a reason when it cannot even start.
    bool Connect(const std::string& host, uint16_t port, std::string* error);
    // Sends one message and its terminating zero byte, once connected.
    void Send(const std::string& message);
    void Close();

    bool IsOpen() const { return socket_ != INVALID_SOCKET; }
    bool IsConnected() const { return connected_; }

    void OnNetworkEvent(WPARAM wParam, LPARAM lParam);

private:
    void Flush();
    void Receive();
    void Fail(const std::string& reason);

    HWND window_;
    UINT message_;
    XmlSocketListener* listener_;
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    std::string outgoing_;
    std::string incoming_;
};

// A message without its terminator beyond this size ends the connection.
const size_t kXmlMessageMaxBytes = 1024 * 1024;

std::string SocketErrorText(int code);

} // namespace player
