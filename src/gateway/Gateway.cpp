#include "gateway/Gateway.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "gateway/GameServerProxy.h"
#include "gateway/GatewayProtocol.h"
#include "net/PeerProcess.h"

#include <algorithm>
#include <cstring>

using slib::IObserver;
using slib::ScopedLock;
using slib::string;

namespace {

// While a connection waits for a free session (max reached), the gateway looks again this
// often: a session's thread may end a moment after it said it is finished.
const int BusyRetryMs = 20;
// The gateway looks at its sockets at least this often even when no event came: a signal of
// the shared event object can be lost (seen under Wine with connections that come and go
// quickly), and then a new connection would wait for ever.
const int LookAgainMs = 200;
// How long a thread ended by force may take to be gone.
const uint32_t KillWaitMs = 1000;

uint32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

} // namespace

Gateway::Gateway(const GatewaySettings& settings)
    : settings(settings), sessions(true), observers(false), manager(new GameServerProxy()) {
    manager->SetMaxHeld(settings.maxHeldLinks);
}

// The thread must have ended (Terminate and wait) before the gateway is destroyed.
Gateway::~Gateway() {
    sessions.Clear();
    manager.reset();
}

int Gateway::SessionCount() {
    ScopedLock scope(lock);
    return sessions.Count;
}

GatewaySession* Gateway::Session(int index) {
    ScopedLock scope(lock);
    return index >= 0 && index < sessions.Count ? sessions.Get(index) : nullptr;
}

GatewaySession* Gateway::NewSession() {
    GatewaySession* session = new GatewaySession();
    session->Configure(settings, manager.get(), [this] { wake.Set(); });
    session->Client().SetHost(settings.listenHost.IsEmpty() ? listener.Host()
                                                            : settings.listenHost);
    session->Client().SetPort(settings.listenPort);
    ScopedLock scope(lock);
    for (int i = 0; i < observers.Count; ++i)
        session->Subscribe(observers.Get(i));
    sessions.Add(session);
    return session;
}

GatewaySession* Gateway::TakeFreeSession() {
    int count = SessionCount();
    for (int step = 0; step < count; ++step) {
        const int index = (searchCursor + step) % count;
        GatewaySession* session = Session(index);
        if (session->IsFree()) {
            searchCursor = index + 1;
            return session;
        }
    }
    if (settings.maxSessions != 0 && count >= settings.maxSessions)
        return nullptr;
    GatewaySession* session = NewSession();
    searchCursor = SessionCount();
    return session;
}

void Gateway::OnSubscribe(IObserver<GatewayTrafficObserverArgs>* observer) {
    ScopedLock scope(lock);
    observers.Add(observer);
    for (int i = 0; i < sessions.Count; ++i)
        sessions.Get(i)->Subscribe(observer);
}

void Gateway::OnUnsubscribe(IObserver<GatewayTrafficObserverArgs>* observer) {
    ScopedLock scope(lock);
    observers.Extract(observer);
    for (int i = 0; i < sessions.Count; ++i)
        sessions.Get(i)->Unsubscribe(observer);
}

void Gateway::Terminate() {
    CThread::Terminate();
    wake.Set();
}

int Gateway::Execute() {
    for (int i = 0; i < settings.minSessions; ++i)
        NewSession();
    Listen();
    try {
        NetworkEvent events;
        events.Select(listener, NetworkEvent::Accept);
        manager->Start();
        Serve(events);
    } catch (...) {
        Stop();
        throw;
    }
    Stop();
    return 0;
}

// An address beyond loopback would let every computer of the network play through this one;
// only a setting made on this computer allows that.
void Gateway::Listen() {
    if (!settings.listenHost.IsEmpty())
        listener.SetHost(settings.listenHost);
    if (!settings.allowNetworkListen && !GatewayProtocol::IsLoopbackAddress(listener.Host())) {
        throw slib::exception(string::Format(
            slib::Tr("A gateway listens only on a loopback address, not on %s").CStr(),
            listener.Host().CStr()));
    }
    listener.SetPort(settings.listenPort);
    listener.Listen();
}

// One thread serves the listening socket and every connection that has not sent its first
// message yet; it sleeps until one of them has something, a first-message limit runs out, or
// it is asked to stop.
void Gateway::Serve(NetworkEvent& events) {
    while (!AbortRequested()) {
        const NetworkEvent::WaitResult result = events.Wait(WaitMs(), &wake);
        if (AbortRequested())
            break;
        if (result == NetworkEvent::Failed)
            throw slib::os_exception();
        wake.Reset();
        events.Reset();
        AcceptAll(events);
        ReadWaiting();
        HandOver();
        DropSilent();
        waitingCount = static_cast<int>(waiting.size());
    }
}

// The listening socket is non-blocking (its event selection made it so): accept takes what
// is pending and then fails.
void Gateway::AcceptAll(NetworkEvent& events) {
    for (;;) {
        std::unique_ptr<CSocketClient> socket(new CSocketClient());
        if (!listener.Accept(*socket))
            return;
        if (!Admits(*socket)) {
            socket->Disconnect();
            continue;
        }
        events.Select(*socket, NetworkEvent::Read | NetworkEvent::Close);
        std::unique_ptr<Waiting> connection(new Waiting());
        connection->socket = std::move(socket);
        connection->deadline = Clock::now() + std::chrono::milliseconds(settings.freezeLimitMs);
        waiting.push_back(std::move(connection));
    }
}

// The movie and the plug-in games run inside this program; a connection from anywhere else
// (another program, a web page in a browser) is not served unless the settings allow it.
bool Gateway::Admits(CSocketClient& socket) {
    if (settings.allowOtherProcesses)
        return true;
    bool own = false;
    try {
        own = IsConnectionFromThisProcess(socket);
    } catch (const slib::exception&) {
        // Whatever cannot be checked is not admitted.
    }
    if (!own)
        slib::Log(string::Format("[gateway] #%d refused : not a connection of this program",
                                 socket.Number()));
    return own;
}

void Gateway::ReadWaiting() {
    for (size_t i = 0; i < waiting.size();) {
        Waiting& connection = *waiting[i];
        if (connection.ready || ReadFirstMessage(connection)) {
            ++i;
            continue;
        }
        Close(connection);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Every game message is XML: a connection that begins with anything else (an HTTP request
// from a web page, say) is no client of the game. A ping is answered here and starts the
// first-message limit afresh. The answer must go out at once: the gateway's thread never
// waits for one client.
bool Gateway::ReadFirstMessage(Waiting& connection) {
    CSocketClient& socket = *connection.socket;
    try {
        while (connection.input.SpaceSize() > 0) {
            const int count =
                socket.Receive(connection.input.Space(), connection.input.SpaceSize());
            if (count == 0)
                return false;
            if (count < 0)
                break;
            connection.input.Commit(count);
        }
        if (!connection.started && !connection.input.IsEmpty()) {
            connection.started = true;
            if (connection.input.FirstByte() != '<') {
                slib::Log(
                    string::Format("[gateway] #%d refused : not a game message", socket.Number()));
                return false;
            }
        }
        while (const char* message = connection.input.PeekMessage()) {
            if (!GatewayProtocol::IsClientPing(message)) {
                connection.ready = true;
                return true;
            }
            connection.input.DropMessage();
            const int length = static_cast<int>(std::strlen(GatewayProtocol::PingAnswer)) + 1;
            if (socket.Send(GatewayProtocol::PingAnswer, length) != length)
                return false;
            connection.deadline = Clock::now() + std::chrono::milliseconds(settings.freezeLimitMs);
        }
        if (connection.input.IsOverlong()) {
            slib::Log(string::Format("[gateway] #%d : message too long.", socket.Number()));
            return false;
        }
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

// Ready connections go to sessions in the order their first messages came.
void Gateway::HandOver() {
    for (size_t i = 0; i < waiting.size();) {
        if (!waiting[i]->ready) {
            ++i;
            continue;
        }
        GatewaySession* session = TakeFreeSession();
        if (session == nullptr)
            return;
        session->TakeConnection(*waiting[i]->socket, waiting[i]->input);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        try {
            session->Start();
        } catch (const slib::exception&) {
            session->Client().Disconnect();
        }
    }
}

void Gateway::DropSilent() {
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < waiting.size();) {
        Waiting& connection = *waiting[i];
        if (connection.ready || now < connection.deadline) {
            ++i;
            continue;
        }
        slib::Log(string::Format("[gateway] #%d : client freeze", connection.socket->Number()));
        Close(connection);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int Gateway::WaitMs() const {
    int ms = LookAgainMs;
    for (const std::unique_ptr<Waiting>& connection : waiting) {
        if (connection->ready)
            return BusyRetryMs;
        // One more millisecond, so that the wake comes after the deadline and not just before.
        ms = std::min(ms, static_cast<int>(MsUntil(connection->deadline)) + 1);
    }
    return ms;
}

void Gateway::Close(Waiting& connection) {
    connection.socket->Disconnect();
}

// Everything is asked to stop at once, and the whole stop is bounded: a session inside a
// server request sees the request within a second; only what is still running at the limit
// is ended by force (the keep-alive lock survives that).
void Gateway::Stop() {
    listener.Close();
    for (std::unique_ptr<Waiting>& connection : waiting)
        Close(*connection);
    waiting.clear();
    waitingCount = 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(settings.stopLimitMs);
    manager->Terminate();
    StopSessions(deadline);
    StopManager(deadline);
}

void Gateway::StopSessions(Clock::time_point deadline) {
    const int count = SessionCount();
    for (int i = 0; i < count; ++i) {
        if (Session(i)->IsRunning())
            Session(i)->Terminate();
    }
    for (int i = 0; i < count; ++i) {
        GatewaySession* session = Session(i);
        if (session->WaitFor(MsUntil(deadline)))
            continue;
        session->Kill();
        session->WaitFor(KillWaitMs);
        session->Client().Disconnect();
    }
}

void Gateway::StopManager(Clock::time_point deadline) {
    if (manager->WaitFor(MsUntil(deadline)))
        return;
    manager->Kill();
    manager->WaitFor(KillWaitMs);
}
