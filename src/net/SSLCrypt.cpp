#include "net/SSLCrypt.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "net/Socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

using slib::string;

namespace {

// Longest wait for the server's next handshake message.
const int HandshakeWaitMs = 5000;
const int ErrorTextSize = 256;

} // namespace

string SslErrorText(int code) {
    char text[ErrorTextSize];
    ERR_error_string_n(static_cast<unsigned long>(code), text, sizeof(text));
    string result = text;
    for (unsigned long queued = ERR_get_error(); queued != 0; queued = ERR_get_error()) {
        ERR_error_string_n(queued, text, sizeof(text));
        result += "; ";
        result += text;
    }
    return result;
}

// The general TLS client method with TLS 1.2 as the oldest version and peer verification:
// a connection to a server whose certificate does not check out never carries data.
SSLCrypt::SSLCrypt() {
    OPENSSL_init_ssl(0, nullptr);
    context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Many servers close without a close notification; the HTTP layer checks lengths itself.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Writes behave like send(): a part may go through, and a retry may use a moved buffer.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

SSLCrypt::~SSLCrypt() {
    try {
        CloseSession();
    } catch (const slib::exception&) {
        // Already in the log; a destructor has nobody to tell.
    }
    owner = nullptr;
    SSL_CTX_free(context);
}

// The system's roots, plus the CA file of a private deployment ([http] ca_file). The
// setting is read for every handshake; the store is rebuilt only when it names another file.
void SSLCrypt::LoadTrustedCertificates() {
    const string caFile = slib::GetConfigString("http", "ca_file", "").Trim();
    if (trustLoaded && caFile == loadedCaFile)
        return;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    SSL_CTX_set_cert_store(context, store);
    trustLoaded = false;
    const int roots = AddSystemRootCertificates(store);
    ERR_clear_error();
    if (!caFile.IsEmpty() && SSL_CTX_load_verify_locations(context, caFile.CStr(), nullptr) != 1) {
        throw slib::ssl_exception(
            string::Format(slib::Tr("Cannot load trusted certificates from '%s': %s").CStr(),
                           caFile.CStr(), SslErrorText(0).CStr()));
    }
    slib::Log(string::Format("[ssl] trusted roots: %d system, CA file '%s'", roots, caFile.CStr()));
    loadedCaFile = caFile;
    trustLoaded = true;
}

// An address is checked against the certificate's IP entries; a name is sent as the server
// name and checked against its DNS entries.
void SSLCrypt::SetExpectedHost(const string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.CStr()) == 1)
        return;
    ERR_clear_error();
    SSL_set_tlsext_host_name(session, host.CStr());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(session, host.CStr());
}

// The socket is made non-blocking for TLS: a blocking SSL_read could hang inside a record
// the peer never finishes, beyond the reach of the sliced waits.
void SSLCrypt::Handshake() {
    if (owner == nullptr || !owner->IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (session != nullptr) {
        SSL_free(session);
        session = nullptr;
    }
    LoadTrustedCertificates();
    ERR_clear_error();
    session = SSL_new(context);
    if (session == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    broken = false;
    owner->SetBlocking(false);
    if (SSL_set_fd(session, static_cast<int>(owner->Handle())) != 1)
        ThrowHandshakeError(SSL_ERROR_SSL);
    SetExpectedHost(owner->Host());
    // A connection still being made (timed connect) completes, or shows its refusal with
    // the system's own error code, before the first TLS record is written.
    if (!owner->WaitWritable())
        ThrowHandshakeTimeout();

    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(session);
        if (result == 1)
            break;
        const int code = SSL_get_error(session, result);
        bool ready;
        if (code == SSL_ERROR_WANT_READ)
            ready = owner->WaitReadable(HandshakeWaitMs);
        else if (code == SSL_ERROR_WANT_WRITE)
            ready = owner->WaitWritable();
        else
            ThrowHandshakeError(code);
        if (!ready)
            ThrowHandshakeTimeout();
    }
    slib::Log(string::Format("[ssl] #%d %s, %s", owner->Number(), SSL_get_version(session),
                             SSL_get_cipher_name(session)));
}

void SSLCrypt::ThrowHandshakeTimeout() {
    SSL_free(session);
    session = nullptr;
    throw slib::ssl_exception(
        string::Format(slib::Tr("TLS handshake with %s timed out").CStr(), owner->Host().CStr()));
}

// A certificate that fails verification is named as such; a connection that failed or
// closed under the handshake is reported as a connection failure; other failures carry
// OpenSSL's texts. Either way the session is gone afterwards.
void SSLCrypt::ThrowHandshakeError(int code) {
    const long verified = SSL_get_verify_result(session);
    const int socketError = LastSocketError();
    SSL_free(session);
    session = nullptr;
    if (verified != X509_V_OK) {
        ERR_clear_error();
        throw slib::ssl_exception(
            string::Format(slib::Tr("The certificate of %s is not trusted: %s").CStr(),
                           owner->Host().CStr(), X509_verify_cert_error_string(verified)));
    }
    if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        ERR_clear_error();
        if (socketError != 0) {
            const string detail = string::Format(slib::Tr("(socket error %d)").CStr(), socketError);
            throw slib::socket_exception(string::Format(slib::Tr("%s failed %s.").CStr(),
                                                        slib::Tr("Server connection").CStr(),
                                                        detail.CStr()),
                                         socketError);
        }
        throw slib::ssl_exception(
            string::Format(slib::Tr("%s closed the connection during the TLS handshake").CStr(),
                           owner->Host().CStr()));
    }
    throw slib::ssl_exception(SslErrorText(code));
}

void SSLCrypt::ThrowError(int code) {
    broken = true;
    throw slib::ssl_exception(SslErrorText(code));
}

int SSLCrypt::Check(int result) {
    if (result >= 0)
        return result;
    const int code = SSL_get_error(session, result);
    if (code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_ZERO_RETURN)
        return 0;
    ThrowError(code);
}

// Maps an SSL_read / SSL_write result onto the socket's convention: a count, 0 for a closed
// peer, -1 for "wait and try again". A record that has not fully arrived is not a closed
// peer.
int SSLCrypt::Finish(int result) {
    if (result > 0)
        return result;
    const int code = SSL_get_error(session, result);
    switch (code) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return -1;
    case SSL_ERROR_NONE:
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        ThrowError(code);
    }
}

int SSLCrypt::Read(void* buffer, int length) {
    if (session == nullptr)
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (length <= 0)
        return 0;
    ERR_clear_error();
    return Finish(SSL_read(session, buffer, length));
}

int SSLCrypt::Write(const void* bytes, int length) {
    if (session == nullptr)
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (length <= 0)
        return 0;
    ERR_clear_error();
    return Finish(SSL_write(session, bytes, length));
}

int SSLCrypt::Pending() const {
    return session ? SSL_pending(session) : 0;
}

// The close notification needs a live connection and a session that did not fail; the
// session is freed in any case.
void SSLCrypt::CloseSession() {
    if (session == nullptr)
        return;
    struct FreeOnExit {
        ssl_st*& session;
        ~FreeOnExit() {
            SSL_free(session);
            session = nullptr;
        }
    } freeOnExit{session};
    if (!broken && owner != nullptr && owner->IsOpen() && SSL_is_init_finished(session)) {
        ERR_clear_error();
        Check(SSL_shutdown(session));
    }
}
