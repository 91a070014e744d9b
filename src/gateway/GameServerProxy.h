#pragma once

#include "foundation/String.h"
#include "foundation/Thread.h"
#include "gateway/IGameServerProxy.h"
#include "gateway/KeepAliveLock.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The keep-alive manager of one gateway. It holds the links of clients that went away, pings
// every held link once per interval so that the server keeps the game session, drops a link
// whose ping fails, and gives a held link back when its client returns.
//
// The lock guards only the list: a ping goes out with the lock released and waits a few
// seconds at most, so a silent server delays neither the other held links nor a returning
// client (unless the link it asks for is the one being pinged, and then only until that ping
// ends). At most a bounded number of links is held; the oldest makes room for a new one.
//
// Stopping: Terminate ends a running sweep within about a second (the link's waits see the
// request) without dropping the links it had not pinged yet. The lock survives a thread that
// was forcibly ended while holding it.
class GameServerProxy : public slib::CThread {
public:
    GameServerProxy();
    ~GameServerProxy() override;

    // The ping loop; runs until Terminate.
    int Execute() override;
    // Also ends the pause between sweeps at once.
    void Terminate() override;

    // Gives up the held link of sessionId (the caller owns it then) and whether that session's
    // authentication goes over HTTP; null when none is held.
    std::unique_ptr<IGameServerProxy> TryFind(const slib::string& sessionId,
                                              bool* authOverHttp = nullptr);
    // Takes the link for sessionId; a link held before under the same id is closed and
    // destroyed, and so is the oldest link when the manager already holds its most.
    void Hold(const slib::string& sessionId, std::unique_ptr<IGameServerProxy> link,
              bool authOverHttp = false);

    // Held session ids, for status and tests.
    int HeldCount();
    bool IsHeld(const slib::string& sessionId);

    // Time between sweeps (default 5 s); set before Start.
    void SetPingInterval(int ms) { pingIntervalMs = ms; }
    int PingInterval() const { return pingIntervalMs; }
    // Longest wait for a ping's answer (default 3 s, or the link's own limit when shorter).
    void SetPingAnswerLimit(int ms) { pingAnswerLimitMs = ms; }
    // Most links held at once (at least one).
    void SetMaxHeld(int count) { maxHeld = count > 0 ? count : 1; }
    int MaxHeld() const { return maxHeld; }

    // The number log lines show for the manager ("#%d").
    int Number() const { return IGameServerProxy::ObjectNumber(this); }

    static constexpr int DefaultPingIntervalMs = 5000;
    static constexpr int DefaultPingAnswerLimitMs = 3000;
    static constexpr int DefaultMaxHeld = 16;

private:
    struct HeldLink {
        slib::string sessionId;
        std::unique_ptr<IGameServerProxy> link;
        bool authOverHttp = false;
    };
    typedef std::vector<std::unique_ptr<IGameServerProxy>> Discarded;

    void Sweep();
    void PingOne(IGameServerProxy* link);
    bool Ping(IGameServerProxy* link);
    void SleepInterval();
    // The index of sessionId (or of the link) in held, or -1; the lock must be held.
    int IndexOf(const slib::string& sessionId) const;
    int IndexOf(const IGameServerProxy* link) const;
    // Takes the link out of held at index; the lock must be held. A link being pinged stays
    // alive until its ping ends; any other goes into discarded.
    void Remove(int index, Discarded& discarded);
    // Waits, lock released, while the link of sessionId is being pinged.
    void WaitWhilePinged(const slib::string& sessionId);
    static void Discard(Discarded& links);

    std::vector<HeldLink> held; // oldest first
    // The link whose ping is under way (still in held unless it was replaced or dropped
    // meanwhile; then it waits in pingedAndGone for the ping to end).
    IGameServerProxy* pinging = nullptr;
    std::unique_ptr<IGameServerProxy> pingedAndGone;
    KeepAliveLock lock;

    // The pause between sweeps, which Terminate cuts short.
    std::mutex pauseLock;
    std::condition_variable pause;

    int pingIntervalMs = DefaultPingIntervalMs;
    int pingAnswerLimitMs = DefaultPingAnswerLimitMs;
    int maxHeld = DefaultMaxHeld;
};
