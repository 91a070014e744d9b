#include "net/HttpClient.h"

#include "foundation/Config.h"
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

CHttpClient::CHttpClient() : parameters(false), responseHeaders(true) {
    responseHeaders.separator = ':';
    ReadSettings();
}

CHttpClient::CHttpClient(const string& url) : CHttpClient() {
    SetUrl(url);
}

CHttpClient::~CHttpClient() {
    ReleaseChain();
}

void CHttpClient::ReadSettings() {
    string compress = slib::GetConfigString("http", "compress", string());
    if (compress.Equals("on", true) || compress.Equals("always", true))
        compressMode = HttpCompressAlways;
    else if (compress.Equals("off", true) || compress.Equals("never", true))
        compressMode = HttpCompressNever;
    string timeout = slib::GetConfigString("http", "timeout", string());
    if (!timeout.IsEmpty())
        responseTimeout = atoi(timeout.CStr()) * 1000;
    proxyHost = slib::GetConfigString("http", "proxy_host", string());
    proxyPort = static_cast<uint16_t>(slib::GetConfigInt("http", "proxy_port", 3128));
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
    socketStream = new CSocketStream(socket);
    if (request.transferEncoding == "chunked")
        transferStream = new CHttpChunkedStream(*socketStream);
    else
        transferStream = new CHttpStream(*socketStream, count);
    body = transferStream;
    if (request.contentEncoding == "deflate") {
        codingStream = new slib::CDeflateStream(*transferStream);
        body = codingStream;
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
    delete codingStream;
    codingStream = nullptr;
    delete transferStream;
    transferStream = nullptr;
    delete socketStream;
    socketStream = nullptr;
    delete receiveStream;
    receiveStream = nullptr;
}

// Request preparation and the head, common to every operation.
void CHttpClient::SendRequest(Operation operation, int32_t count) {
    ReleaseChain();
    bool isHead = operation == OperationHead;
    if (!isHead && IsBehindProxy())
        compressMode = HttpCompressNever;
    request.method = operation == OperationGet ? "GET" : isHead ? "HEAD" : "POST";
    if (isHead)
        request.contentType = "text/html";
    HttpAuthHandler* handler = HttpAuthHandler::Current();
    bool repeatable = operation == OperationGet || isHead;
    if (repeatable && handler && request.authorization.IsEmpty())
        request.authorization = handler->CachedValue(request.url.host);

    QueryRestorer restorer(request.url);
    request.url.query = QueryWithParameters();
    ResetBodyFields();
    if (!repeatable)
        request.contentLength = count;
    ConnectTarget();
    DecideCompression(operation, count);
    socket.Connect(connectTimeout);

    string head = request.Head();
    slib::Log("[http] request: " + request.LoggedHead());
    SendWhole(head.CStr(), head.Length());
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
// new one, which would otherwise start a handshake over the old connection.
void CHttpClient::ConnectTarget() {
    socket.Disconnect();
    if (!proxyHost.IsEmpty()) {
        request.absoluteUri = true;
        socket.SetHost(proxyHost);
        socket.SetPort(proxyPort);
    } else {
        socket.SetHost(request.url.host);
        socket.SetPort(static_cast<uint16_t>(request.url.EffectivePort()));
    }
    socket.SetSsl(request.url.scheme == "https");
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
    delete receiveStream;
    receiveStream = new CHttpReceiveStream(socket);
    if (ReadHttpHead(*receiveStream, limits, text) == HttpHeadTimedOut)
        RaiseTimeout(operation);
    slib::Log("[http] response: " + text);
    responseHeaders.SetText(text);
    string code;
    string reason;
    if (responseHeaders.Count == 0 || !ParseHttpStatusLine(responseHeaders.Get(0), code, reason))
        ThrowInvalidHttpAnswer();
    if (atoi(code.CStr()) == 401 && HttpAuthHandler::Current()) {
        ChallengeOutcome outcome = AnswerChallenge(operation);
        if (outcome != ChallengeRefused)
            return outcome == ChallengeRepeated;
    }
    if (IsHttpSuccess(code))
        return false;
    throw slib::http_exception(code, reason, request.url.Format(UrlAll));
}

// A GET or HEAD is repeated with the credentials; a POST cannot be, its body is gone, so it
// ends normally with the challenge's answer. A server that keeps refusing the credentials it
// is given would otherwise be asked forever: the rounds are bounded.
CHttpClient::ChallengeOutcome CHttpClient::AnswerChallenge(Operation operation) {
    HttpAuthHandler* handler = HttpAuthHandler::Current();
    string host = request.url.host;
    if (!request.authorization.IsEmpty())
        handler->RemoveValue(host);
    if (authenticationRounds >= MaxAuthenticationRounds)
        return ChallengeRefused;
    string value = Authenticate();
    if (value.IsEmpty())
        return ChallengeRefused;
    request.authorization = value;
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
    handler->StoreValue(host, repeated ? request.authorization : value);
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
    string cached = handler->CachedValue(request.url.host);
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

// The body continues where the head ended, in the connection's read-ahead.
void CHttpClient::BuildDownloadChain() {
    if (ResponseHeader("transfer-encoding").Equals("chunked", true)) {
        transferStream = new CHttpChunkedStream(*receiveStream);
    } else {
        int32_t length = 0;
        if (!ParseHttpLength(ResponseHeader("content-length"), length))
            ThrowInvalidHttpAnswer();
        transferStream = new CHttpStream(*receiveStream, length);
    }
    body = transferStream;
    if (ResponseHeader("content-encoding").Equals("deflate", true)) {
        codingStream = new slib::CInflateStream(*transferStream);
        int32_t originalLength = 0;
        if (ParseHttpLength(ResponseHeader("original-length"), originalLength) &&
            originalLength != 0)
            codingStream->set_size(originalLength);
        body = codingStream;
    }
}

bool CHttpClient::IsBehindProxy() {
    if (proxyProbe >= 0)
        return proxyProbe == 1;
    if (!proxyHost.IsEmpty()) {
        proxyProbe = 1;
        return true;
    }
    CHttpClient probe;
    probe.responseTimeout = responseTimeout;
    probe.connectTimeout = connectTimeout;
    probe.compressMode = HttpCompressNever;
    probe.SetUrl(request.url.Format(UrlWithoutQuery));
    probe.Head();
    proxyProbe = probe.ResponseHeader("via").IsEmpty() ? 0 : 1;
    return proxyProbe == 1;
}
