#include "gateway/SocketGameServerProxy.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "gateway/GatewayProtocol.h"
#include "net/SocketEvents.h"

using slib::string;

namespace {

// About what a blocking connect waits on Windows before it gives up.
const int ConnectTimeoutMs = 20000;

} // namespace

SocketGameServerProxy::SocketGameServerProxy() = default;

SocketGameServerProxy::SocketGameServerProxy(const string& host, int port, bool ssl) {
    SetHost(host);
    SetPort(port);
    SetSsl(ssl);
}

// The connect waits in slices, so that a session stopping meanwhile is not held up by a
// server that does not answer. The ping's answer is read so that the next request starts on
// a clean stream, but its content does not matter: a server that answers at all is ready.
// Once connected the link is non-blocking, so that a request is sent at once and yet can
// never hang on a server that stopped reading.
void SocketGameServerProxy::Open() {
    socket.Connect(ConnectTimeoutMs);
    MakeNonBlocking(socket);
    GatewayTrafficObserverArgs ping;
    ping.SetText("<client command=\"ping\"/>");
    Request(ping);
}

// The whole message goes out, even when the system takes it in pieces; the answer is read
// in place up to its zero byte. A peer that closes instead of answering leaves an empty or
// short answer. The answer to an authentication message is logged as masked as the message.
void SocketGameServerProxy::Request(GatewayTrafficObserverArgs& buffer) {
    const bool auth = GatewayProtocol::IsAuthMessage(buffer.data);
    slib::Log(string::Format("[gateway] #%d request : %s", Number(),
                             GatewayProtocol::LogText(buffer.data, auth).CStr()));
    SendWhole(socket, buffer.data, buffer.length);

    int length = 0;
    while (length < GatewayTrafficObserverArgs::MaxText) {
        if (!socket.WaitReadable(answerTimeoutMs))
            throw slib::exception(slib::Tr("server timed out."));
        const int received =
            socket.Receive(buffer.data + length, GatewayTrafficObserverArgs::MaxText - length);
        if (received == 0)
            break;
        if (received < 0)
            continue; // nothing yet, or a TLS record still incomplete: wait for the rest
        length += received;
        if (buffer.data[length - 1] == 0)
            break;
    }
    buffer.length = length;
    buffer.data[length] = 0;
    slib::Log(string::Format("[gateway] #%d response: %s", Number(),
                             GatewayProtocol::LogText(buffer.data, auth).CStr()));
}

void SocketGameServerProxy::Close() {
    socket.Disconnect();
}

string SocketGameServerProxy::Describe() const {
    return string::Format("%s:%d%s", socket.Host().CStr(), static_cast<int>(socket.Port()),
                          socket.Ssl() ? " (ssl)" : "");
}
