#pragma once

#include "gateway/IGameServerProxy.h"
#include "net/HttpClient.h"

// An HTTP link: every message is posted unchanged as a form-encoded body and the answer is
// the response body.
class HttpGameServerProxy : public IGameServerProxy {
public:
    explicit HttpGameServerProxy(const slib::string& url);

    // Nothing to prepare: each request opens its own connection.
    void Open() override;
    void Request(GatewayTrafficObserverArgs& buffer) override;
    // Drops the connection; never raises.
    void Close() override;
    // The full URL.
    slib::string Describe() const override;
    void SetAnswerTimeout(int ms) override { client.responseTimeout = ms; }
    int AnswerTimeout() const override { return client.responseTimeout; }

    CHttpClient& Client() { return client; }

private:
    CHttpClient client;
};
