/*
 * Builds keyword watchers from configuration and attaches them to gateways as observers.
 * StartWatchers reads the numbered sections, creates one TrafficObserver per section and adds it
 * to the process-wide WatcherList. It then subscribes that watcher to one gateway or to all of
 * them. Notify scans each message it receives for the keywords and files reports under one shared
 * lock. WatchersStop unsubscribes every listed watcher from every gateway.
 */
#include "gateway/TrafficObserver.h"

#include "foundation/CriticalSection.h"
#include "foundation/Log.h"
#include "gateway/Gateways.h"

#include <cstdlib>
#include <cstring>

using slib::string;
using slib::StringList;

namespace {

// The upper bound on section numbers; the loop in StartWatchers usually stops earlier, at the
// first section without keywords.
const int MaxWatcherSections = 999;

// Reports of all watchers go out one at a time.
slib::CriticalSection& WatcherLock() {
    static slib::CriticalSection lock;
    return lock;
}

} // namespace

TrafficObserver::TrafficObserver(const StringList& keywords, IErrorReporter* reporter)
    : keywords(keywords), reporter(reporter) {}

void TrafficObserver::Notify(slib::IObservable<GatewayTrafficObserverArgs>* sender,
                             GatewayTrafficObserverArgs* message) {
    for (int i = 0; i < keywords.Count; ++i) {
        const string& keyword = keywords.Get(i);
        // This is a case-sensitive substring search on the text up to its first zero byte, and a
        // message holding two keywords files two reports.
        if (std::strstr(message->data, keyword.CStr()) == nullptr)
            continue;
        // The lock is taken anew for each matching keyword, so reports from different watchers
        // never overlap, even when no reporter is set.
        slib::ScopedLock scope(WatcherLock());
        if (reporter != nullptr)
            reporter->SendReportNow(string::Format("receive '%s'", keyword.CStr()), true);
    }
}

slib::CPointerList<TrafficObserver>& WatcherList() {
    static slib::CPointerList<TrafficObserver> watchers(true);
    return watchers;
}

StringList ParseKeywords(const string& text) {
    StringList parts;
    parts.Split(text, ',');
    StringList keywords;
    for (int i = 0; i < parts.Count; ++i) {
        const string keyword = parts.Get(i).Trim();
        if (!keyword.IsEmpty())
            keywords.Add(keyword);
    }
    return keywords;
}

void StartWatchers(IErrorReporter* reporter) {
    StartWatchers(slib::ConfigChain(), GatewayList(), reporter);
}

void StartWatchers(slib::ConfigurationChain& chain, slib::CPointerList<Gateway>& gateways,
                   IErrorReporter* reporter) {
    for (int index = 1; index <= MaxWatcherSections; ++index) {
        const string section = string::Format("traffic_watcher.%d", index);
        const StringList keywords =
            ParseKeywords(slib::GetConfigString(chain, section, "keywords", string()));
        if (keywords.Count == 0)
            break;
        TrafficObserver* watcher = new TrafficObserver(keywords, reporter);
        WatcherList().Add(watcher);
        const string gateway = slib::GetConfigString(chain, section, "gateway", string());
        if (gateway.IsEmpty()) {
            for (int i = 0; i < gateways.Count; ++i)
                gateways.Get(i)->Subscribe(watcher);
            continue;
        }
        // atoi gives 0 for text that is not a number, and the range check then skips the
        // subscription, as it does for a number past the list. For example, gateway=3 with two
        // gateways leaves the watcher listed but attached nowhere.
        const int number = std::atoi(gateway.CStr());
        if (number >= 1 && number <= gateways.Count)
            gateways.Get(number - 1)->Subscribe(watcher);
    }
}

void WatchersStop() {
    WatchersStop(GatewayList());
}

void WatchersStop(slib::CPointerList<Gateway>& gateways) {
    slib::Log("WatchersStop();");
    slib::CPointerList<TrafficObserver>& watchers = WatcherList();
    for (int i = 0; i < watchers.Count; ++i) {
        // Watchers remain in WatcherList after this, so a later StartWatchers adds new ones beside
        // them.
        for (int k = 0; k < gateways.Count; ++k)
            gateways.Get(k)->Unsubscribe(watchers.Get(i));
    }
}
