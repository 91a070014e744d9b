#pragma once

#include "foundation/String.h"

#include <memory>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_st;

class CSocketClient;

// Frees an OpenSSL context or session.
struct SslContextFree {
    void operator()(ssl_ctx_st* context) const;
};
struct SslSessionFree {
    void operator()(ssl_st* session) const;
};
typedef std::unique_ptr<ssl_ctx_st, SslContextFree> SslContextPtr;
typedef std::unique_ptr<ssl_st, SslSessionFree> SslSessionPtr;

// The TLS client side of one socket: TLS 1.2 or newer, with the server name sent and the
// server's certificate chain and host name verified against the system's trusted roots
// plus the CA file the owner names (by default the setting [http] ca_file). The name is the
// owner's TlsName: its host, or the target behind a proxy tunnel.
class SSLCrypt {
public:
    SSLCrypt();
    SSLCrypt(const SSLCrypt&) = delete;
    SSLCrypt& operator=(const SSLCrypt&) = delete;
    virtual ~SSLCrypt();

    void SetOwner(CSocketClient* value) { owner = value; }
    CSocketClient* Owner() const { return owner; }
    bool HasSession() const { return session != nullptr; }
    // Whether the server ended the session with its close notification. A connection that
    // merely ends (Read returns 0 then as well) may have been cut short by anyone on the
    // way, which matters to a reader that has no other way to know the end of the data.
    bool CloseNotified() const { return closeNotified; }

    // Runs the TLS handshake over the owner's connected handle, with the owner's sliced
    // waits; raises ssl_exception on failure, with the verification result when the
    // certificate is the reason.
    void Handshake();
    // Sends the close notification (when the session still has a connection) and frees the
    // session.
    void CloseSession();

    // One SSL_read / SSL_write: the count moved, 0 when the peer closed (with or without
    // its close notification, see CloseNotified), -1 when the call must wait for the socket.
    int Read(void* buffer, int length);
    int Write(const void* bytes, int length);
    // Bytes already decrypted and waiting in the session.
    int Pending() const;

    // A result of 0 or more comes back unchanged; a negative one returns 0 for the codes
    // none, want-read and zero-return and raises ssl_exception with OpenSSL's texts for the
    // rest.
    int Check(int result);

private:
    void LoadTrustedCertificates(const slib::string& caFile);
    void SetExpectedHost(const slib::string& host);
    int Finish(int result);
    [[noreturn]] void ThrowError(int code);
    [[noreturn]] void ThrowHandshakeError(int code);
    [[noreturn]] void ThrowHandshakeTimeout();

    SslContextPtr context;
    SslSessionPtr session;
    CSocketClient* owner = nullptr;
    bool trustLoaded = false;
    slib::string loadedCaFile;
    // Set after a fatal TLS error: such a session must not send its close notification.
    bool broken = false;
    bool closeNotified = false;
};

// Adds the certificates of the system's trusted root store to store; returns how many.
int AddSystemRootCertificates(x509_store_st* store);

// OpenSSL's error texts for an SSL_get_error code and the queued errors, joined with "; ".
slib::string SslErrorText(int code);
