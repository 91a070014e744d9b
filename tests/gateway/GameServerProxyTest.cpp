#include "GatewayTestSupport.h"

#include "foundation/Cancellation.h"
#include "gateway/GameServerProxy.h"
#include "gateway/SocketGameServerProxy.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace gateway_test;

namespace {

// A link that records what the manager does with it. Its request waits like a network link
// that gets no answer: until the calling thread is asked to stop.
class RecordingLink : public IGameServerProxy {
public:
    explicit RecordingLink(std::atomic<int>* destroyed = nullptr) : destroyed(destroyed) {}
    ~RecordingLink() override {
        if (destroyed)
            ++*destroyed;
    }

    void Open() override {}
    void Request(GatewayTrafficObserverArgs& buffer) override {
        ++requests;
        if (!answersPings) {
            int ticks = 0;
            for (;;) {
                slib::CheckAbort();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                slib::WaitTick(ticks);
            }
        }
        buffer.SetText("<server command=\"ping\" status=\"ok\" />");
    }
    void Close() override { ++closes; }
    slib::string Describe() const override { return "recording"; }

    std::atomic<int> requests{0};
    std::atomic<int> closes{0};
    bool answersPings = true;
    std::atomic<int>* destroyed;
};

// A TCP link with an open game session on a simulator.
struct OpenLink {
    std::unique_ptr<SocketGameServerProxy> link;
    std::string session;
};

OpenLink OpenSession(uint16_t port) {
    OpenLink opened;
    opened.link.reset(new SocketGameServerProxy("127.0.0.1", port, false));
    opened.link->Open();
    GatewayTrafficObserverArgs buffer = Message("<client command=\"connect\" session=\"\"/>");
    opened.link->Request(buffer);
    opened.session = Attribute(buffer.data, "session");
    EXPECT_FALSE(opened.session.empty()) << buffer.data;
    return opened;
}

// The manager's pings that reached the simulator for one session.
int PingsOf(const std::string& server, const std::string& session) {
    return CountOf(SimulatorLog(server),
                   "session=" + session + " recv <client command=\"ping\" />\n");
}

slib::string Id(const std::string& text) {
    return slib::string(text.c_str());
}

// The manager's hand-over in the shape of a plain pointer: held links are owned by it, found
// ones by the caller.
void Hold(GameServerProxy& manager, const slib::string& id, IGameServerProxy* link) {
    manager.Hold(id, std::unique_ptr<IGameServerProxy>(link));
}

bool TryFind(GameServerProxy& manager, const slib::string& id, IGameServerProxy*& link) {
    std::unique_ptr<IGameServerProxy> found = manager.TryFind(id);
    if (!found)
        return false;
    link = found.release();
    return true;
}

// Stops a started manager the way its gateway does, and says how long that took.
std::chrono::milliseconds StopTime(GameServerProxy& manager) {
    const auto start = std::chrono::steady_clock::now();
    manager.Terminate();
    EXPECT_TRUE(manager.WaitFor(3000));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

} // namespace

// A held link is pinged once per interval on its own connection, and a returning client gets
// the very same link back, still carrying its game session.
TEST(GameServerProxyTest, HeldLinkIsPingedEveryIntervalAndFoundAgain) {
    OpenLink opened = OpenSession(PlainPort);
    SocketGameServerProxy* link = opened.link.get();
    GameServerProxy manager;
    manager.SetPingInterval(300);
    Hold(manager, Id(opened.session), opened.link.release());
    EXPECT_TRUE(manager.IsHeld(Id(opened.session)));
    manager.Start();

    EXPECT_TRUE(WaitUntil([&] { return PingsOf("plain", opened.session) >= 3; }, 5000));
    IGameServerProxy* found = nullptr;
    ASSERT_TRUE(TryFind(manager, Id(opened.session), found));
    std::unique_ptr<IGameServerProxy> owned(found);
    EXPECT_EQ(link, found);
    EXPECT_EQ(0, manager.HeldCount());

    // No longer held: no more pings, and the link still carries the game.
    const int pings = PingsOf("plain", opened.session);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(pings, PingsOf("plain", opened.session));
    GatewayTrafficObserverArgs buffer =
        Message("<client session=\"" + opened.session + "\" command=\"bet\"/>");
    found->Request(buffer);
    EXPECT_EQ("<server command=\"bet\" status=\"ok\" session=\"" + opened.session + "\"/>",
              std::string(buffer.data));

    IGameServerProxy* again = nullptr;
    EXPECT_FALSE(TryFind(manager, Id(opened.session), again));
    EXPECT_EQ(nullptr, again);
    EXPECT_LT(StopTime(manager).count(), 1200);

    const std::string log = MemoryLogText();
    EXPECT_NE(std::string::npos, log.find("[game_proxy] : start"));
    EXPECT_NE(std::string::npos, log.find("[game_proxy] : ping"));
    EXPECT_NE(std::string::npos, log.find("[game_proxy] : stop"));
    EXPECT_NE(std::string::npos,
              log.find(Text(slib::string::Format("[game_proxy] #%d : find '%s'", manager.Number(),
                                                 Tag(opened.session).c_str()))));
    EXPECT_NE(std::string::npos,
              log.find(Text(slib::string::Format("[game_proxy] #%d : not found '%s'",
                                                 manager.Number(), Tag(opened.session).c_str()))));
    found->Close();
}

// Each way a server can stop answering pings ends the hold after one failed sweep; the
// client that comes back later must open a new link.
struct DropCase {
    const char* server;
    uint16_t port;
    uint16_t control;
    const char* fault;
};

class HeldLinkDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(HeldLinkDropTest, HeldLinkIsDroppedWhenItsPingFails) {
    const DropCase& c = GetParam();
    ASSERT_EQ("ok", Control(c.control, "reset"));
    OpenLink opened = OpenSession(c.port);
    opened.link->SetAnswerTimeout(1000);
    GameServerProxy manager;
    manager.SetPingInterval(200);
    Hold(manager, Id(opened.session), opened.link.release());
    manager.Start();

    ASSERT_TRUE(WaitUntil([&] { return PingsOf(c.server, opened.session) >= 2; }, 5000));
    EXPECT_TRUE(manager.IsHeld(Id(opened.session)));
    ASSERT_EQ("ok", Control(c.control, c.fault).substr(0, 2));
    EXPECT_TRUE(WaitUntil([&] { return !manager.IsHeld(Id(opened.session)); }, 5000));
    Control(c.control, "reset");

    IGameServerProxy* found = nullptr;
    EXPECT_FALSE(TryFind(manager, Id(opened.session), found));
    EXPECT_NE(std::string::npos, MemoryLogText().find("[game_proxy] : ping fail"));
    // Only the log line tells of the failure, never the server's answer.
    EXPECT_EQ(std::string::npos, MemoryLogText().find("invalid response on ping"));
    EXPECT_LT(StopTime(manager).count(), 1200);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeldLinkDropTest,
    ::testing::Values(DropCase{"silent", SilentPort, SilentControl, "set silent on"},
                      DropCase{"pingerror", PingErrorPort, PingErrorControl, "set ping_error on"},
                      DropCase{"close", ClosePort, CloseControl, "set close on"}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.server); });

// A manager waiting 60 s for a silent server's answer still stops within about a second,
// and the link whose ping it cut short is not handed out again.
TEST(GameServerProxyTest, StopsWithinASecondDuringABlockedPing) {
    ASSERT_EQ("ok", Control(SweepControl, "reset"));
    OpenLink opened = OpenSession(SweepPort);
    ASSERT_EQ("ok", Control(SweepControl, "set silent ping").substr(0, 2));
    GameServerProxy manager;
    Hold(manager, Id(opened.session), opened.link.release());
    manager.Start();
    ASSERT_TRUE(WaitUntil([&] { return PingsOf("sweep", opened.session) >= 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_LT(StopTime(manager).count(), 1500);
    Control(SweepControl, "reset");
    IGameServerProxy* found = nullptr;
    EXPECT_FALSE(TryFind(manager, Id(opened.session), found));
}

TEST(GameServerProxyTest, StopsWithinASecondBetweenSweeps) {
    GameServerProxy manager; // the five-second interval of real use
    manager.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(StopTime(manager).count(), 1000);
}

// A thread ended by force while it held the lock (here the manager in the middle of a sweep)
// leaves the manager usable: the next caller takes the lock over.
TEST(GameServerProxyTest, ForcedEndOfTheSweepingThreadDoesNotWedgeTheLock) {
    std::atomic<int> destroyed{0};
    RecordingLink* stuck = new RecordingLink(&destroyed);
    stuck->answersPings = false;
    std::unique_ptr<GameServerProxy> manager(new GameServerProxy());
    manager->SetPingInterval(100);
    Hold(*manager, "stuck", stuck);
    manager->Start();
    ASSERT_TRUE(WaitUntil([&] { return stuck->requests.load() >= 1; }, 3000));

    manager->Kill();
    ASSERT_TRUE(manager->WaitFor(3000));
    std::atomic<bool> done{false};
    std::thread caller([&] {
        IGameServerProxy* found = nullptr;
        EXPECT_FALSE(TryFind(*manager, "other", found));
        Hold(*manager, "later", new RecordingLink(&destroyed));
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); }, 3000);
    if (!finished) {
        caller.detach();
        FAIL() << "the lock stayed with the ended thread";
    }
    caller.join();
    EXPECT_EQ(2, manager->HeldCount());
    manager.reset();
    EXPECT_EQ(2, destroyed.load());
}

// Holding under an id already held keeps the newer link and closes the older one; the
// manager's end closes and destroys whatever it still holds.
TEST(GameServerProxyTest, HoldReplacesAndDestructionReleasesLinks) {
    std::atomic<int> destroyed{0};
    RecordingLink* first = new RecordingLink(&destroyed);
    RecordingLink* second = new RecordingLink(&destroyed);
    RecordingLink* other = new RecordingLink(&destroyed);
    {
        GameServerProxy manager;
        Hold(manager, "s-1", first);
        EXPECT_EQ(0, destroyed.load());
        Hold(manager, "s-1", second);
        EXPECT_EQ(1, destroyed.load()); // first: closed and destroyed
        Hold(manager, "s-2", other);
        EXPECT_EQ(2, manager.HeldCount());

        IGameServerProxy* found = nullptr;
        ASSERT_TRUE(TryFind(manager, "s-1", found));
        EXPECT_EQ(second, found);
        EXPECT_EQ(0, second->closes.load());
        Hold(manager, "s-1", found);                  // back again
        EXPECT_FALSE(TryFind(manager, "S-1", found)); // ids compare exactly
    }
    EXPECT_EQ(3, destroyed.load());
}

// Pings go from the newest held link to the oldest, every held link once per sweep.
TEST(GameServerProxyTest, EverySweepPingsEveryHeldLinkOnce) {
    RecordingLink* links[3] = {new RecordingLink(), new RecordingLink(), new RecordingLink()};
    GameServerProxy manager;
    manager.SetPingInterval(150);
    for (int i = 0; i < 3; ++i)
        Hold(manager, slib::string::Format("s-%d", i), links[i]);
    manager.Start();
    ASSERT_TRUE(WaitUntil([&] { return links[0]->requests.load() >= 3; }, 5000));
    manager.Terminate();
    ASSERT_TRUE(manager.WaitFor(3000));
    const int counts[3] = {links[0]->requests, links[1]->requests, links[2]->requests};
    for (int i = 1; i < 3; ++i) {
        EXPECT_GE(counts[i], counts[0]);
        EXPECT_LE(counts[i], counts[0] + 1);
    }
    EXPECT_EQ(3, manager.HeldCount());
}

namespace {

// A link whose server takes its time with pings: it answers after answerAfterMs, or never
// (answerAfterMs < 0), in which case the request gives up at the link's answer limit as a
// network link does. It records the limit it was given and whether two threads ever used it
// at once.
class SlowLink : public IGameServerProxy {
public:
    SlowLink(int answerAfterMs, std::atomic<int>* destroyed = nullptr)
        : answerAfterMs(answerAfterMs), destroyed(destroyed) {}
    ~SlowLink() override {
        if (destroyed)
            ++*destroyed;
    }

    void Open() override {}
    void Request(GatewayTrafficObserverArgs& buffer) override {
        if (inRequest.exchange(true))
            overlapped = true;
        ++requests;
        limitSeen = answerTimeout.load();
        const auto start = std::chrono::steady_clock::now();
        const int waitMs = answerAfterMs >= 0 ? answerAfterMs : answerTimeout.load();
        int ticks = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(waitMs)) {
            slib::CheckAbort();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            slib::WaitTick(ticks);
        }
        inRequest = false;
        if (answerAfterMs < 0)
            throw slib::exception("server timed out.");
        buffer.SetText("<server command=\"ping\" status=\"ok\" />");
    }
    void Close() override {}
    slib::string Describe() const override { return "slow"; }
    void SetAnswerTimeout(int ms) override { answerTimeout = ms; }
    int AnswerTimeout() const override { return answerTimeout; }

    const int answerAfterMs;
    std::atomic<int> answerTimeout{60000};
    std::atomic<int> limitSeen{0};
    std::atomic<int> requests{0};
    std::atomic<bool> inRequest{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int>* destroyed;
};

} // namespace

// Silent servers cost each held link a short wait for its ping, and nobody else waits for
// them: a returning client and a new hold go through at once.
TEST(GameServerProxyTest, PingsWaitBrieflyAndLeaveTheLockFree) {
    GameServerProxy manager;
    manager.SetPingInterval(100);
    manager.SetPingAnswerLimit(400);
    RecordingLink* good = new RecordingLink();
    Hold(manager, "good", good);
    SlowLink* silent[3] = {new SlowLink(-1), new SlowLink(-1), new SlowLink(-1)};
    for (int i = 0; i < 3; ++i)
        Hold(manager, slib::string::Format("silent-%d", i), silent[i]);
    manager.Start();
    ASSERT_TRUE(WaitUntil([&] { return silent[2]->inRequest.load(); }, 3000));

    const auto asked = std::chrono::steady_clock::now();
    std::unique_ptr<IGameServerProxy> found = manager.TryFind("good");
    manager.Hold("later", std::unique_ptr<IGameServerProxy>(new RecordingLink()));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - asked)
                  .count(),
              200);
    EXPECT_EQ(good, found.get());

    ASSERT_TRUE(WaitUntil([&] { return manager.HeldCount() == 1; }, 5000));
    EXPECT_TRUE(manager.IsHeld("later"));
    EXPECT_EQ(3, testing_support::CountInMemoryLog("[game_proxy] : ping fail"));
    manager.Terminate();
    EXPECT_TRUE(manager.WaitFor(3000));
}

// The ping's limit is the manager's when the link's own is longer, the link's when shorter.
TEST(GameServerProxyTest, PingWaitsTheShorterOfBothLimits) {
    const struct {
        int linkLimit;
        int managerLimit;
        int used;
    } cases[] = {{60000, 400, 400}, {250, 400, 250}};
    for (const auto& c : cases) {
        GameServerProxy manager;
        manager.SetPingInterval(50);
        manager.SetPingAnswerLimit(c.managerLimit);
        SlowLink* link = new SlowLink(0);
        link->SetAnswerTimeout(c.linkLimit);
        Hold(manager, "s", link);
        manager.Start();
        ASSERT_TRUE(WaitUntil([&] { return link->requests.load() >= 1; }, 3000));
        manager.Terminate();
        ASSERT_TRUE(manager.WaitFor(3000));
        EXPECT_EQ(c.used, link->limitSeen.load());
        EXPECT_EQ(c.linkLimit, link->AnswerTimeout());
    }
}

// A client that asks for the very link being pinged waits for that ping, then gets the link;
// the link is never used by two threads at once.
TEST(GameServerProxyTest, TryFindWaitsForThePingOfItsOwnLink) {
    GameServerProxy manager;
    manager.SetPingInterval(50);
    SlowLink* link = new SlowLink(300);
    Hold(manager, "s", link);
    manager.Start();
    ASSERT_TRUE(WaitUntil([&] { return link->inRequest.load(); }, 3000));
    std::unique_ptr<IGameServerProxy> found = manager.TryFind("s");
    EXPECT_EQ(link, found.get());
    EXPECT_FALSE(link->inRequest.load());
    const int requests = link->requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(requests, link->requests.load());
    EXPECT_FALSE(link->overlapped.load());
    manager.Terminate();
    EXPECT_TRUE(manager.WaitFor(3000));
}

// Beyond the bound the oldest link goes; one pushed out while its ping runs is destroyed only
// when the ping is over.
TEST(GameServerProxyTest, HeldLinksAreBoundedAndTheOldestGoes) {
    std::atomic<int> destroyed{0};
    {
        GameServerProxy manager;
        manager.SetMaxHeld(2);
        Hold(manager, "a", new RecordingLink(&destroyed));
        Hold(manager, "b", new RecordingLink(&destroyed));
        Hold(manager, "c", new RecordingLink(&destroyed));
        EXPECT_EQ(1, destroyed.load());
        EXPECT_FALSE(manager.IsHeld("a"));
        EXPECT_TRUE(manager.IsHeld("b"));
        EXPECT_TRUE(manager.IsHeld("c"));
        EXPECT_TRUE(testing_support::LogHas(Text(slib::string::Format(
            "[game_proxy] #%d : drop '%s' (at most 2 held)", manager.Number(), Tag("a").c_str()))));
    }
    EXPECT_EQ(3, destroyed.load());

    destroyed = 0;
    GameServerProxy manager;
    manager.SetMaxHeld(1);
    manager.SetPingInterval(50);
    SlowLink* pinged = new SlowLink(400, &destroyed);
    Hold(manager, "x", pinged);
    manager.Start();
    ASSERT_TRUE(WaitUntil([&] { return pinged->inRequest.load(); }, 3000));
    Hold(manager, "y", new RecordingLink(&destroyed));
    EXPECT_FALSE(manager.IsHeld("x"));
    EXPECT_EQ(0, destroyed.load());
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }, 3000));
    EXPECT_TRUE(manager.IsHeld("y"));
    manager.Terminate();
    EXPECT_TRUE(manager.WaitFor(3000));
}

// Whether a session's authentication goes over HTTP is held with its link.
TEST(GameServerProxyTest, AuthenticationRouteTravelsWithTheHeldLink) {
    GameServerProxy manager;
    manager.Hold("over-http", std::unique_ptr<IGameServerProxy>(new RecordingLink()), true);
    manager.Hold("over-tcp", std::unique_ptr<IGameServerProxy>(new RecordingLink()), false);
    bool overHttp = false;
    EXPECT_TRUE(manager.TryFind("over-http", &overHttp) != nullptr);
    EXPECT_TRUE(overHttp);
    EXPECT_TRUE(manager.TryFind("over-tcp", &overHttp) != nullptr);
    EXPECT_FALSE(overHttp);
}
