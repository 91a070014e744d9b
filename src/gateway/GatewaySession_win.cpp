#include "gateway/GatewaySession.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"
#include "gateway/GatewayProtocol.h"
#include "gateway/IGameServerProxy.h"
#include "gateway/NetworkEvent.h"

#include <windows.h>

using slib::Log;
using slib::string;

namespace {

// Every wait of the session is cut to this, so that a stop request is seen quickly.
const int PollMs = 100;
// A message whose zero byte has not arrived yet is waited for this long before it is
// relayed as it stands.
const int MessageRestMs = 5000;
// The session that held the link may still be handing it over.
const int HeldLinkPauseMs = 150;

void ThrowIfAborted(const slib::CThread& thread) {
    if (thread.AbortRequested())
        throw slib::abort_operation();
}

} // namespace

int GatewaySession::Execute() {
    clientClosed = false;
    ReleaseLink();
    for (;;) {
        if (!WaitForFirstMessage())
            throw slib::exception(slib::Tr("client freeze"));
        if (!ReceiveMessage())
            return 0; // the client left before it said anything
        if (!GatewayProtocol::IsClientPing(buffer.data))
            break;
        SendText(GatewayProtocol::PingAnswer);
    }
    string command;
    sessionId = string();
    GatewayProtocol::FindResumeRequest(buffer.data, command, sessionId);
    BeginGameSession(command);
    Relay();
    return 0;
}

bool GatewaySession::WaitForFirstMessage() {
    const DWORD started = GetTickCount();
    for (;;) {
        ThrowIfAborted(*this);
        if (client.WaitReadable(PollMs))
            return true;
        if (GetTickCount() - started >= static_cast<DWORD>(settings.freezeLimitMs))
            return false;
    }
}

// Reads one message into the buffer: up to its zero byte, or as much as fits. A message whose
// zero byte has not arrived is completed with one. False when the client closed without
// sending anything.
bool GatewaySession::ReceiveMessage() {
    buffer.length = 0;
    const DWORD started = GetTickCount();
    for (;;) {
        const int room = GatewayTrafficObserverArgs::MaxText - buffer.length;
        const int count = room > 0 ? client.Receive(buffer.data + buffer.length, room) : 0;
        if (count > 0) {
            buffer.length += count;
            if (buffer.data[buffer.length - 1] == 0)
                break;
            continue;
        }
        if (count == 0 || buffer.length == 0 ||
            GetTickCount() - started >= static_cast<DWORD>(MessageRestMs))
            break;
        ThrowIfAborted(*this);
        client.WaitReadable(PollMs);
    }
    if (buffer.length == 0)
        return false;
    if (buffer.data[buffer.length - 1] != 0) {
        buffer.data[buffer.length] = 0;
        buffer.length += 1;
    }
    return true;
}

void GatewaySession::PauseForHeldLink() {
    Sleep(HeldLinkPauseMs);
}

bool GatewaySession::IdleLimitPassed(uint32_t lastEvent) const {
    return settings.idleLimitMs > 0 &&
           GetTickCount() - lastEvent >= static_cast<DWORD>(settings.idleLimitMs);
}

void GatewaySession::Relay() {
    Log(string::Format("[gateway] session #%d (#%d, #%d): started %s:%d -> %s", client.Number(),
                       client.Number(), link->Number(), client.Host().CStr(),
                       static_cast<int>(client.Port()), link->Describe().CStr()));
    NetworkEvent event;
    event.Select(client, NetworkEvent::Read | NetworkEvent::Close);
    DWORD lastEvent = GetTickCount();
    for (;;) {
        const NetworkEvent::WaitResult result = event.Wait(PollMs);
        if (AbortRequested())
            return;
        if (result == NetworkEvent::TimedOut) {
            if (IdleLimitPassed(lastEvent)) {
                Log(string::Format("[gateway] session #%d : connection timed out.",
                                   client.Number()));
                return;
            }
            continue;
        }
        lastEvent = GetTickCount();
        if (result == NetworkEvent::Failed)
            throw slib::os_exception();
        const int kinds = event.Take(client);
        if (kinds & NetworkEvent::Close) {
            Log(string::Format("[gateway] session #%d : client close connection.",
                               client.Number()));
            clientClosed = true;
            return;
        }
        if ((kinds & NetworkEvent::Read) && ReceiveMessage())
            RelayMessage();
    }
}
