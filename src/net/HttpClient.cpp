#include "net/HttpClient.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "net/HttpAuth.h"
#include "net/HttpResponse.h"
#include "net/HttpStream.h"
#include "net/SocketStream.h"
#include "streams/DeflateStream.h"

#include <cstdlib>

using slib::string;

namespace {

// Bodies up to this size are sent as they are: compressing them gains nothing.
const int32_t SmallBodyLimit = 1024;

// Puts the URL's own query back however the request ends.
class QueryRestorer {
public:
    explicit QueryRestorer(CUrl& url) : url(url), saved(url.query) {}
    ~QueryRestorer() { url.query = saved; }

private:
    CUrl& url;
    string saved;
};

} // namespace

CHttpClient::CHttpClient() : CHttpClient(ProgramSettings()) {}

CHttpClient::CHttpClient(const string& url) : CHttpClient(url, ProgramSettings()) {}

CHttpClient::CHttpClient(slib::CConfigurationProvider& settings)
    : parameters(false), settingsSource(&settings), responseHeaders(true) {
    responseHeaders.separator = ':';
    ApplySettings(ReadHttpSettings(settings));
}

CHttpClient::CHttpClient(const string& url, slib::CConfigurationProvider& settings)
    : CHttpClient(settings) {
    SetUrl(url);
}

// The chain goes from the top down, before the socket it sits on.
CHttpClient::~CHttpClient() {
    ReleaseChain();
}

void CHttpClient::ApplySettings(const HttpSettings& settings) {
    compressMode = settings.compressMode;
    responseTimeout = settings.responseTimeout;
    answerTimeLimit = settings.answerTimeLimit;
    proxyHost = settings.proxyHost;
    proxyPort = settings.proxyPort;
}

string CHttpClient::ResponseHeader(const string& name) const {
    return responseHeaders.Value(name);
}

void CHttpClient::Get() {
    SendRequest(OperationGet, 0);
    ReadResponse(OperationGet);
}

void CHttpClient::Head() {
    SendRequest(OperationHead, 0);
    ReadResponse(OperationHead);
}

void CHttpClient::Post(const void* bytes, int32_t count) {
    SendRequest(OperationPost, count);
    SendWhole(bytes, count);
    ReadResponse(OperationPost);
}

slib::CStream* CHttpClient::BeginPost(int32_t count) {
    SendRequest(OperationBeginPost, count);
    socketStream = std::make_unique<CSocketStream>(socket);
    if (request.transferEncoding == "chunked")
        transferStream = std::make_unique<CHttpChunkedStream>(*socketStream);
    else
        transferStream = std::make_unique<CHttpStream>(*socketStream, count);
    body = transferStream.get();
    if (request.contentEncoding == "deflate") {
        codingStream = std::make_unique<slib::CDeflateStream>(*transferStream);
        body = codingStream.get();
    }
    return body;
}

// The layers are finished from the top, so that the compressor's last bytes go out before
// the terminating chunk; their failures reach the caller instead of being lost.
void CHttpClient::EndPost() {
    if (codingStream)
        codingStream->Finish();
    if (transferStream)
        transferStream->Finish();
    ReleaseChain();
    ReadResponse(OperationEndPost);
}

void CHttpClient::ReleaseChain() {
    body = nullptr;
    codingStream.reset();
    transferStream.reset();
    socketStream.reset();
    receiveStream.reset();
}

// Request preparation and the head, common to every operation.
void CHttpClient::SendRequest(Operation operation, int32_t count) {
    ReleaseChain();
    bool isHead = operation == OperationHead;
    // Compression is never used through a proxy; a configured one needs no probe (and a HEAD
    // must not look the target's name up itself: behind a proxy it may not resolve).
    if (!proxyHost.IsEmpty() || (!isHead && IsBehindProxy()))
        compressMode = HttpCompressNever;
    request.method = operation == OperationGet ? "GET" : isHead ? "HEAD" : "POST";
    if (isHead)
        request.contentType = "text/html";
    TakeCachedAuthorization(operation);

    QueryRestorer restorer(request.url);
    request.url.query = QueryWithParameters();
    ResetBodyFields();
    if (operation != OperationGet && !isHead)
        request.contentLength = count;
    PrepareTarget();
    DecideCompression(operation, count);
    OpenConnection(operation);

    string head = request.Head();
    slib::Log("[http] request: " + request.LoggedHead());
    SendWhole(head.CStr(), head.Length());
}

// Credentials belong to one service (scheme, host and port): a value this client took for
// another one is dropped when the URL has changed; a value the caller set stays.
void CHttpClient::TakeCachedAuthorization(Operation operation) {
    const string key = HttpAuthKey(request.url);
    if (!request.authorization.IsEmpty() && request.authorization == takenAuthorization &&
        takenAuthorizationKey != key)
        request.authorization = string();
    HttpAuthHandler* handler = HttpAuthHandler::Current();
    bool repeatable = operation == OperationGet || operation == OperationHead;
    if (repeatable && handler && request.authorization.IsEmpty()) {
        request.authorization = handler->CachedValue(key);
        takenAuthorization = request.authorization;
        takenAuthorizationKey = key;
    }
}

// How a body is framed and coded belongs to one request: a GET that still announced the
// length or the chunks of an earlier upload would leave the server waiting for a body that
// never comes, and a plain POST after a compressed one would be misread.
void CHttpClient::ResetBodyFields() {
    request.contentLength = 0;
    request.transferEncoding = string();
    request.contentEncoding = string();
    request.acceptEncoding = string();
    int index = request.headers.IndexOfName("Original-Length");
    if (index >= 0)
        request.headers.RemoveAt(index);
}

string CHttpClient::QueryWithParameters() const {
    string query = request.url.query;
    for (int i = 0; i < parameters.Count; ++i) {
        if (!query.IsEmpty())
            query.Append('&');
        query.Append(CUrl::Escape(parameters.Get(i)));
    }
    return query;
}

// The connection of the previous operation is finished: it goes before TLS is switched for the
// new one, which would otherwise start a handshake over the old connection. An https request
// through a proxy connects to the proxy in the clear; TLS starts inside the tunnel, with the
// target's name.
void CHttpClient::PrepareTarget() {
    socket.Disconnect();
    const bool secure = request.url.scheme == "https";
    const bool proxied = !proxyHost.IsEmpty();
    tunnel = secure && proxied;
    request.absoluteUri = proxied && !tunnel;
    if (proxied) {
        socket.SetHost(proxyHost);
        socket.SetPort(proxyPort);
    } else {
        socket.SetHost(request.url.host);
        socket.SetPort(static_cast<uint16_t>(request.url.EffectivePort()));
    }
    socket.SetTlsName(request.url.host);
    if (secure)
        socket.SetCaFile(ReadHttpCaFile(*settingsSource));
    socket.SetSsl(secure && !tunnel);
}

void CHttpClient::OpenConnection(Operation operation) {
    socket.Connect(connectTimeout);
    if (!tunnel)
        return;
    OpenTunnel(operation);
    socket.SetSsl(true);
}

// Asks the proxy for a connection to the target's host and port. Its answer is read a byte
// at a time, so that nothing of the TLS session that follows is taken from the connection.
void CHttpClient::OpenTunnel(Operation operation) {
    const string target =
        string::Format("%s:%d", request.url.host.CStr(), request.url.EffectivePort());
    string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!request.userAgent.IsEmpty())
        head += "User-Agent: " + request.userAgent + "\r\n";
    head += "\r\n";
    slib::Log("[http] request: " + head);
    SendWhole(head.CStr(), head.Length());

    if (!socket.WaitReadable(responseTimeout))
        RaiseTimeout(operation);
    CSocketStream proxyStream(socket);
    HttpHeadLimits limits;
    limits.timeLimitMs = responseTimeout;
    string text;
    if (ReadHttpHead(proxyStream, limits, text) == HttpHeadTimedOut)
        RaiseTimeout(operation);
    slib::Log("[http] response: " + LoggedHttpResponseHead(text));
    string code;
    string reason;
    ParseResponseHead(text, code, reason);
    if (!IsHttpSuccess(code))
        throw slib::http_exception(code, reason, request.url.Format(UrlAll));
}

void CHttpClient::DecideCompression(Operation operation, int32_t count) {
    bool compress = compressMode == HttpCompressAlways ||
                    (compressMode == HttpCompressAuto && !IsLocalTarget());
    if (!compress)
        return;
    if (operation == OperationBeginPost && count > SmallBodyLimit) {
        request.transferEncoding = "chunked";
        request.contentEncoding = "deflate";
        request.headers.SetValue("Original-Length", string::FromInt(count));
    }
    request.acceptEncoding = "deflate";
}

bool CHttpClient::IsLocalTarget() const {
    return IsLocalHttpHost(request.url.host);
}

// One send carries a whole head in practice; whatever a single send leaves over (a socket
// buffer that is full, a non-blocking socket) is sent after it rather than reported as lost.
void CHttpClient::SendWhole(const void* bytes, int32_t count) {
    if (count <= 0)
        return;
    int sent = socket.Send(bytes, count);
    if (sent == count)
        return;
    if (sent < 0)
        sent = 0;
    int rest = socket.SendAll(static_cast<const char*>(bytes) + sent, count - sent);
    if (rest != count - sent)
        throw slib::exception(slib::Tr("Error socket data sending"));
}

void CHttpClient::RaiseTimeout(Operation operation) {
    if (operation == OperationGet)
        throw slib::socket_stream_timeout();
    throw slib::http_exception(slib::Tr("http-server does not response"),
                               request.url.Format(UrlAll));
}

void CHttpClient::ReadResponse(Operation operation) {
    if (!socket.WaitReadable(responseTimeout))
        RaiseTimeout(operation);
    bool repeated = ReadResponseHead(operation);
    if (operation == OperationHead) {
        if (!repeated && !keepAfterHead)
            socket.Disconnect();
        return;
    }
    if (!repeated)
        BuildDownloadChain();
}

// Returns true when a 401 was answered by repeating the request, whose outcome then counts.
bool CHttpClient::ReadResponseHead(Operation operation) {
    HttpHeadLimits limits;
    limits.timeLimitMs = responseTimeout;
    string text;
    receiveStream = std::make_unique<CHttpReceiveStream>(socket, answerTimeLimit);
    if (ReadHttpHead(*receiveStream, limits, text) == HttpHeadTimedOut)
        RaiseTimeout(operation);
    slib::Log("[http] response: " + LoggedHttpResponseHead(text));
    string code;
    string reason;
    ParseResponseHead(text, code, reason);
    if (responseStatus == 401 && HttpAuthHandler::Current()) {
        ChallengeOutcome outcome = AnswerChallenge(operation);
        if (outcome != ChallengeRefused)
            return outcome == ChallengeRepeated;
    }
    if (IsHttpSuccess(code))
        return false;
    throw slib::http_exception(code, reason, request.url.Format(UrlAll));
}

void CHttpClient::ParseResponseHead(const string& text, string& code, string& reason) {
    responseHeaders.SetText(text);
    if (responseHeaders.Count == 0 || !ParseHttpStatusLine(responseHeaders.Get(0), code, reason))
        ThrowInvalidHttpAnswer();
    responseStatus = atoi(code.CStr());
}

// A GET or HEAD is repeated with the credentials; a POST cannot be, its body is gone, so it
// ends normally with the challenge's answer. A server that keeps refusing the credentials it
// is given would otherwise be asked forever: the rounds are bounded.
CHttpClient::ChallengeOutcome CHttpClient::AnswerChallenge(Operation operation) {
    HttpAuthHandler* handler = HttpAuthHandler::Current();
    const string key = HttpAuthKey(request.url);
    if (!request.authorization.IsEmpty())
        handler->RemoveValue(key);
    if (authenticationRounds >= MaxAuthenticationRounds)
        return ChallengeRefused;
    string value = Authenticate();
    if (value.IsEmpty())
        return ChallengeRefused;
    request.authorization = value;
    takenAuthorization = value;
    takenAuthorizationKey = key;
    bool repeated = operation == OperationGet || operation == OperationHead;
    ++authenticationRounds;
    try {
        if (operation == OperationGet)
            Get();
        else if (operation == OperationHead)
            Head();
    } catch (...) {
        --authenticationRounds;
        throw;
    }
    --authenticationRounds;
    // The repeated request may itself have been refused and answered with newer credentials:
    // the value that finally let it in is the one worth keeping.
    handler->StoreValue(key, repeated ? request.authorization : value);
    return repeated ? ChallengeRepeated : ChallengeAccepted;
}

string CHttpClient::Authenticate() {
    string challengeText = ResponseHeader("www-authenticate");
    if (challengeText.IsEmpty()) {
        slib::Log("header 'www-authenticate' is missed.");
        return string();
    }
    HttpChallenge challenge = ParseHttpChallenge(challengeText);
    if (!challenge.scheme.Equals("Basic", true))
        return string();
    HttpAuthHandler* handler = HttpAuthHandler::Current();
    string cached = handler->CachedValue(HttpAuthKey(request.url));
    if (!cached.IsEmpty())
        return cached;
    HttpCredentials credentials;
    credentials.host = request.url.host;
    credentials.realm = challenge.parameters.Value("realm");
    handler->RequestCredentials(this, credentials);
    if (!credentials.accepted)
        return string();
    return BasicAuthorization(credentials.user, credentials.password);
}

// The body continues where the head ended, in the connection's read-ahead. A body that the
// end of the connection ends must, over TLS, end with the server's close notification.
void CHttpClient::BuildDownloadChain() {
    if (ResponseHeader("transfer-encoding").Equals("chunked", true)) {
        transferStream = std::make_unique<CHttpChunkedStream>(*receiveStream);
    } else {
        const int32_t length = ResponseBodyLength();
        if (length == CHttpStream::UnknownLength)
            receiveStream->RequireCloseNotify();
        transferStream = std::make_unique<CHttpStream>(*receiveStream, length);
    }
    body = transferStream.get();
    if (ResponseHeader("content-encoding").Equals("deflate", true)) {
        codingStream = std::make_unique<slib::CInflateStream>(*transferStream);
        int32_t originalLength = 0;
        if (ParseHttpLength(ResponseHeader("original-length"), originalLength) &&
            originalLength != 0)
            codingStream->set_size(originalLength);
        body = codingStream.get();
    }
}

// Content-Length: 0 is an empty body, not an unknown one, and so is the body of a 204 (No
// Content), which never has one: waiting for the server to close would cost the read
// time-out with a server that keeps the connection open.
int32_t CHttpClient::ResponseBodyLength() const {
    if (responseStatus == 204)
        return 0;
    const string text = ResponseHeader("content-length").Trim();
    if (text.IsEmpty())
        return CHttpStream::UnknownLength;
    int32_t length = 0;
    if (!ParseHttpLength(text, length))
        ThrowInvalidHttpAnswer();
    return length;
}

bool CHttpClient::IsBehindProxy() {
    if (proxyProbe >= 0)
        return proxyProbe == 1;
    if (!proxyHost.IsEmpty()) {
        proxyProbe = 1;
        return true;
    }
    CHttpClient probe(*settingsSource);
    probe.responseTimeout = responseTimeout;
    probe.connectTimeout = connectTimeout;
    probe.compressMode = HttpCompressNever;
    probe.SetUrl(request.url.Format(UrlWithoutQuery));
    probe.Head();
    proxyProbe = probe.ResponseHeader("via").IsEmpty() ? 0 : 1;
    return proxyProbe == 1;
}
