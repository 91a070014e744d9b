#pragma once

#include "foundation/Config.h"
#include "foundation/Observer.h"
#include "foundation/PointerList.h"
#include "foundation/StringList.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayTrafficObserverArgs.h"

// Files an error report on the program's behalf.
class IErrorReporter {
public:
    virtual ~IErrorReporter() {}
    virtual void SendReportNow(const slib::string& text, bool quiet) = 0;
};

// Watches the traffic of gateway sessions and files one report for each of its keywords that
// a message contains.
class TrafficObserver : public slib::IObserver<GatewayTrafficObserverArgs> {
public:
    TrafficObserver(const slib::StringList& keywords, IErrorReporter* reporter);

    void Notify(slib::IObservable<GatewayTrafficObserverArgs>* sender,
                GatewayTrafficObserverArgs* message) override;

    const slib::StringList& Keywords() const { return keywords; }

private:
    slib::StringList keywords;
    IErrorReporter* reporter;
};

// The process-wide list of watchers, in the order of their sections.
slib::CPointerList<TrafficObserver>& WatcherList();

// Splits "a, b,,c" into trimmed, non-empty keywords.
slib::StringList ParseKeywords(const slib::string& text);

// Creates one watcher for each "traffic_watcher.N" section, N = 1, 2, ..., up to the first
// section without keywords, and attaches it to gateway N of the list (1-based) or, without a
// gateway key, to all of them.
void StartWatchers(IErrorReporter* reporter);
void StartWatchers(slib::ConfigurationChain& chain, slib::CPointerList<Gateway>& gateways,
                   IErrorReporter* reporter);

// Detaches every watcher from every gateway (and so from their sessions).
void WatchersStop();
void WatchersStop(slib::CPointerList<Gateway>& gateways);
