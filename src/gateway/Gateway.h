#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Observer.h"
#include "foundation/PointerList.h"
#include "foundation/Thread.h"
#include "gateway/GatewaySession.h"
#include "gateway/GatewaySettings.h"
#include "net/Socket.h"

class GameServerProxy;
class NetworkEvent;

// A local relay between the casino client and the game server: listens on the local address
// and gives every connection a session thread of its own. Observers subscribed to the
// gateway see the traffic of all its sessions, present and future.
class Gateway : public slib::CThread, public slib::IObservable<GatewayTrafficObserverArgs> {
public:
    explicit Gateway(const GatewaySettings& settings);
    ~Gateway() override;

    int Execute() override;

    const GatewaySettings& Settings() const { return settings; }
    GameServerProxy& Manager() { return *manager; }
    int SessionCount();
    GatewaySession* Session(int index);

    // The next free session, searching round from the cursor, or a new one when the limit
    // allows; null when every session is busy and the limit is reached.
    GatewaySession* TakeFreeSession();

protected:
    void OnSubscribe(slib::IObserver<GatewayTrafficObserverArgs>* observer) override;
    void OnUnsubscribe(slib::IObserver<GatewayTrafficObserverArgs>* observer) override;

private:
    GatewaySession* NewSession();
    void AcceptConnections(NetworkEvent& event);
    GatewaySession* WaitForFreeSession();
    void StopSessions();
    void StopManager();

    GatewaySettings settings;
    CSocketServer listener;
    slib::CPointerList<GatewaySession> sessions;
    slib::CPointerList<slib::IObserver<GatewayTrafficObserverArgs>> observers;
    // Guards sessions and observers: observers subscribe from other threads.
    slib::CriticalSection lock;
    int searchCursor = 0;
    GameServerProxy* manager;
};
