#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Observer.h"
#include "foundation/PointerList.h"
#include "foundation/Thread.h"
#include "gateway/GatewaySession.h"
#include "gateway/GatewaySettings.h"
#include "net/Socket.h"
#include "net/SocketEvents.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class GameServerProxy;

// A local relay between the casino client and the game server. Its thread listens on the
// local address, admits connections (by default only those of this very program), and waits
// for their first message itself: a connection costs no thread until it has said something.
// A ping it answers; any other first message goes, with the connection, to a session thread
// of its own. Observers subscribed to the gateway see the traffic of all its sessions, present
// and future.
class Gateway : public slib::CThread, public slib::IObservable<GatewayTrafficObserverArgs> {
public:
    explicit Gateway(const GatewaySettings& settings);
    ~Gateway() override;

    int Execute() override;
    // Also wakes the gateway's wait at once.
    void Terminate() override;

    const GatewaySettings& Settings() const { return settings; }
    GameServerProxy& Manager() { return *manager; }
    int SessionCount();
    GatewaySession* Session(int index);
    // Connections accepted whose first message has not gone to a session yet.
    int WaitingCount() const { return waitingCount.load(); }

    // The next free session, searching round from the cursor, or a new one when the limit
    // allows; null when every session is busy and the limit is reached.
    GatewaySession* TakeFreeSession();

protected:
    void OnSubscribe(slib::IObserver<GatewayTrafficObserverArgs>* observer) override;
    void OnUnsubscribe(slib::IObserver<GatewayTrafficObserverArgs>* observer) override;

private:
    typedef std::chrono::steady_clock Clock;

    // An accepted connection until its first message goes to a session.
    struct Waiting {
        std::unique_ptr<CSocketClient> socket;
        MessageFramer input;
        Clock::time_point deadline;
        // Bytes have arrived: the first of them was checked.
        bool started = false;
        // A first message other than a ping is complete: it waits for a free session.
        bool ready = false;
    };

    GatewaySession* NewSession();
    void Listen();
    void Serve(NetworkEvent& events);
    void AcceptAll(NetworkEvent& events);
    bool Admits(CSocketClient& socket);
    // Reads what a waiting connection has sent; false when the connection is to be closed.
    bool ReadFirstMessage(Waiting& connection);
    void ReadWaiting();
    void HandOver();
    void DropSilent();
    // How long the gateway may sleep: until the next first-message deadline, a short retry
    // while a ready connection waits for a session, and never longer than a fifth of a second.
    int WaitMs() const;
    void Close(Waiting& connection);
    void Stop();
    void StopSessions(Clock::time_point deadline);
    void StopManager(Clock::time_point deadline);

    GatewaySettings settings;
    CSocketServer listener;
    slib::CPointerList<GatewaySession> sessions;
    slib::CPointerList<slib::IObserver<GatewayTrafficObserverArgs>> observers;
    // Guards sessions and observers: observers subscribe from other threads.
    slib::CriticalSection lock;
    int searchCursor = 0;
    std::vector<std::unique_ptr<Waiting>> waiting;
    // The size of waiting, for other threads.
    std::atomic<int> waitingCount{0};
    // Set by Terminate and by sessions that end, so that a connection waiting for a free
    // session is served at once.
    WakeSignal wake;
    std::unique_ptr<GameServerProxy> manager;
};
