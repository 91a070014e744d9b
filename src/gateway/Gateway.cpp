#include "gateway/Gateway.h"

#include "gateway/GameServerProxy.h"

using slib::IObserver;
using slib::ScopedLock;

Gateway::Gateway(const GatewaySettings& settings)
    : settings(settings), sessions(true), observers(false), manager(new GameServerProxy()) {}

// The thread must have ended (Terminate and wait) before the gateway is destroyed.
Gateway::~Gateway() {
    sessions.Clear();
    delete manager;
}

int Gateway::SessionCount() {
    ScopedLock scope(lock);
    return sessions.Count;
}

GatewaySession* Gateway::Session(int index) {
    ScopedLock scope(lock);
    return index >= 0 && index < sessions.Count ? sessions.Get(index) : nullptr;
}

GatewaySession* Gateway::NewSession() {
    GatewaySession* session = new GatewaySession();
    session->Configure(settings, manager);
    session->Client().SetHost(settings.listenHost.IsEmpty() ? listener.Host()
                                                            : settings.listenHost);
    session->Client().SetPort(settings.listenPort);
    ScopedLock scope(lock);
    for (int i = 0; i < observers.Count; ++i)
        session->Subscribe(observers.Get(i));
    sessions.Add(session);
    return session;
}

GatewaySession* Gateway::TakeFreeSession() {
    int count = SessionCount();
    for (int step = 0; step < count; ++step) {
        const int index = (searchCursor + step) % count;
        GatewaySession* session = Session(index);
        if (session->IsFree()) {
            searchCursor = index + 1;
            return session;
        }
    }
    if (settings.maxSessions != 0 && count >= settings.maxSessions)
        return nullptr;
    GatewaySession* session = NewSession();
    searchCursor = SessionCount();
    return session;
}

void Gateway::OnSubscribe(IObserver<GatewayTrafficObserverArgs>* observer) {
    ScopedLock scope(lock);
    observers.Add(observer);
    for (int i = 0; i < sessions.Count; ++i)
        sessions.Get(i)->Subscribe(observer);
}

void Gateway::OnUnsubscribe(IObserver<GatewayTrafficObserverArgs>* observer) {
    ScopedLock scope(lock);
    observers.Extract(observer);
    for (int i = 0; i < sessions.Count; ++i)
        sessions.Get(i)->Unsubscribe(observer);
}
