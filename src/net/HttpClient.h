#pragma once

#include "foundation/Config.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "net/HttpRequest.h"
#include "net/HttpSettings.h"
#include "net/Socket.h"

#include <cstdint>
#include <memory>

class CHttpReceiveStream;
class CSocketStream;

namespace slib {
class CStream;
}

// The program's HTTP/1.1 client. Every operation opens a new connection, writes the request
// head, and reads the response head; the body is then read from (or, for BeginPost, written
// to) the stream Body() returns. Failures raise exceptions. One request at a time; the
// object can be reused for the next one.
//
// The [http] settings (compression, time-out, proxy) are read when the client is made, and
// the CA file for TLS for every connection, from the source its owner hands in: the
// program's configuration chain when it names none. The source must outlive the client.
class CHttpClient {
public:
    CHttpClient();
    explicit CHttpClient(const slib::string& url);
    explicit CHttpClient(slib::CConfigurationProvider& settings);
    CHttpClient(const slib::string& url, slib::CConfigurationProvider& settings);
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
    ~CHttpClient();

    // Takes the settings fields as they stand in settings.
    void ApplySettings(const HttpSettings& settings);

    void Get();
    void Head();
    void Post(const void* bytes, int32_t count);
    slib::CStream* BeginPost(int32_t count);
    void EndPost();

    slib::CStream* Body() const { return body; }
    slib::string ResponseHeader(const slib::string& name) const;
    const slib::StringList& ResponseHeaders() const { return responseHeaders; }

    // Whether a proxy sits between this client and its server: a configured proxy, or a
    // "Via" header in the answer to a probe; asked once per client object.
    bool IsBehindProxy();

    void SetUrl(const slib::string& text) { request.url.SetFromText(text); }
    CUrl& Url() { return request.url; }
    CSocketClient& Socket() { return socket; }

    CHttpRequest request;
    slib::StringList parameters; // name=value pairs added to the query of every request
    int responseTimeout = HttpSettings::DefaultResponseTimeoutMs;
    int connectTimeout = 0; // ms; 0: blocking connect
    // The longest one answer, head and body, may take to arrive (ms; 0: no limit).
    int answerTimeLimit = HttpSettings::DefaultAnswerTimeLimitMs;
    bool keepAfterHead = false;
    int compressMode = HttpCompressAuto;
    // An https request through the proxy asks it for a tunnel (CONNECT) and talks TLS to the
    // target inside it; any other request goes to the proxy with the whole URL.
    slib::string proxyHost;
    uint16_t proxyPort = HttpSettings::DefaultProxyPort;

    // How often one operation answers a 401 with new credentials before it gives up.
    static constexpr int MaxAuthenticationRounds = 3;

private:
    enum Operation {
        OperationGet,
        OperationHead,
        OperationPost,
        OperationBeginPost,
        OperationEndPost
    };

    enum ChallengeOutcome { ChallengeRefused, ChallengeAccepted, ChallengeRepeated };

    void SendRequest(Operation operation, int32_t count);
    void TakeCachedAuthorization(Operation operation);
    void PrepareTarget();
    void OpenConnection(Operation operation);
    void OpenTunnel(Operation operation);
    void DecideCompression(Operation operation, int32_t count);
    void ResetBodyFields();
    slib::string QueryWithParameters() const;
    void SendWhole(const void* bytes, int32_t count);
    void ReadResponse(Operation operation);
    bool ReadResponseHead(Operation operation);
    void ParseResponseHead(const slib::string& text, slib::string& code, slib::string& reason);
    ChallengeOutcome AnswerChallenge(Operation operation);
    slib::string Authenticate();
    [[noreturn]] void RaiseTimeout(Operation operation);
    void BuildDownloadChain();
    int32_t ResponseBodyLength() const;
    void ReleaseChain();
    bool IsLocalTarget() const;

    slib::CConfigurationProvider* settingsSource; // not owned
    CSocketClient socket;
    slib::CStream* body = nullptr;                     // the top of the chain below
    std::unique_ptr<CSocketStream> socketStream;       // uploads
    std::unique_ptr<CHttpReceiveStream> receiveStream; // the response, head and body
    std::unique_ptr<slib::CStream> transferStream;
    std::unique_ptr<slib::CStream> codingStream;
    bool tunnel = false; // the current connection is a tunnel through the proxy
    int proxyProbe = -1; // -1 not yet probed, 0 no proxy, 1 proxy
    slib::StringList responseHeaders;
    int responseStatus = 0;
    int authenticationRounds = 0;
    // The Authorization value this client took from the credential cache or a challenge, and
    // the service it belongs to: it is not sent to another one when the URL changes.
    slib::string takenAuthorization;
    slib::string takenAuthorizationKey;
};

// Whether the host's first address is 127.0.0.1, or in 10.x.x.x or 192.168.x.x: traffic
// there is not worth compressing. A failed lookup raises socket_exception.
bool IsLocalHttpHost(const slib::string& host);
