#include "gateway/GatewaySession.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "gateway/GameServerProxy.h"
#include "gateway/GatewayProtocol.h"
#include "gateway/HttpGameServerProxy.h"
#include "gateway/MessageSend.h"
#include "gateway/SocketGameServerProxy.h"

#include <memory>

using slib::Log;
using slib::string;

GatewaySession::GatewaySession() = default;

GatewaySession::~GatewaySession() {
    ReleaseLink();
}

void GatewaySession::Configure(const GatewaySettings& value, GameServerProxy* keepAlive) {
    settings = value;
    manager = keepAlive;
}

void GatewaySession::AddSessionAttribute() {
    if (sessionId.IsEmpty())
        return;
    const string tagged = GatewayProtocol::InsertSessionAttribute(
        string(buffer.data), sessionId, GatewayTrafficObserverArgs::MaxText);
    buffer.SetText(tagged.CStr());
}

// A link of each kind is tried in turn: TCP first, HTTP when TCP cannot be had. A stop
// request is not a link failure and ends the session at once.
void GatewaySession::OpenLink() {
    ReleaseLink();
    if (!settings.connectHost.IsEmpty()) {
        std::unique_ptr<SocketGameServerProxy> socketLink(
            new SocketGameServerProxy(settings.connectHost, settings.connectPort, settings.ssl));
        try {
            socketLink->Open();
            link = socketLink.release();
            authOverHttp = settings.httpAuth;
        } catch (const slib::exception&) {
            if (AbortRequested())
                throw;
        }
    }
    if (link == nullptr) {
        Log("socket connection fail.");
        if (!settings.connectUrl.IsEmpty()) {
            std::unique_ptr<HttpGameServerProxy> httpLink(
                new HttpGameServerProxy(settings.connectUrl));
            try {
                httpLink->Open();
                link = httpLink.release();
                authOverHttp = false;
            } catch (const slib::exception&) {
                if (AbortRequested())
                    throw;
            }
        }
        if (link == nullptr) {
            Log("http connection fail.");
            throw slib::exception(slib::Tr("no connection to the game server"));
        }
    }
}

void GatewaySession::Exchange() {
    if (link == nullptr)
        throw slib::exception(slib::Tr("no connection to the game server"));
    if (!GatewayProtocol::IsAuthMessage(buffer.data)) {
        link->Request(buffer);
        return;
    }
    if (authOverHttp) {
        HttpGameServerProxy httpLink(settings.connectUrl);
        httpLink.Request(buffer);
        httpLink.Close();
        return;
    }
    std::unique_ptr<GatewayTrafficObserverArgs> request(new GatewayTrafficObserverArgs(buffer));
    link->Request(buffer);
    if (GatewayProtocol::IsHttpAuthOnlyAnswer(buffer.data)) {
        authOverHttp = true;
        buffer = *request;
        Exchange();
    }
}

void GatewaySession::BeginGameSession(const string& command) {
    if (sessionId.IsEmpty()) {
        OpenLink();
        Exchange();
        SendBuffer();
        sessionId = GatewayProtocol::NewSessionId(buffer.data);
        Log(string::Format("[gateway] #%d opened : session %s", link->Number(), sessionId.CStr()));
        return;
    }
    PauseForHeldLink();
    IGameServerProxy* held = nullptr;
    if (manager != nullptr && manager->TryFind(sessionId, held)) {
        link = held;
        authOverHttp = settings.httpAuth && dynamic_cast<SocketGameServerProxy*>(link) != nullptr;
        if (command == "connect") {
            SendText(GatewayProtocol::RestoredAnswer(sessionId));
        } else {
            AddSessionAttribute();
            Exchange();
            SendBuffer();
        }
        Log(string::Format("[gateway] #%d restored : session %s", link->Number(),
                           sessionId.CStr()));
        return;
    }
    OpenLink();
    AddSessionAttribute();
    Exchange();
    SendBuffer();
    Log(string::Format("[gateway] #%d reopened : session %s", link->Number(), sessionId.CStr()));
}

void GatewaySession::RelayMessage() {
    AddSessionAttribute();
    const int handle = client.Number();
    const bool auth = GatewayProtocol::IsAuthMessage(buffer.data);
    const string request = auth ? GatewayProtocol::MaskCredentials(buffer.data) : buffer.Text();
    Log(string::Format("[gateway] session #%d : %s (%d,%d) >%s", handle, "request",
                       static_cast<int>(buffer.length), static_cast<int>(buffer.length),
                       request.CStr()));
    NotifyAll(&buffer);
    Exchange();
    const int answerLength = buffer.length;
    SendBuffer();
    const string answer = auth ? GatewayProtocol::MaskCredentials(buffer.data) : buffer.Text();
    Log(string::Format("[gateway] session #%d : %s (%d,%d) >%s", handle, "response", answerLength,
                       answerLength, answer.CStr()));
    NotifyAll(&buffer);
}

void GatewaySession::SendBuffer() {
    SendMessageBytes(client, buffer.data, buffer.length);
}

void GatewaySession::SendText(const string& text) {
    // The zero byte that ends every message goes out with the text.
    SendMessageBytes(client, text.CStr(), text.Length() + 1);
}

void GatewaySession::ReleaseLink() {
    if (link == nullptr)
        return;
    try {
        link->Close();
    } catch (const slib::exception&) {
        // The connection goes away regardless.
    }
    delete link;
    link = nullptr;
}

// Runs on the session's thread after every run, however it ended.
void GatewaySession::OnFinished(int result) {
    client.Disconnect();
    if (clientClosed && manager != nullptr && !sessionId.IsEmpty() && link != nullptr) {
        const int number = link->Number();
        manager->Hold(sessionId, link);
        link = nullptr;
        Log(string::Format("[gateway] #%d holded : session %s", number, sessionId.CStr()));
        return;
    }
    Log(string::Format("[gateway] #%d closed : session %s", IGameServerProxy::ObjectNumber(link),
                       sessionId.CStr()));
    ReleaseLink();
}
