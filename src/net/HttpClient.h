#pragma once

#include "foundation/String.h"
#include "foundation/StringList.h"
#include "net/HttpRequest.h"
#include "net/Socket.h"

#include <cstdint>

class CHttpReceiveStream;
class CSocketStream;

namespace slib {
class CStream;
}

// Values of CHttpClient::compressMode.
enum HttpCompressMode { HttpCompressAuto = 0, HttpCompressAlways = 1, HttpCompressNever = 2 };

// The program's HTTP/1.1 client. Every operation opens a new connection, writes the request
// head, and reads the response head; the body is then read from (or, for BeginPost, written
// to) the stream Body() returns. Failures raise exceptions. One request at a time; the
// object can be reused for the next one.
class CHttpClient {
public:
    CHttpClient();
    explicit CHttpClient(const slib::string& url);
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
    ~CHttpClient();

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
    int responseTimeout = 60000; // ms
    int connectTimeout = 0;      // ms; 0: blocking connect
    bool keepAfterHead = false;
    int compressMode = HttpCompressAuto;
    slib::string proxyHost;
    uint16_t proxyPort = 3128;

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

    void ReadSettings();
    void SendRequest(Operation operation, int32_t count);
    void ConnectTarget();
    void DecideCompression(Operation operation, int32_t count);
    void ResetBodyFields();
    slib::string QueryWithParameters() const;
    void SendWhole(const void* bytes, int32_t count);
    void ReadResponse(Operation operation);
    bool ReadResponseHead(Operation operation);
    ChallengeOutcome AnswerChallenge(Operation operation);
    slib::string Authenticate();
    void RaiseTimeout(Operation operation);
    void BuildDownloadChain();
    void ReleaseChain();
    bool IsLocalTarget() const;

    CSocketClient socket;
    slib::CStream* body = nullptr;
    CSocketStream* socketStream = nullptr;       // uploads
    CHttpReceiveStream* receiveStream = nullptr; // the response, head and body
    slib::CStream* transferStream = nullptr;
    slib::CStream* codingStream = nullptr;
    int proxyProbe = -1; // -1 not yet probed, 0 no proxy, 1 proxy
    slib::StringList responseHeaders;
    int authenticationRounds = 0;
};

// Whether the host's first address is 127.0.0.1, or in 10.x.x.x or 192.168.x.x: traffic
// there is not worth compressing. A failed lookup raises socket_exception.
bool IsLocalHttpHost(const slib::string& host);
