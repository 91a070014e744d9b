#include "gateway/GameServerProxy.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include "tinyxml.h"

#include <cstring>
#include <thread>

using slib::string;

namespace {

// How often the pause between sweeps looks at the stop request.
const int StopPollMs = 50;
// How long the destructor lets a running ping loop see its stop request.
const uint32_t StopWaitMs = 5000;

// Whether the first top-level server element answers a ping with status ok. A bad answer is
// not raised as an exception: the log would then show the server's text, and only the fact
// of the failure belongs there.
bool IsGoodPingAnswer(const char* answer) {
    TiXmlDocument document;
    document.Parse(answer);
    const TiXmlElement* server = document.FirstChildElement();
    while (server != nullptr && std::strcmp(server->Value(), "server") != 0)
        server = server->NextSiblingElement();
    const char* command = server ? server->Attribute("command") : nullptr;
    const char* status = server ? server->Attribute("status") : nullptr;
    return command != nullptr && status != nullptr && std::strcmp(command, "ping") == 0 &&
           std::strcmp(status, "ok") == 0;
}

} // namespace

GameServerProxy::GameServerProxy() = default;

// A ping loop still running is asked to stop first (and ended by force only when it does not
// within a few seconds); then every held link is closed.
GameServerProxy::~GameServerProxy() {
    try {
        if (IsRunning()) {
            Terminate();
            if (!WaitFor(StopWaitMs))
                Kill();
        }
    } catch (...) {
        // The links are released below in any case.
    }
    KeepAliveLockScope scope(lock);
    for (int i = order.Count - 1; i >= 0; --i) {
        const string id = order.Get(i);
        Discard(Detach(id));
    }
}

int GameServerProxy::Execute() {
    slib::Log("[game_proxy] : start");
    while (!AbortRequested()) {
        Sweep();
        if (AbortRequested())
            break;
        slib::Log("[game_proxy] : ping");
        SleepInterval();
    }
    slib::Log("[game_proxy] : stop");
    return 0;
}

// Pings every held link once, newest first, under the lock. A stop request ends the sweep
// at once; the link whose ping it interrupted is dropped, since its answer may still come.
void GameServerProxy::Sweep() {
    KeepAliveLockScope scope(lock);
    for (int i = order.Count - 1; i >= 0 && !AbortRequested(); --i) {
        const string id = order.Get(i);
        IGameServerProxy* link = held.Get(id, nullptr);
        if (Ping(link))
            continue;
        slib::Log(AbortRequested() ? "[game_proxy] : ping interrupted"
                                   : "[game_proxy] : ping fail");
        Discard(Detach(id));
    }
}

bool GameServerProxy::Ping(IGameServerProxy* link) {
    if (link == nullptr)
        return false;
    try {
        GatewayTrafficObserverArgs buffer;
        buffer.SetText("<client command=\"ping\" />");
        link->Request(buffer);
        return IsGoodPingAnswer(buffer.data);
    } catch (...) {
        return false;
    }
}

void GameServerProxy::SleepInterval() {
    for (int slept = 0; slept < pingIntervalMs && !AbortRequested(); slept += StopPollMs) {
        const int step = pingIntervalMs - slept < StopPollMs ? pingIntervalMs - slept : StopPollMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
}

bool GameServerProxy::TryFind(const string& sessionId, IGameServerProxy*& link) {
    slib::Log(string::Format("[game_proxy] #%d : try find '%s'", Number(), sessionId.CStr()));
    KeepAliveLockScope scope(lock);
    IGameServerProxy* found = Detach(sessionId);
    if (found == nullptr) {
        slib::Log(string::Format("[game_proxy] #%d : not found '%s'", Number(), sessionId.CStr()));
        return false;
    }
    link = found;
    slib::Log(string::Format("[game_proxy] #%d : find '%s'", Number(), sessionId.CStr()));
    return true;
}

// A link replaced under the same id would otherwise stay open with nobody to close it.
void GameServerProxy::Hold(const string& sessionId, IGameServerProxy* link) {
    slib::Log(string::Format("[game_proxy] #%d : try hold '%s'", Number(), sessionId.CStr()));
    IGameServerProxy* replaced = nullptr;
    {
        KeepAliveLockScope scope(lock);
        slib::Log(string::Format("[game_proxy] #%d : hold '%s'", Number(), sessionId.CStr()));
        replaced = held.Get(sessionId, nullptr);
        held.Set(sessionId, link);
        if (order.IndexOf(sessionId) < 0)
            order.Add(sessionId);
    }
    if (replaced != link)
        Discard(replaced);
}

int GameServerProxy::HeldCount() {
    KeepAliveLockScope scope(lock);
    return held.Size();
}

bool GameServerProxy::IsHeld(const string& sessionId) {
    KeepAliveLockScope scope(lock);
    return held.Contains(sessionId);
}

IGameServerProxy* GameServerProxy::Detach(const string& sessionId) {
    IGameServerProxy* link = held.Get(sessionId, nullptr);
    held.Remove(sessionId);
    order.Remove(sessionId);
    return link;
}

// Closes and destroys a link that nobody uses any more; its failures do not matter then.
void GameServerProxy::Discard(IGameServerProxy* link) {
    if (link == nullptr)
        return;
    try {
        link->Close();
    } catch (...) {
    }
    delete link;
}
