/*
 * Keeps a process-wide list of named benchmark functions, filled by Registration objects during
 * static initialization, and main runs those whose name contains the first argument, in
 * registration order. Folders handed out by ScratchFolder are recorded and deleted recursively
 * after each benchmark returns. Timing uses steady_clock, and TimeInterleaved keeps each side's
 * minimum over all rounds. Log lines go to a file and stderr to a sibling .err file, so stdout
 * carries only the figures.
 */
#include "Bench.h"

#include "foundation/Log.h"
#include "foundation/ScopedWin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace bench {

namespace {

struct Entry {
    const char* name;
    BenchFunction function;
};

// A function-local static, so registrations made by other files' static initializers find the list
// already constructed, whatever order those files initialize in.
std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
}

std::vector<std::string>& ScratchFolders() {
    static std::vector<std::string> folders;
    return folders;
}

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    // Files and subfolders are deleted first because RemoveDirectoryA removes only empty folders;
    // ScopedFindFile releases the search handle on every exit from this scope.
    const slib::ScopedFindFile search(FindFirstFileA((folder + "\\*").c_str(), &found));
    if (search.IsValid()) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search.Get(), &found));
    }
    RemoveDirectoryA(folder.c_str());
}

// Benchmarks write hundreds of megabytes; none of it stays after its run.
void RemoveScratchFolders() {
    for (const std::string& folder : ScratchFolders())
        RemoveTree(folder);
    ScratchFolders().clear();
}

} // namespace

Registration::Registration(const char* name, BenchFunction function) {
    Entries().push_back({name, std::move(function)});
}

double TimeSeconds(const std::function<void()>& function) {
    const auto start = std::chrono::steady_clock::now();
    function();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

std::vector<double> TimeInterleaved(const std::vector<std::function<void()>>& sides, int rounds) {
    // The 1e9 starting value means a side reports 1e9 seconds when rounds is zero or less.
    std::vector<double> best(sides.size(), 1e9);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i)
            best[i] = std::min(best[i], TimeSeconds(sides[i]));
    }
    return best;
}

// The ratio is printed as 0 when the baseline is 0, instead of dividing by zero.
void Report(const std::string& what, double value, double baseline, const char* unit) {
    // Four decimals, so that a difference of a few parts in ten thousand is not rounded away.
    printf("%-48s %12.2f %-8s baseline %12.2f  ratio %.4f\n", what.c_str(), value, unit, baseline,
           baseline != 0 ? value / baseline : 0.0);
    fflush(stdout);
}

std::string ScratchFolder(const std::string& name) {
    // For example, a build dir of "/b/out" and the name "gateway" give "Z:\b\out\bench-gateway"; a
    // failed CreateDirectoryA is ignored, and the path is recorded for removal anyway.
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/bench-" + name;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    CreateDirectoryA(path.c_str(), nullptr);
    ScratchFolders().push_back(path);
    return path;
}

} // namespace bench

int main(int argc, char** argv) {
    // The program's own log lines and the messages every exception prints (a server not up
    // yet, a retried connection) go to files, so that the output holds the figures alone.
    std::string logPath = std::string("Z:") + LAUNCHER_BINARY_DIR + "/launcher_bench.log";
    std::replace(logPath.begin(), logPath.end(), '/', '\\');
    slib::Logger::Instance().Configure(0, logPath.c_str(), 1048576);
    // Swaps the trailing "log" for "err", so launcher_bench.log pairs with launcher_bench.err.
    const std::string errorPath = logPath.substr(0, logPath.size() - 3) + "err";
    if (freopen(errorPath.c_str(), "w", stderr) == nullptr)
        fprintf(stdout, "cannot send error messages to %s\n", errorPath.c_str());
    // With no argument the filter is empty, and strstr finds an empty string in every name, so
    // every benchmark runs.
    const char* filter = argc > 1 ? argv[1] : "";
    for (const auto& entry : bench::Entries()) {
        if (strstr(entry.name, filter) == nullptr)
            continue;
        printf("== %s\n", entry.name);
        fflush(stdout);
        entry.function();
        bench::RemoveScratchFolders();
    }
    return 0;
}
