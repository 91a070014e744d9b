/*
 * Runs one client connection on a thread of its own. Execute clears the previous run's state and
 * takes the first message the gateway framed. BeginGameSession then opens a new link, takes over a
 * link the keep-alive manager holds, or reopens one for the session the message names. Relay
 * passes each further message through RelayMessage, which tags it with the session attribute, logs
 * it masked, notifies observers and exchanges it over the link. OnFinished runs after every
 * Execute; it hands a confirmed link to the manager or closes it, then calls the gateway's
 * callback.
 */
#include "gateway/GatewaySession.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "gateway/GameServerProxy.h"
#include "gateway/GatewayProtocol.h"
#include "gateway/HttpGameServerProxy.h"
#include "gateway/SocketGameServerProxy.h"

#include <chrono>
#include <thread>

using slib::Log;
using slib::string;

namespace {

// The session that held the link may still be handing it over.
const int HeldLinkPauseMs = 150;

// Uses the steady clock, so idle limits do not move when the wall clock changes.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

string Tag(const string& sessionId) {
    return GatewayProtocol::SessionTag(sessionId);
}

} // namespace

GatewaySession::GatewaySession() = default;

// A link still owned at destruction is closed, never held.
GatewaySession::~GatewaySession() {
    ReleaseLink();
}

void GatewaySession::Configure(const GatewaySettings& value, GameServerProxy* keepAlive,
                               std::function<void()> onFinished) {
    settings = value;
    manager = keepAlive;
    finished = std::move(onFinished);
}

// The accepted socket's handle moves to this session's client, and input brings the first message
// plus anything that arrived after it. Resetting stop keeps a Terminate from an earlier run from
// ending the new one at once.
void GatewaySession::TakeConnection(CSocketClient& accepted, MessageFramer& connectionInput) {
    client.Attach(accepted.Release());
    input = std::move(connectionInput);
    stop.Reset();
}

// stop is set after the thread's own flag, so the relay's wait wakes and then finds AbortRequested
// true.
void GatewaySession::Terminate() {
    CThread::Terminate();
    stop.Set();
}

// Sessions are reused for new connections, so each run starts by clearing what the previous one
// left behind.
int GatewaySession::Execute() {
    clientClosed = false;
    sessionConfirmed = false;
    sessionId = string();
    ReleaseLink();
    if (!input.TakeMessage(buffer))
        return 0; // the gateway hands over only connections with a complete message
    string command;
    // The result is ignored: when there is no resume request, sessionId stays empty and a new game
    // session is begun.
    GatewayProtocol::FindResumeRequest(buffer.data, command, sessionId);
    BeginGameSession(command);
    Relay();
    return 0;
}

// Without a session id the message goes on unchanged.
void GatewaySession::AddSessionAttribute() {
    if (sessionId.IsEmpty())
        return;
    const string tagged = GatewayProtocol::InsertSessionAttribute(
        string(buffer.data), sessionId, GatewayTrafficObserverArgs::MaxText);
    buffer.SetText(tagged.CStr());
}

// A link of each kind is tried in turn: TCP first, HTTP when TCP cannot be had. A stop
// request is not a link failure and ends the session at once.
void GatewaySession::OpenLink() {
    ReleaseLink();
    // An empty host skips TCP. Each failed kind is logged and the next kind is tried; when both
    // fail, link stays empty and the run ends with the exception.
    if (!settings.connectHost.IsEmpty()) {
        std::unique_ptr<SocketGameServerProxy> socketLink(
            new SocketGameServerProxy(settings.connectHost, settings.connectPort, settings.ssl));
        try {
            socketLink->Open();
            link = std::move(socketLink);
            // authOverHttp is taken from the settings only for a TCP link; over an HTTP link,
            // authentication already travels by HTTP.
            authOverHttp = settings.httpAuth;
            return;
        } catch (const slib::exception&) {
            // A failure while stopping is rethrown, so the run ends instead of going on to try
            // HTTP.
            if (AbortRequested())
                throw;
        }
    }
    Log("socket connection fail.");
    if (!settings.connectUrl.IsEmpty()) {
        std::unique_ptr<HttpGameServerProxy> httpLink(new HttpGameServerProxy(settings.connectUrl));
        try {
            httpLink->Open();
            link = std::move(httpLink);
            authOverHttp = false;
            return;
        } catch (const slib::exception&) {
            if (AbortRequested())
                throw;
        }
    }
    Log("http connection fail.");
    throw slib::exception(slib::Tr("no connection to the game server"));
}

// Whether a message authenticates is decided before the session attribute goes in: the
// client's own attributes are what the server reads.
void GatewaySession::Forward() {
    const bool auth = GatewayProtocol::IsAuthMessage(buffer.data);
    AddSessionAttribute();
    Exchange(auth);
}

// Non-authentication messages always use the link. Once authOverHttp is set, authentication goes
// through a one-off HTTP request to connectUrl. Otherwise it tries the link, and an http_auth_only
// answer sets the flag, restores the request and repeats the exchange over HTTP. The recursion
// goes at most one level deep, because the second call takes the HTTP branch.
void GatewaySession::Exchange(bool auth) {
    if (!link)
        throw slib::exception(slib::Tr("no connection to the game server"));
    if (!auth) {
        link->Request(buffer);
        return;
    }
    if (authOverHttp) {
        HttpGameServerProxy httpLink(settings.connectUrl);
        httpLink.Request(buffer);
        httpLink.Close();
        return;
    }
    // The copy is kept because Request replaces buffer with the answer.
    std::unique_ptr<GatewayTrafficObserverArgs> request(new GatewayTrafficObserverArgs(buffer));
    link->Request(buffer);
    if (GatewayProtocol::IsHttpAuthOnlyAnswer(buffer.data)) {
        authOverHttp = true;
        buffer = *request;
        Exchange(true);
    }
}

// With no session id, a new link is opened and the server's connect answer supplies the id;
// sessionConfirmed is true only when it did. With an id, a link the manager holds for that id is
// taken over after the pause; otherwise a new link is opened, and the server must confirm the id
// in its answer.
void GatewaySession::BeginGameSession(const string& command) {
    if (sessionId.IsEmpty()) {
        OpenLink();
        Forward();
        SendBuffer();
        // Reads the answer that SendBuffer has just passed to the client, which is still in
        // buffer.
        sessionId = GatewayProtocol::NewSessionId(buffer.data);
        sessionConfirmed = !sessionId.IsEmpty();
        Log(string::Format("[gateway] #%d opened : session %s", link->Number(),
                           Tag(sessionId).CStr()));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(HeldLinkPauseMs));
    bool heldAuthOverHttp = false;
    // Without a manager nothing can be held, so every resume opens a new link.
    std::unique_ptr<IGameServerProxy> held =
        manager ? manager->TryFind(sessionId, &heldAuthOverHttp) : nullptr;
    if (held) {
        authOverHttp = heldAuthOverHttp;
        Restore(command, std::move(held));
        return;
    }
    OpenLink();
    Forward();
    SendBuffer();
    sessionConfirmed = GatewayProtocol::ConfirmsSession(buffer.data, sessionId);
    Log(string::Format("[gateway] #%d reopened : session %s", link->Number(),
                       Tag(sessionId).CStr()));
}

// A held link carries a session the server confirmed, and the way its authentication goes.
void GatewaySession::Restore(const string& command, std::unique_ptr<IGameServerProxy> held) {
    // A connect is answered locally with RestoredAnswer; userinfo or start goes to the server over
    // the held link.
    link = std::move(held);
    sessionConfirmed = true;
    if (command == "connect") {
        SendText(GatewayProtocol::RestoredAnswer(sessionId));
    } else {
        Forward();
        SendBuffer();
    }
    Log(string::Format("[gateway] #%d restored : session %s", link->Number(),
                       Tag(sessionId).CStr()));
}

// Messages that arrived together wait in the input and go one at a time, each after the
// previous answer; the wait for more is woken by the client or by a stop request. Selecting
// the socket's events anew forgets what the gateway's selection had recorded, so whatever has
// arrived is read before the first wait.
void GatewaySession::Relay() {
    Log(string::Format("[gateway] session #%d (#%d, #%d): started %s:%d -> %s", client.Number(),
                       client.Number(), link->Number(), client.Host().CStr(),
                       static_cast<int>(client.Port()), link->Describe().CStr()));
    NetworkEvent event;
    event.Select(client, NetworkEvent::Read | NetworkEvent::Close);
    // Bytes that arrived before Select are read now; open is false when the client has already
    // closed.
    bool open = ReceiveAvailable();
    int64_t lastEvent = NowMs();
    for (;;) {
        // Every complete message is relayed before closure is checked, so messages sent just
        // before a close are still passed on.
        while (!AbortRequested() && input.TakeMessage(buffer)) {
            RelayMessage();
            lastEvent = NowMs();
        }
        if (AbortRequested())
            return;
        if (!open) {
            LogClientClosed();
            return;
        }
        if (input.IsOverlong()) {
            Log(string::Format("[gateway] session #%d : message too long.", client.Number()));
            return;
        }
        // A waitMs of -1 waits without a limit; 0 skips the wait and counts as a timeout.
        const int waitMs = IdleWaitMs(lastEvent);
        const NetworkEvent::WaitResult result =
            waitMs == 0 ? NetworkEvent::TimedOut : event.Wait(waitMs, &stop);
        if (AbortRequested())
            return;
        if (result == NetworkEvent::TimedOut) {
            // A timeout that comes with time still left loops again; only an expired idle limit
            // ends the session.
            if (IdleWaitMs(lastEvent) == 0) {
                Log(string::Format("[gateway] session #%d : connection timed out.",
                                   client.Number()));
                return;
            }
            continue;
        }
        // Any result other than a signal or a timeout is treated as an operating-system failure.
        if (result != NetworkEvent::Signalled)
            throw slib::os_exception();
        lastEvent = NowMs();
        event.Reset();
        // Close is checked before reading, so the session ends without reading data that arrived
        // together with the close.
        if (event.Take(client) & NetworkEvent::Close) {
            LogClientClosed();
            return;
        }
        open = ReceiveAvailable();
    }
}

// A limit of 0 or less means no limit. For example, with a limit of 30000 and the last event 10000
// ms ago, the result is 20000.
int GatewaySession::IdleWaitMs(int64_t lastEventMs) const {
    if (settings.idleLimitMs <= 0)
        return -1;
    const int64_t left = lastEventMs + settings.idleLimitMs - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the framer is full or the socket has nothing more. A negative count ends the loop
// with the connection still open, and zero means the client closed. A full framer returns true at
// once, leaving the rest unread in the socket.
bool GatewaySession::ReceiveAvailable() {
    while (input.SpaceSize() > 0) {
        const int count = client.Receive(input.Space(), input.SpaceSize());
        if (count == 0)
            return false;
        if (count < 0)
            break;
        input.Commit(count);
    }
    return true;
}

void GatewaySession::LogClientClosed() {
    Log(string::Format("[gateway] session #%d : client close connection.", client.Number()));
    clientClosed = true;
}

// auth is judged before AddSessionAttribute runs, and the same flag masks both the request and the
// answer in the log. Observers are notified first with the request and then with the answer that
// Exchange leaves in buffer.
void GatewaySession::RelayMessage() {
    const bool auth = GatewayProtocol::IsAuthMessage(buffer.data);
    AddSessionAttribute();
    const int handle = client.Number();
    Log(string::Format("[gateway] session #%d : %s (%d,%d) >%s", handle, "request",
                       static_cast<int>(buffer.length), static_cast<int>(buffer.length),
                       GatewayProtocol::LogText(buffer.data, auth).CStr()));
    NotifyAll(&buffer);
    Exchange(auth);
    const int answerLength = buffer.length;
    SendBuffer();
    Log(string::Format("[gateway] session #%d : %s (%d,%d) >%s", handle, "response", answerLength,
                       answerLength, GatewayProtocol::LogText(buffer.data, auth).CStr()));
    NotifyAll(&buffer);
}

void GatewaySession::SendBuffer() {
    SendWhole(client, buffer.data, buffer.length);
}

void GatewaySession::SendText(const string& text) {
    // The zero byte that ends every message goes out with the text.
    SendWhole(client, text.CStr(), text.Length() + 1);
}

// Close errors are swallowed, so releasing the link also works from the destructor and from
// OnFinished.
void GatewaySession::ReleaseLink() {
    if (!link)
        return;
    try {
        link->Close();
    } catch (const slib::exception&) {
        // The connection goes away regardless.
    }
    link.reset();
}

// Runs on the session's thread after every run, however it ended.
void GatewaySession::OnFinished(int result) {
    client.Disconnect();
    input.Clear();
    // The link is held only when the client closed itself (not after a timeout, an overlong
    // message, a stop or an error), a manager exists, the server confirmed the session and a link
    // remains. Moving it to the manager keeps it out of ReleaseLink.
    if (clientClosed && manager != nullptr && sessionConfirmed && link) {
        const int number = link->Number();
        manager->Hold(sessionId, std::move(link), authOverHttp);
        Log(string::Format("[gateway] #%d holded : session %s", number, Tag(sessionId).CStr()));
    } else {
        Log(string::Format("[gateway] #%d closed : session %s",
                           IGameServerProxy::ObjectNumber(link.get()), Tag(sessionId).CStr()));
        ReleaseLink();
    }
    // Called last, once the client and the link are settled.
    if (finished)
        finished();
}
