// The update engine against the reference update server (tests/updater/servers/
// engine_bench_server.py, started and stopped here, port 18650):
//  1. a 64 MiB content set of which 1 MiB changed: bytes the server sent (its request log)
//     against the bytes that changed;
//  2. checking an up-to-date 256 MiB file: CompareChunks against a bare MD5 loop over the
//     same file, in MiB/s.
#include "Bench.h"
#include "support/HostCommand.h"

#include "foundation/Exception.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "pack/PackFileAdapter.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "updater/MasterCgi.h"
#include "updater/UpdateEngine.h"

#include <openssl/evp.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int Port = 18650;
const double MiB = 1024.0 * 1024.0;
// One chunk is 1048576 bytes. This is both the read size and the span of each MD5 digest.
const int32_t Chunk = 1048576;

// Starts or stops the reference server the benchmark runs against.
bool RunServerScript(const char* action) {
    // The compiler names this file relative to the build tree when it lies below the sources.
    std::string source = __FILE__;
    // When __FILE__ is relative, it is taken as relative to the build directory.
    if (source.empty() || source[0] != '/')
        source = std::string(LAUNCHER_BINARY_DIR) + "/" + source;
    std::string root = source.substr(0, source.find_last_of('/'));
    // Two cuts go from ".../bench/UpdaterBench.cpp" to the folder above "bench", which is where
    // the server script path starts.
    root = root.substr(0, root.find_last_of('/'));
    return testing_support::RunHostPython(
        root + "/tests/updater/servers/engine_bench_server.py",
        std::string(action) + " " + root + " " + LAUNCHER_BINARY_DIR, 300000);
}

// A missing file gives an empty string, because the stream then reads nothing.
std::string HostFile(const std::string& relative) {
    std::ifstream in(
        testing_support::WinePath(std::string(LAUNCHER_BINARY_DIR) + "/updater_bench/" + relative),
        std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This makes one HEAD request, and any library exception counts as no answer.
bool ServerAnswers() {
    try {
        CHttpClient client(slib::string::Format("http://127.0.0.1:%d/master.cgi", Port));
        client.Head();
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

// Sum of the "length" of every answer the server logged after the first `skip` lines, and
// the part of it that was checkout data.
void LoggedBytes(size_t skip, int64_t& all, int64_t& checkout) {
    std::istringstream lines(HostFile("data/log/requests.log"));
    size_t index = 0;
    all = checkout = 0;
    // The index counts every line, including skipped ones, so skip is compared against absolute
    // line numbers.
    for (std::string line; std::getline(lines, line); ++index) {
        if (index < skip)
            continue;
        size_t at = line.rfind("\"length\": ");
        if (at == std::string::npos)
            continue;
        // Ten is the length of the text "\"length\": " (quote, six letters, quote, colon, space).
        // stoll reads the digits that follow it.
        int64_t length = std::stoll(line.substr(at + 10));
        all += length;
        if (line.find("\"command\": \"checkout\"") != std::string::npos)
            checkout += length;
    }
}

size_t LogLineCount() {
    std::istringstream lines(HostFile("data/log/requests.log"));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    return count;
}

void MeasureTransfer() {
    const std::string folder = bench::ScratchFolder("updater");
    const std::string packPath = folder + "\\pack.dat";
    DeleteFileA(packPath.c_str());
    CPackFile pack(packPath.c_str(), false);
    // The sixteen entries part00.bin to part15.bin are taken from the r1 set, which the local
    // revision below is declared as.
    for (int i = 0; i < 16; ++i) {
        char name[32];
        snprintf(name, sizeof name, "part%02d.bin", i);
        std::string content = HostFile(std::string("r1/pack/") + name);
        slib::CMemoryStream source;
        slib::Write(source, content.data(), static_cast<int32_t>(content.size()));
        source.set_position(0);
        pack.Write(name, &source);
    }
    pack.SaveFat();
    CPackFileAdapter adapter((folder + "\\launcher.exe").c_str(), &pack);
    UpdateEngineSettings settings;
    std::string key = HostFile("keys/publisher.b64");
    // Trailing line ends are stripped so the key text is only the base64 itself.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    settings.trust.publisherKey = CPublisherKey(key.c_str());
    settings.selfName = "launcher.exe";
    // The trailing backslash makes this a folder path.
    settings.workFolder = (folder + "\\work\\").c_str();
    CUpdateEngine engine(&adapter, settings);
    engine.SetLocalRevision(1);
    engine.AddServer(slib::string::Format("http://127.0.0.1:%d/master.cgi", Port), 2);
    // Log lines that exist before the run are skipped, so only answers to this engine run are
    // summed.
    const size_t skip = LogLineCount();
    const double seconds = bench::TimeSeconds([&] { engine.Run(); });
    int64_t all = 0, checkout = 0;
    LoggedBytes(skip, all, checkout);
    printf("updater: revision %u reached in %.2f s; server sent %lld bytes, %lld of them "
           "checkout data\n",
           engine.LocalRevision(), seconds, static_cast<long long>(all),
           static_cast<long long>(checkout));
    // Megabytes sent are reported against the 1.0 MiB that changed, so a value near 1 means little
    // more than the change was sent.
    bench::Report("updater 1 MiB changed of 64 MiB (sent/changed)", all / MiB, 1.0, "MiB");
}

// The baseline: 1 MiB reads with ReadFile and one MD5 per chunk; returns the digests.
std::vector<std::string> BareDigests(const std::string& path) {
    std::vector<std::string> digests;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return digests;
    // One 1 MiB buffer is reused for every chunk.
    std::vector<char> buffer(Chunk);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (;;) {
        DWORD got = 0;
        // The loop ends on a read error or at the end of the file. The last chunk may be shorter
        // than 1 MiB.
        if (!ReadFile(file, buffer.data(), Chunk, &got, nullptr) || got == 0)
            break;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Re-initialising for each chunk makes every digest cover that chunk alone.
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        EVP_DigestUpdate(context, buffer.data(), got);
        EVP_DigestFinal_ex(context, digest, &length);
        char text[33];
        // Sixteen MD5 bytes become 32 hex characters. Each snprintf call writes two characters and
        // a terminator, and the last terminator ends the 33-byte text.
        for (unsigned int i = 0; i < 16; ++i)
            snprintf(text + 2 * i, 3, "%02x", digest[i]);
        digests.push_back(text);
    }
    EVP_MD_CTX_free(context);
    CloseHandle(file);
    return digests;
}

void MeasureCompare() {
    const std::string folder = bench::ScratchFolder("updater");
    const std::string path = folder + "\\install.bin";
    // 256 × 1048576 = 268435456, which still fits in int32_t.
    const int32_t size = 256 * Chunk;
    {
        std::vector<char> block(Chunk);
        // The same generator and seed as the pack benchmark fill 256 chunks of 1 MiB.
        uint32_t state = 12345;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int c = 0; c < 256; ++c) {
            for (char& b : block) {
                state = state * 1664525u + 1013904223u;
                b = static_cast<char>(state >> 24);
            }
            out.write(block.data(), Chunk);
        }
    }
    slib::st_resource_info resource;
    resource.type = 2;
    strcpy(resource.name, "install.bin");
    resource.number = static_cast<uint32_t>(size);
    // The expected digests are taken from this very file, so CompareChunks should report no
    // difference.
    std::vector<std::string> digests = BareDigests(path); // warms the cache too
    for (const std::string& digest : digests)
        resource.parts.Add(digest.c_str());
    // The engine gets no adapter and is used here only for CompareChunks.
    CUpdateEngine engine(nullptr, UpdateEngineSettings());
    // Each side keeps the fastest of three rounds. The starting value of 1e9 s is replaced by the
    // first round.
    double bare = 1e9, compare = 1e9;
    bool differs = true;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bench::TimeSeconds([&] { digests = BareDigests(path); }));
        compare = std::min(compare, bench::TimeSeconds([&] {
                               slib::CFileStream file(slib::FileOpenRead, path.c_str(), 1);
                               differs = engine.CompareChunks(resource, file);
                           }));
    }
    printf("updater: CompareChunks over %d chunks found %s\n", resource.parts.Count,
           differs ? "a difference (wrong)" : "no difference");
    // Dividing 256 MiB by each best time gives MiB/s.
    bench::Report("updater CompareChunks 256 MiB (MiB/s vs MD5 loop)", size / MiB / compare,
                  size / MiB / bare, "MiB/s");
    DeleteFileA(path.c_str());
}

void RunUpdaterBench() {
    // A Unix program's process handle may signal before the program is done.
    // A server left from an earlier run would answer before the new one is published.
    RunServerScript("stop");
    // This waits up to 60 × 0.5 s = 30 s for a server left from an earlier run to stop answering.
    for (int i = 0; i < 60 && ServerAnswers(); ++i)
        Sleep(500);
    bool started = RunServerScript("start");
    // The newly started server gets up to 60 s to answer.
    for (int i = 0; started && i < 120 && !ServerAnswers(); ++i)
        Sleep(500);
    if (!started || !ServerAnswers()) {
        printf("no update server on 127.0.0.1:%d: run tests/updater/servers/"
               "engine_bench_server.py start SOURCE_DIR %s\n",
               Port, LAUNCHER_BINARY_DIR);
        return;
    }
    try {
        MeasureTransfer();
    } catch (const slib::exception& error) {
        printf("updater transfer failed: %s\n", error.Message().CStr());
    }
    // The server is stopped before the comparison, which reads only the local file.
    RunServerScript("stop");
    try {
        MeasureCompare();
    } catch (const slib::exception& error) {
        printf("updater compare failed: %s\n", error.Message().CStr());
    }
}

bench::Registration updaterBench("updater", RunUpdaterBench);

} // namespace
