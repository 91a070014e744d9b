#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <memory>
#include <optional>

class SSLCrypt;

// Native socket handle as an integer wide enough for a pointer; -1 means no socket.
typedef intptr_t SocketHandle;
const SocketHandle NoSocket = -1;

// Gives a native socket back to the system (closesocket).
void CloseNativeSocket(SocketHandle handle);

// Owns one native socket: closed when it is replaced or its owner ends; moved, never copied.
class ScopedSocket {
public:
    ScopedSocket() = default;
    explicit ScopedSocket(SocketHandle handle) : handle(handle) {}
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    ScopedSocket(ScopedSocket&& other) noexcept : handle(other.Release()) {}
    ScopedSocket& operator=(ScopedSocket&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~ScopedSocket() { Reset(); }

    SocketHandle Get() const { return handle; }
    bool IsValid() const { return handle != NoSocket; }

    // Gives up ownership without closing.
    SocketHandle Release() {
        const SocketHandle released = handle;
        handle = NoSocket;
        return released;
    }

    // Closes the current socket (if any) and takes the new one.
    void Reset(SocketHandle value = NoSocket) {
        if (value == handle)
            return;
        if (handle != NoSocket)
            CloseNativeSocket(handle);
        handle = value;
    }

private:
    SocketHandle handle = NoSocket;
};

// Starts the Windows socket library (version 2.2) once per process; raises socket_exception
// when it cannot. Every CSocket constructor calls it.
void StartSocketLibrary();

// "(socket error %d)" with the last socket error, or an empty text when there is none.
slib::string SocketErrorText();

// The last socket error of the calling thread.
int LastSocketError();

// Common part of the client and the listening socket: the address and the native handle.
class CSocket {
public:
    CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    virtual ~CSocket();

    void SetHost(const slib::string& value) { host = value; }
    void SetPort(uint16_t value) { port = value; }
    slib::string Host() const { return host; }
    uint16_t Port() const { return port; }

    SocketHandle Handle() const { return handle.Get(); }
    bool IsOpen() const { return handle.IsValid(); }
    // The handle as log lines show it ("#%d").
    int Number() const { return static_cast<int>(handle.Get()); }

    // Gives up the handle without closing it, for another owner (CSocketClient::Attach).
    SocketHandle Release() { return handle.Release(); }

protected:
    // Creates an IPv4 TCP socket into handle.
    void OpenSocket();
    // Closes the native handle only (no TLS close, no shutdown) and marks the socket closed.
    void CloseSocketHandle();

    slib::string host = "127.0.0.1";
    uint16_t port = 80;
    ScopedSocket handle;
};

// A TCP client connection, optionally wrapped in TLS. Waits are cut into one-second slices
// so that Terminate on a worker thread ends them within about a second (abort_operation).
class CSocketClient : public CSocket {
public:
    CSocketClient();
    ~CSocketClient() override;

    // TLS for the next connection, or at once for the current one.
    void SetSsl(bool on);
    bool Ssl() const { return crypt != nullptr; }
    SSLCrypt* Crypt() const { return crypt.get(); }

    // The name TLS sends to the server and checks its certificate against; the host when none
    // is set. A tunnel through a proxy connects to the proxy but talks TLS to the target.
    void SetTlsName(const slib::string& name) { tlsName = name; }
    slib::string TlsName() const { return tlsName.IsEmpty() ? host : tlsName; }

    // The extra CA certificate file (empty: none) the next handshakes trust besides the
    // system's roots, as the socket's owner read it from its settings. Until an owner sets
    // one, a handshake reads [http] ca_file from the program's settings itself.
    void SetCaFile(const slib::string& path) { caFile = path; }
    const std::optional<slib::string>& CaFile() const { return caFile; }

    // Opens a new connection to host:port (closing an open one first). 0 means a blocking
    // connect without a time-out.
    void Connect(int timeoutMs);
    void Disconnect();

    // One system (or TLS) call: the count moved, 0 when the peer closed, -1 when the call
    // would block.
    int Send(const void* bytes, int length);
    int Receive(void* buffer, int length);

    // Readable within ms milliseconds (0: wait without end, still cancellable).
    bool WaitReadable(int ms);
    // Writable within 50 seconds.
    bool WaitWritable();

    // Move exactly length bytes or raise socket_exception (time-out of 5 s without data when
    // reading, 50 s when writing; a closed peer); the socket is closed after such a failure.
    int SendAll(const void* bytes, int length);
    int ReceiveAll(void* buffer, int length);

    int32_t BytesSent() const { return bytesSent; }
    int32_t BytesReceived() const { return bytesReceived; }

    // Takes a connected native handle (from CSocketServer::Accept); an open one is closed
    // first.
    void Attach(SocketHandle connected);

private:
    friend class SSLCrypt;
    void ConnectWithTimeout(int timeoutMs);
    void ConnectBlocking();
    void SetBlocking(bool blocking);
    bool WaitSlice(int ms, bool forWriting);
    [[noreturn]] void FailTransfer(const slib::string& text);

    int32_t bytesSent = 0;
    int32_t bytesReceived = 0;
    std::unique_ptr<SSLCrypt> crypt;
    slib::string tlsName;
    std::optional<slib::string> caFile;
};

// A listening TCP socket on a dotted IPv4 address.
class CSocketServer : public CSocket {
public:
    CSocketServer();
    ~CSocketServer() override;

    // Creates the socket, binds it to host:port and listens (backlog 1).
    void Listen();
    // Takes one pending connection into client; false when accept fails.
    bool Accept(CSocketClient& client);
    void Close();

    // Called after every successful accept; does nothing here.
    virtual void OnAccepted(CSocketClient& client);
};
