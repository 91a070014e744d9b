#pragma once

#include "foundation/HashMap.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "foundation/Thread.h"
#include "gateway/IGameServerProxy.h"
#include "gateway/KeepAliveLock.h"

// The keep-alive manager of one gateway. It holds the links of clients that went away, pings
// every held link once per interval so that the server keeps the game session, drops a link
// whose ping fails, and gives a held link back when its client returns.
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

    // Gives up the held link of sessionId into link (the caller owns it then); false and link
    // untouched when none is held.
    bool TryFind(const slib::string& sessionId, IGameServerProxy*& link);
    // Takes ownership of link for sessionId; a link held before under the same id is closed
    // and destroyed.
    void Hold(const slib::string& sessionId, IGameServerProxy* link);

    // Held session ids, for status and tests.
    int HeldCount();
    bool IsHeld(const slib::string& sessionId);

    // Time between sweeps (default 5 s); set before Start. A ping waits for its answer as
    // long as the link's own limit (SocketGameServerProxy::SetAnswerTimeout).
    void SetPingInterval(int ms) { pingIntervalMs = ms; }
    int PingInterval() const { return pingIntervalMs; }

    // The number log lines show for the manager ("#%d").
    int Number() const { return IGameServerProxy::ObjectNumber(this); }

    static const int DefaultPingIntervalMs = 5000;

private:
    void Sweep();
    bool Ping(IGameServerProxy* link);
    // Unlinks sessionId and returns its link, or null; the lock must be held.
    IGameServerProxy* Detach(const slib::string& sessionId);
    void SleepInterval();
    static void Discard(IGameServerProxy* link);

    slib::HashMap<IGameServerProxy*> held;
    slib::StringList order;
    KeepAliveLock lock;
    int pingIntervalMs = DefaultPingIntervalMs;
};
