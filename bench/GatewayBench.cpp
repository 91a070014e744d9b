// Request/answer round trips through a gateway against a direct connection to the same game
// server simulator, with 1 and with 50 concurrent clients: round trips per second and the
// median round-trip time. The simulator (tcp 18790, control 18791) is started and stopped
// with tests/gateway/SimulatorFixture.py; the gateway runs in this process on 18792, and a
// bare blocking relay on 18793 shows what relaying as such costs on the platform.
#include "Bench.h"
#include "support/HostCommand.h"

#include "foundation/Exception.h"
#include "gateway/Gateway.h"
#include "net/Socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint16_t SimulatorPort = 18790;
const uint16_t GatewayPort = 18792;
const uint16_t BareRelayPort = 18793;
const double MeasureSeconds = 1.5;
// Rounds of each kind, taken in turns; the best figures count, so that a stray pause of the
// (shared) machine does not decide them.
const int Rounds = 3;

// Starts or stops the benchmark's simulator with the gateway tests' fixture script.
void RunSimulatorFixture(const char* action) {
    std::string source = __FILE__;
    const std::string root = source.substr(0, source.find_last_of('/')) + "/..";
    testing_support::RunHostPython(
        root + "/tests/gateway/SimulatorFixture.py",
        std::string(action) + " " + root + " " + LAUNCHER_BINARY_DIR + " bench", 60000);
}

bool Listens(uint16_t port) {
    CSocketClient probe;
    probe.SetHost("127.0.0.1");
    probe.SetPort(port);
    try {
        probe.Connect(1000);
        probe.Disconnect();
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

bool WaitForListener(uint16_t port, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (Listens(port))
            return true;
        Sleep(100);
    }
    return false;
}

// One player: a connection that has opened its game session and then asks and waits, the
// way the casino client does.
class Player {
public:
    explicit Player(uint16_t port) {
        socket.SetHost("127.0.0.1");
        socket.SetPort(port);
        socket.Connect(5000);
        if (Ask("<client command=\"connect\" session=\"\"/>").find("status=\"ok\"") ==
            std::string::npos)
            throw slib::exception("no game session");
    }

    std::string Ask(const std::string& message) {
        socket.SendAll(message.c_str(), static_cast<int>(message.size()) + 1);
        answer.clear();
        char chunk[4096];
        while (answer.empty() || answer.back() != 0) {
            if (!socket.WaitReadable(30000))
                throw slib::exception("no answer");
            const int count = socket.Receive(chunk, sizeof chunk);
            if (count <= 0)
                throw slib::exception("connection closed");
            answer.append(chunk, count);
        }
        return answer;
    }

private:
    CSocketClient socket;
    std::string answer;
};

// The plainest relay possible, for reference: a thread per client with blocking sockets that
// reads one message, passes it on, reads the answer and passes it back; no events, no stop
// requests, no logs. It shows what relaying costs on this platform as such.
class BareRelay {
public:
    bool Start() {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = Loopback(BareRelayPort);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, SOMAXCONN) != 0)
            return false;
        acceptor = std::thread([this] { AcceptAll(); });
        return true;
    }

    ~BareRelay() {
        closesocket(listener);
        if (acceptor.joinable())
            acceptor.join();
        // The sockets are closed only here, after their threads, so no handle is reused early.
        std::lock_guard<std::mutex> guard(lock);
        for (SOCKET s : open)
            shutdown(s, SD_BOTH);
        for (std::thread& pair : pairs)
            pair.join();
        for (SOCKET s : open)
            closesocket(s);
    }

private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void AcceptAll() {
        for (;;) {
            SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in address = Loopback(SimulatorPort);
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            std::lock_guard<std::mutex> guard(lock);
            open.push_back(client);
            open.push_back(server);
            pairs.emplace_back([client, server] { Pass(client, server); });
        }
    }

    // One message up to its zero byte from one socket to the other; false when either closed.
    static bool Forward(SOCKET from, SOCKET to, std::vector<char>& buffer) {
        int length = 0;
        while (length == 0 || buffer[length - 1] != 0) {
            const int got =
                recv(from, buffer.data() + length, static_cast<int>(buffer.size()) - length, 0);
            if (got <= 0)
                return false;
            length += got;
        }
        return send(to, buffer.data(), length, 0) == length;
    }

    static void Pass(SOCKET client, SOCKET server) {
        std::vector<char> buffer(16384);
        while (Forward(client, server, buffer) && Forward(server, client, buffer)) {
        }
        shutdown(client, SD_BOTH);
        shutdown(server, SD_BOTH);
    }

    SOCKET listener = INVALID_SOCKET;
    std::thread acceptor;
    std::mutex lock;
    std::vector<SOCKET> open;
    std::vector<std::thread> pairs;
};

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
    bool ok = false;
};

// Every client opens its session first; then all ask in a loop for the same stretch of time.
Figures Measure(uint16_t port, int clients) {
    std::vector<std::unique_ptr<Player>> players;
    try {
        for (int i = 0; i < clients; ++i)
            players.emplace_back(new Player(port));
    } catch (const slib::exception& error) {
        printf("cannot open %d sessions on port %d: %s\n", clients, static_cast<int>(port),
               error.Message().CStr());
        return Figures();
    }
    std::atomic<bool> go(false);
    std::atomic<bool> stop(false);
    std::atomic<int> failures(0);
    std::vector<std::vector<double>> times(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            try {
                while (!stop) {
                    const auto start = std::chrono::steady_clock::now();
                    players[i]->Ask("<client command=\"bet\" amount=\"5\"/>");
                    times[i].push_back(std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
                }
            } catch (const slib::exception&) {
                ++failures;
            }
        });
    }
    const auto started = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<double> all;
    for (const std::vector<double>& one : times)
        all.insert(all.end(), one.begin(), one.end());
    Figures figures;
    if (all.empty() || failures > 0) {
        printf("port %d, %d clients: %d clients failed\n", static_cast<int>(port), clients,
               failures.load());
        return figures;
    }
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    figures.perSecond = all.size() / seconds;
    figures.medianMs = all[all.size() / 2];
    figures.ok = true;
    return figures;
}

void KeepBest(Figures& best, const Figures& round) {
    if (!round.ok)
        return;
    if (!best.ok || round.perSecond > best.perSecond)
        best.perSecond = round.perSecond;
    if (!best.ok || round.medianMs < best.medianMs)
        best.medianMs = round.medianMs;
    best.ok = true;
}

void Compare(Gateway& gateway, int clients) {
    Figures direct;
    Figures relayed;
    Figures bare;
    for (int round = 0; round < Rounds; ++round) {
        KeepBest(direct, Measure(SimulatorPort, clients));
        KeepBest(relayed, Measure(GatewayPort, clients));
        KeepBest(bare, Measure(BareRelayPort, clients));
    }
    if (!direct.ok || !relayed.ok || !bare.ok)
        return;
    const std::string count = std::to_string(clients) + " client" + (clients == 1 ? ")" : "s)");
    const std::string what = " (gateway vs direct, " + count;
    bench::Report("round trips per second" + what, relayed.perSecond, direct.perSecond, "1/s");
    bench::Report("median round trip" + what, relayed.medianMs, direct.medianMs, "ms");
    const std::string reference = " (bare relay vs direct, " + count;
    bench::Report("round trips per second" + reference, bare.perSecond, direct.perSecond, "1/s");
    bench::Report("median round trip" + reference, bare.medianMs, direct.medianMs, "ms");
    printf("gateway sessions now: %d\n", gateway.SessionCount());
    fflush(stdout);
}

void RunGatewayBench() {
    // A simulator left over from an interrupted run would be measured instead of a fresh one
    // (and stopped under the benchmark's feet by the start below).
    RunSimulatorFixture("stop");
    for (int i = 0; i < 100 && Listens(SimulatorPort); ++i)
        Sleep(100);
    // The simulator's fixture keeps its logs in this folder; it goes with the benchmark's end.
    bench::ScratchFolder("gateway");
    RunSimulatorFixture("start");
    if (!WaitForListener(SimulatorPort, 30)) {
        printf("no simulator on 127.0.0.1:%d: run tests/gateway/SimulatorFixture.py start "
               "SOURCE_DIR %s bench\n",
               static_cast<int>(SimulatorPort), LAUNCHER_BINARY_DIR);
        return;
    }
    GatewaySettings settings;
    settings.connectHost = "127.0.0.1";
    settings.connectPort = SimulatorPort;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = GatewayPort;
    Gateway gateway(settings);
    gateway.Start();
    BareRelay bareRelay;
    if (!bareRelay.Start()) {
        printf("the bare relay cannot listen on 127.0.0.1:%d\n", static_cast<int>(BareRelayPort));
    } else if (WaitForListener(GatewayPort, 10)) {
        Compare(gateway, 1);
        Compare(gateway, 50);
    } else {
        printf("the gateway did not listen on 127.0.0.1:%d\n", static_cast<int>(GatewayPort));
    }
    gateway.Terminate();
    gateway.WaitFor(20000);
    RunSimulatorFixture("stop");
}

bench::Registration gatewayBench("gateway", RunGatewayBench);

} // namespace
