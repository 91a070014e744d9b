// Downloads a 64 MiB body from a local lighttpd through CHttpClient (plain, chunked and
// deflated) and, in the same run, with a bare socket read loop; prints both with the ratio.
// The server is bench/http_bench_server.py; the benchmark starts and stops it.
#include "Bench.h"
#include "support/HostCommand.h"

#include "foundation/Exception.h"
#include "net/HttpClient.h"
#include "streams/Stream.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int Port = 18560;
const double MiB = 1024.0 * 1024.0;

// Starts or stops the benchmark's server script.
bool RunServerScript(const char* action) {
    std::string source = __FILE__;
    std::string script = source.substr(0, source.find_last_of('/')) + "/http_bench_server.py";
    return testing_support::RunHostPython(script, std::string(action) + " " + LAUNCHER_BINARY_DIR,
                                          120000);
}

bool ServerAnswers() {
    try {
        CHttpClient client(slib::string::Format("http://127.0.0.1:%d/big.z", Port));
        client.Head();
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

// A socket of the bare loop, closed on every way out.
class BareSocket {
public:
    BareSocket() : handle(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~BareSocket() {
        if (handle != INVALID_SOCKET)
            closesocket(handle);
    }
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    SOCKET Get() const { return handle; }

private:
    SOCKET handle;
};

// The baseline: one GET written by hand, then recv into a 64 KiB buffer until the server
// closes. Returns the bytes received (head included).
int64_t BareDownload(const char* path) {
    BareSocket s;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    std::string request =
        std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s.Get(), request.data(), static_cast<int>(request.size()), 0);
    std::vector<char> buffer(65536);
    int64_t total = 0;
    for (;;) {
        int got = recv(s.Get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

int64_t ClientDownload(const char* path, bool offerDeflate) {
    CHttpClient client(slib::string::Format("http://127.0.0.1:%d%s", Port, path));
    client.compressMode = offerDeflate ? HttpCompressAlways : HttpCompressNever;
    client.Get();
    std::vector<char> buffer(65536);
    int64_t total = 0;
    for (;;) {
        int32_t got = client.Body()->ReadBuffer(buffer.data(), 65536);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

void Measure(const char* what, const char* path, bool deflate) {
    int64_t bareBytes = 0;
    int64_t clientBytes = 0;
    // Best of five, so that a stray pause of the machine does not decide the figure.
    double bare = 1e9;
    double client = 1e9;
    for (int round = 0; round < 5; ++round) {
        bare = std::min(bare, bench::TimeSeconds([&] { bareBytes = BareDownload(path); }));
        client = std::min(client,
                          bench::TimeSeconds([&] { clientBytes = ClientDownload(path, deflate); }));
    }
    printf("%s: client delivered %lld bytes, bare loop received %lld bytes\n", what,
           static_cast<long long>(clientBytes), static_cast<long long>(bareBytes));
    bench::Report(std::string("http 64 MiB ") + what + " (body MiB/s vs bare loop)",
                  clientBytes / MiB / client, bareBytes / MiB / bare, "MiB/s");
}

void RunHttpBench() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    bool started = false;
    if (!ServerAnswers()) {
        started = RunServerScript("start");
        // A Unix program's process handle may signal before the program is done.
        for (int i = 0; started && i < 60 && !ServerAnswers(); ++i)
            Sleep(500);
        if (!started || !ServerAnswers()) {
            printf("no server on 127.0.0.1:%d: run bench/http_bench_server.py start %s\n", Port,
                   LAUNCHER_BINARY_DIR);
            return;
        }
    }
    try {
        Measure("plain", "/big.bin", false);
        Measure("chunked", "/chunked.py", false);
        Measure("deflate", "/big.z", true);
    } catch (const slib::exception& error) {
        printf("failed: %s\n", error.Message().CStr());
    }
    if (started)
        RunServerScript("stop");
}

bench::Registration httpBench("http", RunHttpBench);

} // namespace
