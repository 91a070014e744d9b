#pragma once

#include "foundation/Observer.h"
#include "foundation/Thread.h"
#include "gateway/GatewaySettings.h"
#include "gateway/GatewayTrafficObserverArgs.h"
#include "gateway/MessageFramer.h"
#include "net/Socket.h"
#include "net/SocketEvents.h"

#include <functional>
#include <memory>

class GameServerProxy;
class IGameServerProxy;

// One client connection of a gateway, from its first message on: the gateway itself waits
// for that message (and answers pings) without a thread per connection. The run opens,
// restores or reopens the game server link for the first message, then relays one message at
// a time until the client goes away or the session is asked to stop. A client that closed its
// connection itself leaves its link with the keep-alive manager, provided the server
// confirmed its game session; every other end closes the link.
class GatewaySession : public slib::CThread, public slib::IObservable<GatewayTrafficObserverArgs> {
public:
    GatewaySession();
    ~GatewaySession() override;

    int Execute() override;
    void OnFinished(int result) override;
    // Also wakes the relay's wait at once.
    void Terminate() override;

    // Takes the gateway's settings and keep-alive manager (not owned), and what to call when a
    // run has ended; only while not running.
    void Configure(const GatewaySettings& settings, GameServerProxy* manager,
                   std::function<void()> finished = std::function<void()>());
    // Takes over an accepted connection whose input holds a complete first message, and the
    // bytes that followed it; only while not running.
    void TakeConnection(CSocketClient& accepted, MessageFramer& input);

    CSocketClient& Client() { return client; }
    slib::string SessionId() const { return sessionId; }
    bool SessionConfirmed() const { return sessionConfirmed; }
    bool AuthOverHttp() const { return authOverHttp; }

    // Free for a new connection: never started, or its run has ended.
    bool IsFree() const { return !IsRunning(); }

private:
    // The answer to the client's first message, with or without a server round trip.
    void BeginGameSession(const slib::string& command);
    void Restore(const slib::string& command, std::unique_ptr<IGameServerProxy> held);
    // Sends the buffer to the server with the session attribute (authentication maybe over
    // HTTP) and leaves the answer.
    void Forward();
    void Exchange(bool auth);
    void AddSessionAttribute();
    void Relay();
    // Reads what the client has sent; false when the client closed its connection.
    bool ReceiveAvailable();
    void RelayMessage();
    void OpenLink();
    void SendBuffer();
    void SendText(const slib::string& text);
    void ReleaseLink();
    void LogClientClosed();
    // Milliseconds the relay may wait for the client (-1: no limit), or 0 when the inactivity
    // limit has passed.
    int IdleWaitMs(int64_t lastEventMs) const;

    CSocketClient client;
    MessageFramer input;
    std::unique_ptr<IGameServerProxy> link;
    GameServerProxy* manager = nullptr;
    GatewaySettings settings;
    bool authOverHttp = false;
    GatewayTrafficObserverArgs buffer;
    slib::string sessionId;
    // The server acknowledged sessionId: only such a session is worth holding.
    bool sessionConfirmed = false;
    bool clientClosed = false;
    WakeSignal stop;
    std::function<void()> finished;
};
