// Request/answer round trips through a gateway against a direct connection to the same game
// server simulator, with 1 and with 50 concurrent clients: round trips per second and the
// median round-trip time. The simulator (tcp 18790, control 18791) is started and stopped
// with tests/gateway/SimulatorFixture.py; the gateway runs in this process on 18792, and a
// bare blocking relay on 18793 shows what relaying as such costs on the platform.
//
// Then what clients that do not play cost: 500 idle connections (threads, memory, address
// space and processor time) against a thread per connection that polls ten times a second
// (on 18793 too, once the bare relay is gone); links held for players who left and for
// invented session ids; and how long a returning player waits while the server has stopped
// answering the pings of other held links.
#include "Bench.h"
#include "support/HostCommand.h"

#include "foundation/Exception.h"
#include "gateway/GameServerProxy.h"
#include "gateway/Gateway.h"
#include "net/Socket.h"

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint16_t SimulatorPort = 18790;
const uint16_t SimulatorControl = 18791;
const uint16_t GatewayPort = 18792;
const uint16_t BareRelayPort = 18793;
const uint16_t PollingServerPort = 18793;
const int IdleConnections = 500;
const int IdleSeconds = 3;
const int LeavingPlayers = 100;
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
    explicit Player(uint16_t port,
                    const std::string& first = "<client command=\"connect\" session=\"\"/>") {
        socket.SetHost("127.0.0.1");
        socket.SetPort(port);
        socket.Connect(5000);
        if (Ask(first).find("status=\"") == std::string::npos)
            throw slib::exception("no answer to the first message");
    }

    // A new game session was opened (or resumed).
    bool Opened() const { return answer.find("status=\"ok\"") != std::string::npos; }
    const std::string& LastAnswer() const { return answer; }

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
        for (int i = 0; i < clients; ++i) {
            players.emplace_back(new Player(port));
            if (!players.back()->Opened())
                throw slib::exception("no game session");
        }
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

// ---- What idle connections cost ----

// Threads, address space in use and processor time of this process. (Wine reports no
// committed memory, and its working set is the address space.)
struct ProcessFigures {
    int threads = 0;
    double addressSpaceMiB = 0;
    double cpuSeconds = 0;
};

ProcessFigures SampleProcess() {
    ProcessFigures figures;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == GetCurrentProcessId())
                ++figures.threads;
        }
        CloseHandle(snapshot);
    }
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
        figures.addressSpaceMiB = (status.ullTotalVirtual - status.ullAvailVirtual) / 1048576.0;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto seconds = [](const FILETIME& time) {
            return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
        };
        figures.cpuSeconds = seconds(kernel) + seconds(user);
    }
    return figures;
}

// The processor time the system reports for one second of one thread's work: whether the
// idle figures are in the units they claim.
double SpinCalibration() {
    const double before = SampleProcess().cpuSeconds;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    volatile uint64_t spins = 0;
    while (std::chrono::steady_clock::now() < end)
        spins = spins + 1;
    return SampleProcess().cpuSeconds - before;
}

// What the connections added, and the processor time they took while idle for IdleSeconds.
struct IdleCost {
    ProcessFigures added;
    double cpuPercent = 0;
    bool ok = false;
};

IdleCost
MeasureIdle(const std::function<bool(std::vector<std::unique_ptr<CSocketClient>>&)>& open) {
    IdleCost cost;
    const ProcessFigures before = SampleProcess();
    std::vector<std::unique_ptr<CSocketClient>> clients;
    if (!open(clients))
        return cost;
    const ProcessFigures opened = SampleProcess();
    Sleep(IdleSeconds * 1000);
    const ProcessFigures later = SampleProcess();
    cost.added.threads = opened.threads - before.threads;
    cost.added.addressSpaceMiB = opened.addressSpaceMiB - before.addressSpaceMiB;
    cost.cpuPercent = 100.0 * (later.cpuSeconds - opened.cpuSeconds) / IdleSeconds;
    cost.ok = true;
    return cost;
}

std::unique_ptr<CSocketClient> ConnectTo(uint16_t port) {
    std::unique_ptr<CSocketClient> client(new CSocketClient());
    client->SetHost("127.0.0.1");
    client->SetPort(port);
    client->Connect(5000);
    return client;
}

// The way sessions used to wait for a first message: a thread per connection that looks at
// its socket ten times a second.
class PollingServer {
public:
    bool Start() {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(PollingServerPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, SOMAXCONN) != 0)
            return false;
        acceptor = std::thread([this] { AcceptAll(); });
        return true;
    }

    ~PollingServer() {
        stop = true;
        closesocket(listener);
        if (acceptor.joinable())
            acceptor.join();
        for (std::thread& thread : threads)
            thread.join();
    }

    int Accepted() const { return accepted.load(); }

private:
    void AcceptAll() {
        for (;;) {
            SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            threads.emplace_back([this, client] { Poll(client); });
            ++accepted;
        }
    }

    void Poll(SOCKET client) {
        std::vector<char> buffer(16384);
        while (!stop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client, &readable);
            timeval slice = {0, 100000};
            if (select(0, &readable, nullptr, nullptr, &slice) > 0 &&
                recv(client, buffer.data(), static_cast<int>(buffer.size()), 0) <= 0)
                break;
        }
        closesocket(client);
    }

    SOCKET listener = INVALID_SOCKET;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread acceptor;
    std::vector<std::thread> threads;
};

bool WaitFor(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(1);
    }
    return true;
}

// One connection at a time, each once the previous one is taken: the gateway listens with a
// backlog of one. Connections come from this process, so the gateway's check of the peer's
// process is part of what the admission time shows.
void CompareIdle() {
    GatewaySettings settings;
    settings.connectHost = "127.0.0.1";
    settings.connectPort = SimulatorPort;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = GatewayPort;
    // Long enough that no connection reaches the first-message limit while they are counted.
    settings.freezeLimitMs = 600000;
    Gateway gateway(settings);
    gateway.Start();
    if (!WaitForListener(GatewayPort, 10))
        return;
    double admitSeconds = 0;
    const IdleCost relay = MeasureIdle([&](std::vector<std::unique_ptr<CSocketClient>>& clients) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < IdleConnections; ++i) {
            clients.push_back(ConnectTo(GatewayPort));
            if (!WaitFor([&] { return gateway.WaitingCount() == i + 1; }, 10000)) {
                printf("the gateway took %d idle connections, not %d\n", gateway.WaitingCount(),
                       i + 1);
                return false;
            }
        }
        admitSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return true;
    });
    gateway.Terminate();
    gateway.WaitFor(20000);

    PollingServer polling;
    if (!polling.Start()) {
        printf("the polling server cannot listen on 127.0.0.1:%d\n",
               static_cast<int>(PollingServerPort));
        return;
    }
    const IdleCost threads = MeasureIdle([&](std::vector<std::unique_ptr<CSocketClient>>& clients) {
        for (int i = 0; i < IdleConnections; ++i)
            clients.push_back(ConnectTo(PollingServerPort));
        return WaitFor([&] { return polling.Accepted() == IdleConnections; }, 30000);
    });
    if (!relay.ok || !threads.ok)
        return;
    const std::string what =
        " (" + std::to_string(IdleConnections) + " idle, gateway vs thread each)";
    bench::Report("threads added" + what, relay.added.threads, threads.added.threads, "");
    bench::Report("address space taken" + what, relay.added.addressSpaceMiB,
                  threads.added.addressSpaceMiB, "MiB");
    // Wine's count for hundreds of threads can exceed what the machine has; it is printed as
    // the system reports it, next to a calibration of the unit.
    printf("processor while idle%s: %.2f %% of a core (thread each, as reported: %.2f %%)\n",
           what.c_str(), relay.cpuPercent, threads.cpuPercent);
    printf("processor time of one thread spinning for 1 s reads as %.2f s\n", SpinCalibration());
    printf("admitting %d connections of this process one after another: %.2f s (%.2f ms each)\n",
           IdleConnections, admitSeconds, 1000.0 * admitSeconds / IdleConnections);
    fflush(stdout);
}

// ---- Held links ----

std::string ControlCommand(const std::string& command) {
    CSocketClient control;
    control.SetHost("127.0.0.1");
    control.SetPort(SimulatorControl);
    control.Connect(3000);
    const std::string line = command + "\n";
    control.SendAll(line.data(), static_cast<int>(line.size()));
    std::string answer;
    char c = 0;
    while (answer.size() < 200) {
        control.ReceiveAll(&c, 1);
        if (c == '\n')
            break;
        answer += c;
    }
    return answer;
}

std::string SessionOf(const std::string& answer) {
    const std::string key = " session=\"";
    const size_t at = answer.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return answer.substr(start, answer.find('"', start) - start);
}

// A player who opens a game session (or names one) and leaves; the session id the server
// gave, empty when it refused.
std::string PlayAndLeave(const std::string& firstMessage) {
    Player player(GatewayPort, firstMessage);
    return SessionOf(player.LastAnswer());
}

std::unique_ptr<Gateway> StartBenchGateway(int pingIntervalMs) {
    GatewaySettings settings;
    settings.connectHost = "127.0.0.1";
    settings.connectPort = SimulatorPort;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = GatewayPort;
    std::unique_ptr<Gateway> gateway(new Gateway(settings));
    gateway->Manager().SetPingInterval(pingIntervalMs);
    gateway->Start();
    if (!WaitForListener(GatewayPort, 10))
        return nullptr;
    return gateway;
}

void StopBenchGateway(std::unique_ptr<Gateway>& gateway) {
    if (!gateway)
        return;
    gateway->Terminate();
    gateway->WaitFor(20000);
    gateway.reset();
}

// How many links a gateway keeps for players who left, and for clients that only named
// sessions of their own invention.
void MeasureHeldLinks() {
    std::unique_ptr<Gateway> gateway = StartBenchGateway(GameServerProxy::DefaultPingIntervalMs);
    if (!gateway)
        return;
    int played = 0;
    try {
        for (; played < LeavingPlayers; ++played)
            PlayAndLeave("<client command=\"connect\" session=\"\"/>");
        Sleep(500); // the last sessions hand their links over as they end
        const int held = gateway->Manager().HeldCount();
        for (int i = 0; i < LeavingPlayers; ++i, ++played)
            PlayAndLeave("<client command=\"connect\" session=\"invented-" + std::to_string(i) +
                         "\"/>");
        Sleep(500);
        const int heldAfterInvented = gateway->Manager().HeldCount();
        const std::string players = " (" + std::to_string(LeavingPlayers);
        bench::Report("links held" + players + " players left)", held, LeavingPlayers, "links");
        bench::Report("links held" + players + " invented session ids)", heldAfterInvented - held,
                      LeavingPlayers, "links");
    } catch (const slib::exception& error) {
        printf("held links, after %d players: %s\n", played, error.Message().CStr());
    }
    StopBenchGateway(gateway);
}

// A player returns to the oldest of four held sessions while the server has stopped answering
// pings: the three newer links are pinged first and each waits for its answer. Against the
// same return while the server answers.
double ResumeMs(bool silentPings) {
    ControlCommand("reset");
    std::unique_ptr<Gateway> gateway = StartBenchGateway(300);
    if (!gateway)
        return -1;
    double ms = -1;
    try {
        std::vector<std::string> sessions;
        for (int i = 0; i < 4; ++i) {
            sessions.push_back(PlayAndLeave("<client command=\"connect\" session=\"\"/>"));
            const std::string& id = sessions.back();
            WaitFor([&] { return gateway->Manager().IsHeld(id.c_str()); }, 5000);
        }
        if (silentPings)
            ControlCommand("set silent ping");
        Sleep(1000); // a sweep is under way, waiting for the newest link's answer
        const auto started = std::chrono::steady_clock::now();
        Player back(GatewayPort, "<client command=\"connect\" session=\"" + sessions[0] + "\"/>");
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                 .count();
        if (!back.Opened()) {
            printf("resume refused: %s\n", back.LastAnswer().c_str());
            ms = -1;
        }
    } catch (const slib::exception& error) {
        printf("resume: %s\n", error.Message().CStr());
    }
    ControlCommand("reset");
    StopBenchGateway(gateway);
    return ms;
}

void CompareResume() {
    const double normal = ResumeMs(false);
    const double silent = ResumeMs(true);
    if (normal >= 0 && silent >= 0)
        bench::Report("resume, 3 held links silent (vs answering)", silent, normal, "ms");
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
    {
        GatewaySettings settings;
        settings.connectHost = "127.0.0.1";
        settings.connectPort = SimulatorPort;
        settings.listenHost = "127.0.0.1";
        settings.listenPort = GatewayPort;
        Gateway gateway(settings);
        gateway.Start();
        BareRelay bareRelay;
        if (!bareRelay.Start()) {
            printf("the bare relay cannot listen on 127.0.0.1:%d\n",
                   static_cast<int>(BareRelayPort));
        } else if (WaitForListener(GatewayPort, 10)) {
            Compare(gateway, 1);
            Compare(gateway, 50);
        } else {
            printf("the gateway did not listen on 127.0.0.1:%d\n", static_cast<int>(GatewayPort));
        }
        gateway.Terminate();
        gateway.WaitFor(20000);
    }
    CompareIdle();
    MeasureHeldLinks();
    CompareResume();
    RunSimulatorFixture("stop");
}

bench::Registration gatewayBench("gateway", RunGatewayBench);

} // namespace
