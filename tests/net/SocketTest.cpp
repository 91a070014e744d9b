#include "SocketTestSupport.h"

#include "foundation/Cancellation.h"
#include "net/SocketStream.h"

#include <winsock2.h>

#include <atomic>
#include <vector>

using namespace socket_test;
using slib::string;

namespace {

// Every test case owns its ports: cases run in parallel processes.
const char* const Loopback = "127.0.0.1";

std::vector<char> Pattern(int size) {
    std::vector<char> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((i * 31 + 7) % 251);
    return bytes;
}

void ConnectTo(CSocketClient& client, uint16_t port, int timeoutMs) {
    client.SetHost(Loopback);
    client.SetPort(port);
    client.Connect(timeoutMs);
}

// Echoes everything back until the client closes.
void Echo(CSocketClient& connection) {
    char buffer[4096];
    for (;;) {
        if (!connection.WaitReadable(10000))
            return;
        const int got = connection.Receive(buffer, sizeof(buffer));
        if (got == 0)
            return;
        if (got > 0)
            connection.SendAll(buffer, got);
    }
}

int WaitHookCalls = 0;

void CountWaitHook(int& counter) {
    ++WaitHookCalls;
}

} // namespace

TEST(SocketTest, EchoesALargeBlockOverLoopbackWithAndWithoutConnectTimeout) {
    const struct {
        uint16_t port;
        int timeoutMs;
    } cases[] = {{18402, 3000}, {18401, 0}};
    for (const auto& c : cases) {
        LoopbackPeer peer(c.port, Echo);
        CSocketClient client;
        ConnectTo(client, c.port, c.timeoutMs);
        const std::vector<char> sent = Pattern(300000);
        std::vector<char> received(sent.size());
        // The echo comes back while we send, so both directions run at once in slices.
        std::thread reader([&] { client.ReceiveAll(received.data(), 300000); });
        EXPECT_EQ(300000, client.SendAll(sent.data(), 300000));
        reader.join();
        EXPECT_TRUE(sent == received) << "timeout " << c.timeoutMs;
        EXPECT_EQ(300000, client.BytesSent());
        EXPECT_EQ(300000, client.BytesReceived());
        const std::string connected = Text(string::Format(
            "[socket] #%d connect to 127.0.0.1:%d, SSL=off", client.Number(), c.port));
        EXPECT_TRUE(LogHas(connected)) << connected;
        EXPECT_TRUE(LogHas(Text(
            string::Format("[socket] #%d listen 127.0.0.1:%d", peer.server.Number(), c.port))));
        EXPECT_EQ(c.timeoutMs == 0, LogHas("block mode"));
        client.Disconnect();
        EXPECT_FALSE(client.IsOpen());
    }
}

TEST(SocketTest, AcceptHandsTheConnectionToOnAccepted) {
    class RecordingServer : public CSocketServer {
    public:
        void OnAccepted(CSocketClient& client) override { acceptedHandle = client.Handle(); }
        SocketHandle acceptedHandle = NoSocket;
    };
    RecordingServer server;
    server.SetHost(Loopback);
    server.SetPort(18403);
    server.Listen();
    CSocketClient client;
    ConnectTo(client, 18403, 2000);
    CSocketClient accepted;
    ASSERT_TRUE(server.Accept(accepted));
    EXPECT_NE(NoSocket, accepted.Handle());
    EXPECT_EQ(accepted.Handle(), server.acceptedHandle);
    EXPECT_TRUE(LogHas(
        Text(string::Format("[socket] #%d accept #%d", server.Number(), accepted.Number()))));
    client.SendAll("ping", 4);
    char got[4];
    EXPECT_EQ(4, accepted.ReceiveAll(got, 4));
    EXPECT_EQ(0, memcmp(got, "ping", 4));

    server.Close();
    CSocketClient other;
    EXPECT_FALSE(server.Accept(other));
}

TEST(SocketTest, PeerClosingDuringReceiveAllReportsItAndClosesTheSocket) {
    LoopbackPeer peer(18404, [](CSocketClient& connection) {
        connection.SendAll("abc", 3);
        connection.Disconnect();
    });
    CSocketClient client;
    ConnectTo(client, 18404, 2000);
    char buffer[10];
    EXPECT_EQ("Peer closed connection",
              MessageOf<slib::socket_exception>([&] { client.ReceiveAll(buffer, 10); }));
    EXPECT_EQ(NoSocket, client.Handle());
    EXPECT_EQ(0, memcmp(buffer, "abc", 3));
    EXPECT_EQ("invalid socket handle",
              MessageOf<slib::exception>([&] { client.Receive(buffer, 1); }));
    EXPECT_EQ("invalid socket handle", MessageOf<slib::exception>([&] { client.Send("x", 1); }));
}

TEST(SocketTest, SilentPeerEndsReceiveAllAfterFiveSeconds) {
    Release release;
    LoopbackPeer peer(18405, [&](CSocketClient&) { release.Wait(); });
    CSocketClient client;
    ConnectTo(client, 18405, 2000);
    char buffer[4];
    const uint64_t start = Now();
    EXPECT_EQ("reading data is timed out",
              MessageOf<slib::socket_exception>([&] { client.ReceiveAll(buffer, 4); }));
    const uint64_t elapsed = Now() - start;
    release.Set();
    EXPECT_GE(elapsed, 4900u);
    EXPECT_LT(elapsed, 6500u);
    EXPECT_FALSE(client.IsOpen());
}

TEST(SocketTest, ReceiveAllOfNothingReturnsAtOnce) {
    Release release;
    LoopbackPeer peer(18406, [&](CSocketClient&) { release.Wait(); });
    CSocketClient client;
    ConnectTo(client, 18406, 2000);
    char buffer[1];
    const uint64_t start = Now();
    EXPECT_EQ(0, client.ReceiveAll(buffer, 0));
    EXPECT_EQ(0, client.SendAll(buffer, 0));
    EXPECT_LT(Now() - start, 500u);
    release.Set();
}

// A refused connection signals the connect event like a successful one, with the refusal
// beside it: the connect itself fails, as a blocking one does.
TEST(SocketTest, TimedConnectToAClosedPortFailsAtOnce) {
    CSocketClient client;
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { ConnectTo(client, 18407, 2000); });
    ASSERT_TRUE(error);
    EXPECT_EQ("Server connection failed (socket error 10061).", Text(error->Message()));
    EXPECT_EQ(WSAECONNREFUSED, error->Code());
    EXPECT_FALSE(client.IsOpen());
}

TEST(SocketTest, BlockingConnectToAClosedPortFailsAtOnce) {
    CSocketClient client;
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { ConnectTo(client, 18408, 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ("Server connection failed (socket error 10061).", Text(error->Message()));
    EXPECT_EQ(WSAECONNREFUSED, error->Code());
    EXPECT_FALSE(client.IsOpen());
}

TEST(SocketTest, UnknownHostNameFailsTheLookup) {
    CSocketClient client;
    client.SetHost("no-such-host.invalid");
    client.SetPort(18409);
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { client.Connect(2000); });
    ASSERT_TRUE(error);
    EXPECT_NE(0, error->Code());
    EXPECT_EQ(Text(string::Format("(socket error %d)", error->Code())), Text(error->Message()));
    EXPECT_FALSE(client.IsOpen());
}

namespace {

// A listening socket that never accepts, with its queue filled: further connection
// attempts get no answer at all.
struct FullBacklog {
    CSocketServer server;
    std::vector<std::unique_ptr<CSocketClient>> fillers;

    explicit FullBacklog(uint16_t port) {
        server.SetHost(Loopback);
        server.SetPort(port);
        server.Listen();
        for (int i = 0; i < 4; ++i) {
            fillers.emplace_back(new CSocketClient());
            try {
                ConnectTo(*fillers.back(), port, 300);
            } catch (const slib::exception&) {
                // Once the queue is full the attempts time out, which is the point.
            }
        }
    }
};

} // namespace

TEST(SocketTest, ConnectToAPeerThatNeverAnswersTimesOut) {
    FullBacklog backlog(18410);
    CSocketClient client;
    const uint64_t start = Now();
    EXPECT_EQ("connect",
              MessageOf<slib::socket_exception>([&] { ConnectTo(client, 18410, 1500); }));
    const uint64_t elapsed = Now() - start;
    EXPECT_GE(elapsed, 1400u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_EQ(NoSocket, client.Handle());
}

TEST(SocketTest, ConnectOnAConnectedSocketClosesTheOldConnectionFirst) {
    CSocketServer server;
    server.SetHost(Loopback);
    server.SetPort(18411);
    server.Listen();
    CSocketClient client;
    ConnectTo(client, 18411, 2000);
    const int first = client.Number();
    ConnectTo(client, 18411, 2000);
    const std::string log = MemoryLogText();
    const size_t disconnected = log.find(Text(string::Format("[socket] #%d disconnected", first)));
    const size_t reconnected =
        log.find(Text(string::Format("[socket] #%d connect to 127.0.0.1:18411", client.Number())),
                 log.find(Text(string::Format("[socket] #%d connect to", first))) + 1);
    ASSERT_NE(std::string::npos, disconnected);
    ASSERT_NE(std::string::npos, reconnected);
    EXPECT_LT(disconnected, reconnected);
    EXPECT_TRUE(client.IsOpen());
}

TEST(SocketTest, WaitReadableCutsTheWaitIntoOneSecondSlices) {
    Release release;
    LoopbackPeer peer(18412, [&](CSocketClient&) { release.Wait(); });
    CSocketClient client;
    ConnectTo(client, 18412, 2000);
    const struct {
        int ms;
        int ticks; // one after every whole second that did not end the wait
    } cases[] = {{999, 0}, {1000, 1}, {1500, 1}, {2000, 2}};
    slib::SetWaitHook(CountWaitHook);
    for (const auto& c : cases) {
        WaitHookCalls = 0;
        const uint64_t start = Now();
        EXPECT_FALSE(client.WaitReadable(c.ms));
        const uint64_t elapsed = Now() - start;
        EXPECT_EQ(c.ticks, WaitHookCalls) << c.ms;
        EXPECT_GE(elapsed + 20, static_cast<uint64_t>(c.ms)) << c.ms;
        EXPECT_LT(elapsed, static_cast<uint64_t>(c.ms) + 400) << c.ms;
    }
    slib::SetWaitHook(nullptr);
    release.Set();
}

TEST(SocketTest, WaitReadableReportsDataThatArrives) {
    LoopbackPeer peer(18413, [](CSocketClient& connection) {
        Sleep(300);
        connection.SendAll("x", 1);
        Sleep(500);
    });
    CSocketClient client;
    ConnectTo(client, 18413, 2000);
    const uint64_t start = Now();
    EXPECT_TRUE(client.WaitReadable(0));
    EXPECT_LT(Now() - start, 900u);
}

TEST(SocketTest, ListenOnAPortInUseFailsInBind) {
    CSocketServer first;
    first.SetHost(Loopback);
    first.SetPort(18414);
    first.Listen();
    CSocketServer second;
    second.SetHost(Loopback);
    second.SetPort(18414);
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { second.Listen(); });
    ASSERT_TRUE(error);
    EXPECT_EQ("Bind to 127.0.0.1:18414", Text(error->Message()));
    EXPECT_EQ(WSAEADDRINUSE, error->Code());
    EXPECT_EQ(NoSocket, second.Handle());
}

TEST(SocketTest, ListenOnAHostNameFailsInBind) {
    CSocketServer server;
    server.SetHost("localhost");
    server.SetPort(18415);
    const std::unique_ptr<slib::socket_exception> error =
        CatchOf<slib::socket_exception>([&] { server.Listen(); });
    ASSERT_TRUE(error);
    EXPECT_EQ("Bind to localhost:18415", Text(error->Message()));
    EXPECT_NE(0, error->Code());
    EXPECT_EQ(NoSocket, server.Handle());
}

TEST(SocketTest, SocketStreamCountsBothDirectionsAsItsPosition) {
    LoopbackPeer peer(18416, Echo);
    CSocketClient client;
    ConnectTo(client, 18416, 2000);
    CSocketStream stream(client);
    slib::Write(stream, "hello, world", 12);
    char echoed[12];
    slib::Read(stream, echoed, 12);
    EXPECT_EQ(0, memcmp(echoed, "hello, world", 12));
    EXPECT_EQ(24, stream.position());
    EXPECT_EQ(&client, &stream.Client());
}

// Each blocking operation a worker can be in when the program shuts down.
TEST(SocketTest, TerminateEndsABlockedWaitWithinASecond) {
    enum Operation { WaitForever, ReceiveEverything, SendToAPeerThatNeverReads, SlowConnect };
    const struct {
        Operation operation;
        uint16_t port;
        const char* name;
    } cases[] = {{WaitForever, 18417, "WaitReadable(0)"},
                 {ReceiveEverything, 18418, "ReceiveAll"},
                 {SendToAPeerThatNeverReads, 18419, "SendAll"},
                 {SlowConnect, 18420, "Connect"}};
    for (const auto& c : cases) {
        Release release;
        std::unique_ptr<LoopbackPeer> peer;
        std::unique_ptr<FullBacklog> backlog;
        if (c.operation == SlowConnect)
            backlog.reset(new FullBacklog(c.port));
        else
            peer.reset(new LoopbackPeer(c.port, [&](CSocketClient&) { release.Wait(); }));
        std::atomic<bool> blocked{false};
        LambdaThread worker([&]() -> int {
            CSocketClient client;
            if (c.operation != SlowConnect)
                ConnectTo(client, c.port, 2000);
            std::vector<char> buffer(64 * 1024 * 1024);
            blocked.store(true);
            switch (c.operation) {
            case WaitForever:
                client.WaitReadable(0);
                break;
            case ReceiveEverything:
                client.ReceiveAll(buffer.data(), 16);
                break;
            case SendToAPeerThatNeverReads:
                client.SendAll(buffer.data(), static_cast<int>(buffer.size()));
                break;
            case SlowConnect:
                ConnectTo(client, c.port, 30000);
                break;
            }
            return 0;
        });
        worker.Start();
        while (!blocked.load())
            Sleep(10);
        Sleep(1500);
        ASSERT_TRUE(worker.IsRunning()) << c.name;
        const uint64_t start = Now();
        worker.Terminate();
        EXPECT_TRUE(worker.WaitFor(3000)) << c.name;
        EXPECT_LT(Now() - start, 1500u) << c.name;
        EXPECT_EQ("operation aborted", Text(worker.ErrorText())) << c.name;
        release.Set();
    }
}
