#pragma once

#include "foundation/Observer.h"
#include "foundation/Thread.h"
#include "gateway/GatewaySettings.h"
#include "gateway/GatewayTrafficObserverArgs.h"
#include "net/Socket.h"

class GameServerProxy;
class IGameServerProxy;

// One client connection of a gateway. The run reads the client's first message, opens,
// restores or reopens the game server link, then relays every message and its answer until
// the client goes away or the session is asked to stop. A client that closed its connection
// itself leaves its link with the keep-alive manager; every other end closes the link.
class GatewaySession : public slib::CThread, public slib::IObservable<GatewayTrafficObserverArgs> {
public:
    GatewaySession();
    ~GatewaySession() override;

    int Execute() override;
    void OnFinished(int result) override;

    // Takes the gateway's settings and keep-alive manager (not owned); only while not running.
    void Configure(const GatewaySettings& settings, GameServerProxy* manager);

    CSocketClient& Client() { return client; }
    slib::string SessionId() const { return sessionId; }
    bool AuthOverHttp() const { return authOverHttp; }

    // Free for a new connection: never started, or its run has ended.
    bool IsFree() const { return !IsRunning(); }

    // The answer to the client's first message, with or without a server round trip.
    void BeginGameSession(const slib::string& command);
    // Sends the buffer to the server (authentication maybe over HTTP) and leaves the answer.
    void Exchange();
    // Puts the session attribute into every client element of the buffer.
    void AddSessionAttribute();

private:
    bool WaitForFirstMessage();
    bool ReceiveMessage();
    void Relay();
    // Whether the client has been quiet longer than the inactivity limit (none when 0).
    bool IdleLimitPassed(uint32_t lastEvent) const;
    void RelayMessage();
    void OpenLink();
    void SendBuffer();
    void SendText(const slib::string& text);
    void ReleaseLink();
    void PauseForHeldLink();

    CSocketClient client;
    IGameServerProxy* link = nullptr;
    GameServerProxy* manager = nullptr;
    GatewaySettings settings;
    bool authOverHttp = false;
    GatewayTrafficObserverArgs buffer;
    slib::string sessionId;
    bool clientClosed = false;
};
