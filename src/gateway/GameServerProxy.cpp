#include "gateway/GameServerProxy.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "gateway/GatewayProtocol.h"

#include "tinyxml.h"

#include <chrono>
#include <cstring>
#include <thread>

using slib::string;

namespace {

// How long the destructor lets a running ping loop see its stop request.
const uint32_t StopWaitMs = 2000;
// A returning client whose link is being pinged waits for that ping this much longer than
// the ping's own limit before it gives up on the link.
const int PingedLinkMarginMs = 2000;
const int PingedLinkPollMs = 10;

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

string Tag(const string& sessionId) {
    return GatewayProtocol::SessionTag(sessionId);
}

} // namespace

GameServerProxy::GameServerProxy() = default;

// A ping loop still running is asked to stop first (and ended by force only when it does not
// within a few seconds); then every held link is closed.
GameServerProxy::~GameServerProxy() {
    try {
        if (IsRunning()) {
            Terminate();
            if (!WaitFor(StopWaitMs)) {
                Kill();
                WaitFor(StopWaitMs);
            }
        }
    } catch (...) {
        // The links are released below in any case.
    }
    Discarded links;
    {
        KeepAliveLockScope scope(lock);
        for (int i = static_cast<int>(held.size()) - 1; i >= 0; --i)
            links.push_back(std::move(held[i].link));
        held.clear();
        if (pingedAndGone)
            links.push_back(std::move(pingedAndGone));
        pinging = nullptr;
    }
    Discard(links);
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

void GameServerProxy::Terminate() {
    CThread::Terminate();
    { std::lock_guard<std::mutex> guard(pauseLock); }
    pause.notify_all();
}

// Pings every held link once, newest first. A stop request ends the sweep at once; the link
// whose ping it interrupted is dropped, since its answer may still come.
void GameServerProxy::Sweep() {
    std::vector<IGameServerProxy*> links;
    {
        KeepAliveLockScope scope(lock);
        for (int i = static_cast<int>(held.size()) - 1; i >= 0; --i)
            links.push_back(held[i].link.get());
    }
    for (IGameServerProxy* link : links) {
        if (AbortRequested())
            return;
        PingOne(link);
    }
}

// The link is marked as being pinged and pinged with the lock released. A link that was
// taken back meanwhile is skipped; one that was replaced or pushed out while its ping ran is
// destroyed once the ping is over.
void GameServerProxy::PingOne(IGameServerProxy* link) {
    {
        KeepAliveLockScope scope(lock);
        if (IndexOf(link) < 0)
            return;
        pinging = link;
    }
    const bool answered = Ping(link);
    Discarded discarded;
    bool dropped = false;
    {
        KeepAliveLockScope scope(lock);
        pinging = nullptr;
        if (pingedAndGone) {
            discarded.push_back(std::move(pingedAndGone));
        } else if (!answered) {
            const int index = IndexOf(link);
            if (index >= 0) {
                Remove(index, discarded);
                dropped = true;
            }
        }
    }
    if (dropped)
        slib::Log(AbortRequested() ? "[game_proxy] : ping interrupted"
                                   : "[game_proxy] : ping fail");
    Discard(discarded);
}

bool GameServerProxy::Ping(IGameServerProxy* link) {
    const int ownLimit = link->AnswerTimeout();
    const int limit = ownLimit > 0 && ownLimit < pingAnswerLimitMs ? ownLimit : pingAnswerLimitMs;
    link->SetAnswerTimeout(limit);
    bool answered = false;
    try {
        GatewayTrafficObserverArgs buffer;
        buffer.SetText("<client command=\"ping\" />");
        link->Request(buffer);
        answered = IsGoodPingAnswer(buffer.data);
    } catch (...) {
    }
    link->SetAnswerTimeout(ownLimit);
    return answered;
}

void GameServerProxy::SleepInterval() {
    std::unique_lock<std::mutex> guard(pauseLock);
    pause.wait_for(guard, std::chrono::milliseconds(pingIntervalMs),
                   [this] { return AbortRequested(); });
}

std::unique_ptr<IGameServerProxy> GameServerProxy::TryFind(const string& sessionId,
                                                           bool* authOverHttp) {
    slib::Log(string::Format("[game_proxy] #%d : try find '%s'", Number(), Tag(sessionId).CStr()));
    WaitWhilePinged(sessionId);
    std::unique_ptr<IGameServerProxy> found;
    {
        KeepAliveLockScope scope(lock);
        const int index = IndexOf(sessionId);
        if (index >= 0 && held[index].link.get() != pinging) {
            found = std::move(held[index].link);
            if (authOverHttp != nullptr)
                *authOverHttp = held[index].authOverHttp;
            held.erase(held.begin() + index);
        }
    }
    slib::Log(
        string::Format(found ? "[game_proxy] #%d : find '%s'" : "[game_proxy] #%d : not found '%s'",
                       Number(), Tag(sessionId).CStr()));
    return found;
}

// A ping ends within its answer limit; a link still marked after that belongs to a sweep that
// was ended by force, and is not handed out.
void GameServerProxy::WaitWhilePinged(const string& sessionId) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(pingAnswerLimitMs + PingedLinkMarginMs);
    for (;;) {
        bool busy;
        {
            KeepAliveLockScope scope(lock);
            const int index = IndexOf(sessionId);
            busy = index >= 0 && held[index].link.get() == pinging;
        }
        if (!busy || std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(PingedLinkPollMs));
    }
}

// A link held again under its id keeps the id's place among the held ones.
void GameServerProxy::Hold(const string& sessionId, std::unique_ptr<IGameServerProxy> link,
                           bool authOverHttp) {
    const string tag = Tag(sessionId);
    slib::Log(string::Format("[game_proxy] #%d : try hold '%s'", Number(), tag.CStr()));
    Discarded discarded;
    {
        KeepAliveLockScope scope(lock);
        slib::Log(string::Format("[game_proxy] #%d : hold '%s'", Number(), tag.CStr()));
        const int index = IndexOf(sessionId);
        if (index >= 0) {
            std::unique_ptr<IGameServerProxy> replaced = std::move(held[index].link);
            if (replaced.get() == pinging)
                pingedAndGone = std::move(replaced);
            else
                discarded.push_back(std::move(replaced));
            held[index].link = std::move(link);
            held[index].authOverHttp = authOverHttp;
        } else {
            HeldLink entry;
            entry.sessionId = sessionId;
            entry.link = std::move(link);
            entry.authOverHttp = authOverHttp;
            held.push_back(std::move(entry));
        }
        while (static_cast<int>(held.size()) > maxHeld) {
            slib::Log(string::Format("[game_proxy] #%d : drop '%s' (at most %d held)", Number(),
                                     Tag(held.front().sessionId).CStr(), maxHeld));
            Remove(0, discarded);
        }
    }
    Discard(discarded);
}

int GameServerProxy::HeldCount() {
    KeepAliveLockScope scope(lock);
    return static_cast<int>(held.size());
}

bool GameServerProxy::IsHeld(const string& sessionId) {
    KeepAliveLockScope scope(lock);
    return IndexOf(sessionId) >= 0;
}

int GameServerProxy::IndexOf(const string& sessionId) const {
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].sessionId == sessionId)
            return static_cast<int>(i);
    }
    return -1;
}

int GameServerProxy::IndexOf(const IGameServerProxy* link) const {
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].link.get() == link)
            return static_cast<int>(i);
    }
    return -1;
}

void GameServerProxy::Remove(int index, Discarded& discarded) {
    std::unique_ptr<IGameServerProxy> link = std::move(held[index].link);
    held.erase(held.begin() + index);
    if (link && link.get() == pinging)
        pingedAndGone = std::move(link);
    else if (link)
        discarded.push_back(std::move(link));
}

// Closes and destroys links that nobody uses any more; their failures do not matter then.
void GameServerProxy::Discard(Discarded& links) {
    for (std::unique_ptr<IGameServerProxy>& link : links) {
        try {
            link->Close();
        } catch (...) {
        }
        link.reset();
    }
    links.clear();
}
