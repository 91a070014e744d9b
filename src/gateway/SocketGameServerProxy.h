#pragma once

#include "gateway/IGameServerProxy.h"
#include "net/Socket.h"

// A TCP link: every message goes out as XML text with its zero byte, and the answer is read
// up to the next zero byte. TLS, when on, is the verified TLS of the socket layer.
class SocketGameServerProxy : public IGameServerProxy {
public:
    SocketGameServerProxy();
    SocketGameServerProxy(const slib::string& host, int port, bool ssl);

    void SetHost(const slib::string& host) { socket.SetHost(host); }
    void SetPort(int port) { socket.SetPort(static_cast<uint16_t>(port)); }
    void SetSsl(bool on) { socket.SetSsl(on); }
    // How long Request waits for each part of the answer before "server timed out.".
    void SetAnswerTimeout(int ms) override { answerTimeoutMs = ms; }
    int AnswerTimeout() const override { return answerTimeoutMs; }

    // Connects (blocking) and sends one ping whose answer is not examined.
    void Open() override;
    void Request(GatewayTrafficObserverArgs& buffer) override;
    void Close() override;
    // "host:port", with " (ssl)" when TLS is on.
    slib::string Describe() const override;

    CSocketClient& Socket() { return socket; }

    static constexpr int DefaultAnswerTimeoutMs = 60000;

private:
    CSocketClient socket;
    int answerTimeoutMs = DefaultAnswerTimeoutMs;
};
