#include "gateway/Gateway.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "gateway/GameServerProxy.h"
#include "gateway/NetworkEvent.h"

#include <windows.h>

using slib::string;

namespace {

const int AcceptPollMs = 200;
const int BusyRetryMs = 20;

} // namespace

int Gateway::Execute() {
    for (int i = 0; i < settings.minSessions; ++i)
        NewSession();
    if (!settings.listenHost.IsEmpty())
        listener.SetHost(settings.listenHost);
    listener.SetPort(settings.listenPort);
    listener.Listen();
    try {
        NetworkEvent event;
        event.Select(listener, NetworkEvent::Accept);
        manager->Start();
        AcceptConnections(event);
    } catch (...) {
        listener.Close();
        StopManager();
        StopSessions();
        throw;
    }
    listener.Close();
    StopManager();
    StopSessions();
    return 0;
}

void Gateway::AcceptConnections(NetworkEvent& event) {
    while (!AbortRequested()) {
        const NetworkEvent::WaitResult result = event.Wait(AcceptPollMs);
        if (result == NetworkEvent::TimedOut)
            continue;
        if (result == NetworkEvent::Failed)
            throw slib::os_exception();
        event.Reset();
        GatewaySession* session = WaitForFreeSession();
        if (session == nullptr)
            return;
        if (!listener.Accept(session->Client()))
            continue;
        try {
            session->Start();
        } catch (const slib::exception&) {
            session->Client().Disconnect();
        }
    }
}

// While every session is busy and the limit is reached the connection waits in the listen
// queue; a stop request still ends the wait.
GatewaySession* Gateway::WaitForFreeSession() {
    for (;;) {
        GatewaySession* session = TakeFreeSession();
        if (session != nullptr)
            return session;
        if (AbortRequested())
            return nullptr;
        Sleep(BusyRetryMs);
    }
}

// The manager is asked first so that a running ping sweep ends while the sessions stop.
void Gateway::StopManager() {
    manager->Terminate();
}

// Sessions notice the request within a tenth of a second while they wait for their client,
// and within a second inside a server request. Only one that is still running after the
// limit is ended by force; the keep-alive lock survives that.
void Gateway::StopSessions() {
    const int count = SessionCount();
    for (int i = 0; i < count; ++i) {
        if (Session(i)->IsRunning())
            Session(i)->Terminate();
    }
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(settings.stopLimitMs);
    for (int i = 0; i < count; ++i) {
        GatewaySession* session = Session(i);
        const DWORD now = GetTickCount();
        const DWORD left = static_cast<int32_t>(deadline - now) > 0 ? deadline - now : 0;
        if (session->WaitFor(left))
            continue;
        session->Kill();
        session->WaitFor(INFINITE);
        session->Client().Disconnect();
    }
    const DWORD now = GetTickCount();
    const DWORD left = static_cast<int32_t>(deadline - now) > 0 ? deadline - now : 0;
    if (!manager->WaitFor(left + 1000)) {
        manager->Kill();
        manager->WaitFor(INFINITE);
    }
}
