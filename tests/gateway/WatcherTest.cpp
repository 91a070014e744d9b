/*
 * Checks how traffic watchers turn keywords into reports. A TrafficObserver is given a keyword
 * list and a reporter; each Notify with a message yields one quiet report per keyword found in it.
 * ParseKeywords splits a comma list into keywords. StartWatchers reads numbered traffic_watcher
 * sections from a configuration chain and attaches each watcher to one gateway or to all of them.
 * WatchersStop detaches them again. RecordingReporter records the report texts so the tests can
 * count and compare them.
 */
#include "GatewayTestSupport.h"

#include "foundation/CriticalSection.h"
#include "foundation/MemIniFile.h"
#include "gateway/Gateways.h"
#include "gateway/TrafficObserver.h"

#include <string>
#include <vector>

using namespace gateway_test;

namespace {

// Records every report it is asked to send.
class RecordingReporter : public IErrorReporter {
public:
    // Appends under the lock that Texts also takes, so a copy is never made while an append is in
    // progress.
    void SendReportNow(const slib::string& text, bool quiet) override {
        slib::ScopedLock scope(lock);
        texts.push_back(std::string(text.CStr(), text.Length()));
        quiets.push_back(quiet);
    }
    // Returns a copy taken under the lock, so the caller can go through it while reports keep
    // arriving.
    std::vector<std::string> Texts() {
        slib::ScopedLock scope(lock);
        return texts;
    }

    std::vector<bool> quiets;

private:
    slib::CriticalSection lock;
    std::vector<std::string> texts;
};

// Keeps the given order, which is the order reports come out in.
slib::StringList Keywords(std::initializer_list<const char*> words) {
    slib::StringList list;
    for (const char* word : words)
        list.Add(word);
    return list;
}

} // namespace

TEST(WatcherKeywords, EachKeywordFoundGivesOneQuietReportInKeywordOrder) {
    RecordingReporter reporter;
    TrafficObserver watcher(Keywords({"error", "timeout", "Fatal"}), &reporter);
    GatewayTrafficObserverArgs both = Message("<server status=\"timeout\">error</server>");
    watcher.Notify(nullptr, &both);
    // "timeout" comes first in the text, but reports follow the keyword list, so "error" is
    // reported first.
    EXPECT_EQ((std::vector<std::string>{"receive 'error'", "receive 'timeout'"}), reporter.Texts());
    EXPECT_EQ((std::vector<bool>{true, true}), reporter.quiets);

    // Letter case counts, and a keyword that appears twice still gives one report.
    GatewayTrafficObserverArgs other = Message("fatal error error");
    // "Fatal" misses "fatal", and "error", though it appears twice, adds one report: 2 + 1 = 3.
    watcher.Notify(nullptr, &other);
    EXPECT_EQ(3u, reporter.Texts().size());
}

TEST(WatcherKeywords, ListIsTrimmedAndEmptyItemsDropped) {
    // The five comma items are trimmed and the two blank ones dropped; the inner space of "x y"
    // stays.
    const slib::StringList keywords = ParseKeywords(" error ,, timeout,  ,x y");
    ASSERT_EQ(3, keywords.Count);
    EXPECT_STREQ("error", keywords.Get(0).CStr());
    EXPECT_STREQ("timeout", keywords.Get(1).CStr());
    EXPECT_STREQ("x y", keywords.Get(2).CStr());
    EXPECT_EQ(0, ParseKeywords(" , ").Count);
}

TEST(WatcherStart, SectionsStopAtTheFirstWithoutKeywordsAndBindToTheirGateway) {
    slib::ConfigurationChain chain;
    slib::CMemIniFile* ini = new slib::CMemIniFile();
    // Section 3 parses to no keywords, so reading stops there and section 4 is never used.
    ini->SetValue("traffic_watcher.1", "keywords", "error");
    ini->SetValue("traffic_watcher.1", "gateway", "2");
    ini->SetValue("traffic_watcher.2", "keywords", "timeout, refused");
    ini->SetValue("traffic_watcher.3", "keywords", " , ");
    ini->SetValue("traffic_watcher.4", "keywords", "never");
    slib::AddConfigSource(chain, ini, false);

    // A new Gateway is added here; the list in the traffic test is built with false because it
    // holds the address of running's member.
    slib::CPointerList<Gateway> gateways(true);
    gateways.Add(new Gateway(Settings(18782, RelayPort)));
    RecordingReporter reporter;
    StartWatchers(chain, gateways, &reporter);

    ASSERT_EQ(2, WatcherList().Count);
    // "timeout, refused" gives two keywords.
    EXPECT_EQ(2, WatcherList().Get(1)->Keywords().Count);
    // Watcher 1 names gateway 2 of 1: it watches nothing. Watcher 2 watches every gateway.
    EXPECT_EQ(1, gateways.Get(0)->ObserverCount());
    WatchersStop(gateways);
    EXPECT_EQ(0, gateways.Get(0)->ObserverCount());
    EXPECT_NE(std::string::npos, MemoryLogText().find("WatchersStop();"));
}

TEST(WatcherTraffic, WatcherSeesRequestsAndAnswersOfEverySessionUntilStopped) {
    slib::ConfigurationChain chain;
    slib::CMemIniFile* ini = new slib::CMemIniFile();
    // A bet request and its answer both contain command="bet", and each gives one report.
    ini->SetValue("traffic_watcher.1", "keywords", "command=\"bet\", no session");
    slib::AddConfigSource(chain, ini, false);

    RunningGateway running(Settings(18783, RelayPort));
    slib::CPointerList<Gateway> gateways(false);
    gateways.Add(&running.gateway);
    RecordingReporter reporter;
    // One session exists before the watcher starts, the other comes after.
    Client early(18783);
    ASSERT_FALSE(early.Ask("<client command=\"connect\" session=\"\"/>").empty());
    // The early session was opened before the watchers started, yet its traffic is still seen.
    StartWatchers(chain, gateways, &reporter);
    Client late(18783);
    ASSERT_FALSE(late.Ask("<client command=\"connect\" session=\"\"/>").empty());

    early.Ask("<client command=\"bet\"/>");
    // The late connect had no keyword, so only the bet pair counts.
    EXPECT_EQ(2u, reporter.Texts().size()); // the request and its answer
    late.Ask("<client command=\"bet\"/>");
    EXPECT_EQ(4u, reporter.Texts().size());
    for (const std::string& text : reporter.Texts())
        EXPECT_EQ("receive 'command=\"bet\"'", text);

    WatchersStop(gateways);
    // After the stop, the count stays at 4.
    early.Ask("<client command=\"bet\"/>");
    late.Ask("<client command=\"bet\"/>");
    EXPECT_EQ(4u, reporter.Texts().size());
}
