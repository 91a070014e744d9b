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

void SslContextFree::operator()(ssl_ctx_st* context) const {
    SSL_CTX_free(context);
}

void SslSessionFree::operator()(ssl_st* session) const {
    SSL_free(session);
}

// The general TLS client method with TLS 1.2 as the oldest version and peer verification:
// a connection to a server whose certificate does not check out never carries data. A
// connection that ends without the server's close notification is not taken for a proper
// end (Finish tells the two apart), so that a reader can refuse data cut short.
SSLCrypt::SSLCrypt() {
    OPENSSL_init_ssl(0, nullptr);
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (context == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Writes behave like send(): a part may go through, and a retry may use a moved buffer.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

SSLCrypt::~SSLCrypt() {
    try {
        CloseSession();
    } catch (const slib::exception&) {
        // Already in the log; a destructor has nobody to tell.
    }
    owner = nullptr;
}

// The system's roots, plus the CA file of a private deployment. The file's name is taken
// for every handshake; the store is rebuilt only when it names another file.
void SSLCrypt::LoadTrustedCertificates(const string& caFile) {
    if (trustLoaded && caFile == loadedCaFile)
        return;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    SSL_CTX_set_cert_store(context.get(), store); // the context owns the store from here
    trustLoaded = false;
    const int roots = AddSystemRootCertificates(store);
    ERR_clear_error();
    if (!caFile.IsEmpty() &&
        SSL_CTX_load_verify_locations(context.get(), caFile.CStr(), nullptr) != 1) {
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
    X509_VERIFY_PARAM* param = SSL_get0_param(session.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.CStr()) == 1)
        return;
    ERR_clear_error();
    SSL_set_tlsext_host_name(session.get(), host.CStr());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(session.get(), host.CStr());
}

// The socket is made non-blocking for TLS: a blocking SSL_read could hang inside a record
// the peer never finishes, beyond the reach of the sliced waits.
void SSLCrypt::Handshake() {
    if (owner == nullptr || !owner->IsOpen())
        throw slib::exception(slib::Tr("invalid socket handle"));
    session.reset();
    // A socket whose owner named no CA file trusts what the program's settings name.
    const std::optional<string>& ownerCaFile = owner->CaFile();
    LoadTrustedCertificates(ownerCaFile ? ownerCaFile->Trim()
                                        : slib::GetConfigString("http", "ca_file", "").Trim());
    ERR_clear_error();
    session.reset(SSL_new(context.get()));
    if (session == nullptr)
        throw slib::ssl_exception(SslErrorText(0));
    broken = false;
    closeNotified = false;
    owner->SetBlocking(false);
    if (SSL_set_fd(session.get(), static_cast<int>(owner->Handle())) != 1)
        ThrowHandshakeError(SSL_ERROR_SSL);
    SetExpectedHost(owner->TlsName());
    // A connection still being made (timed connect) completes, or shows its refusal with
    // the system's own error code, before the first TLS record is written.
    if (!owner->WaitWritable())
        ThrowHandshakeTimeout();

    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(session.get());
        if (result == 1)
            break;
        const int code = SSL_get_error(session.get(), result);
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
    slib::Log(string::Format("[ssl] #%d %s, %s", owner->Number(), SSL_get_version(session.get()),
                             SSL_get_cipher_name(session.get())));
}

void SSLCrypt::ThrowHandshakeTimeout() {
    session.reset();
    throw slib::ssl_exception(string::Format(slib::Tr("TLS handshake with %s timed out").CStr(),
                                             owner->TlsName().CStr()));
}

// A certificate that fails verification is named as such; a connection that failed or
// closed under the handshake is reported as a connection failure; other failures carry
// OpenSSL's texts. Either way the session is gone afterwards.
void SSLCrypt::ThrowHandshakeError(int code) {
    const long verified = SSL_get_verify_result(session.get());
    const int socketError = LastSocketError();
    session.reset();
    if (verified != X509_V_OK) {
        ERR_clear_error();
        throw slib::ssl_exception(
            string::Format(slib::Tr("The certificate of %s is not trusted: %s").CStr(),
                           owner->TlsName().CStr(), X509_verify_cert_error_string(verified)));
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
                           owner->TlsName().CStr()));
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
    const int code = SSL_get_error(session.get(), result);
    if (code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_ZERO_RETURN)
        return 0;
    ThrowError(code);
}

namespace {

// The connection under the session ended without a close notification.
bool EndedWithoutCloseNotify(int code) {
    return code == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

} // namespace

// Maps an SSL_read / SSL_write result onto the socket's convention: a count, 0 for a closed
// peer, -1 for "wait and try again". A record that has not fully arrived is not a closed
// peer.
//
// A connection that ends without the server's close notification still reads as a closed
// peer (many servers just close, and a game link or a length-limited body has its own
// end), but the session remembers it was not notified and is not closed politely.
int SSLCrypt::Finish(int result) {
    if (result > 0)
        return result;
    const int code = SSL_get_error(session.get(), result);
    switch (code) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        closeNotified = true;
        return 0;
    case SSL_ERROR_NONE:
        return 0;
    default:
        if (EndedWithoutCloseNotify(code)) {
            ERR_clear_error();
            broken = true;
            return 0;
        }
        ThrowError(code);
    }
}

int SSLCrypt::Read(void* buffer, int length) {
    if (session == nullptr)
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (length <= 0)
        return 0;
    ERR_clear_error();
    return Finish(SSL_read(session.get(), buffer, length));
}

int SSLCrypt::Write(const void* bytes, int length) {
    if (session == nullptr)
        throw slib::exception(slib::Tr("invalid socket handle"));
    if (length <= 0)
        return 0;
    ERR_clear_error();
    return Finish(SSL_write(session.get(), bytes, length));
}

int SSLCrypt::Pending() const {
    return session ? SSL_pending(session.get()) : 0;
}

// The close notification needs a live connection and a session that did not fail; the
// session is freed in any case.
void SSLCrypt::CloseSession() {
    if (session == nullptr)
        return;
    struct FreeOnExit {
        SslSessionPtr& session;
        ~FreeOnExit() { session.reset(); }
    } freeOnExit{session};
    if (!broken && owner != nullptr && owner->IsOpen() && SSL_is_init_finished(session.get())) {
        ERR_clear_error();
        Check(SSL_shutdown(session.get()));
    }
}
