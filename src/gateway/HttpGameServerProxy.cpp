#include "gateway/HttpGameServerProxy.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "gateway/GatewayProtocol.h"
#include "streams/Stream.h"

using slib::string;

namespace {

// About what a blocking connect waits on Windows before it gives up.
const int ConnectTimeoutMs = 20000;

} // namespace

// Compression is left to the client's own rule (never for local servers), whatever the
// [http] setting says: the game server's answers must come back as sent. The connect waits
// in slices, so that a stopping session is not held up by a server that does not answer.
HttpGameServerProxy::HttpGameServerProxy(const string& url) {
    client.compressMode = HttpCompressAuto;
    client.connectTimeout = ConnectTimeoutMs;
    client.request.contentType = "application/x-www-form-urlencoded";
    client.request.connection = HttpConnectionKeepAlive;
    client.keepAfterHead = true;
    client.SetUrl(url);
}

void HttpGameServerProxy::Open() {}

// The body is the text without its zero byte; the answer is read in place until the body
// ends or the buffer is full. The answer to an authentication message is logged as masked as
// the message.
void HttpGameServerProxy::Request(GatewayTrafficObserverArgs& buffer) {
    const bool auth = GatewayProtocol::IsAuthMessage(buffer.data);
    slib::Log(string::Format("[gateway] #%d request : %s", Number(),
                             GatewayProtocol::LogText(buffer.data, auth).CStr()));
    const int32_t textLength = buffer.length > 0 ? buffer.length - 1 : 0;
    client.Post(buffer.data, textLength);

    int32_t length = 0;
    slib::CStream* body = client.Body();
    while (body != nullptr && length < GatewayTrafficObserverArgs::MaxText) {
        const int32_t read =
            body->ReadBuffer(buffer.data + length, GatewayTrafficObserverArgs::MaxText - length);
        if (read <= 0)
            break;
        length += read;
    }
    buffer.data[length] = 0;
    buffer.length = length + 1;
    slib::Log(string::Format("[gateway] #%d response : %s", Number(),
                             GatewayProtocol::LogText(buffer.data, auth).CStr()));
}

void HttpGameServerProxy::Close() {
    try {
        client.Socket().Disconnect();
    } catch (...) {
        // Closing is best effort: the connection is going away in any case.
    }
}

string HttpGameServerProxy::Describe() const {
    return client.request.url.Format(UrlAll);
}
