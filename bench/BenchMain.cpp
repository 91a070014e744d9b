#include "Bench.h"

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

std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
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

void Report(const std::string& what, double value, double baseline, const char* unit) {
    printf("%-48s %12.2f %-8s baseline %12.2f  ratio %.2f\n", what.c_str(), value, unit, baseline,
           baseline != 0 ? value / baseline : 0.0);
    fflush(stdout);
}

std::string ScratchFolder(const std::string& name) {
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/bench-" + name;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

} // namespace bench

int main(int argc, char** argv) {
    const char* filter = argc > 1 ? argv[1] : "";
    for (const auto& entry : bench::Entries()) {
        if (strstr(entry.name, filter) == nullptr)
            continue;
        printf("== %s\n", entry.name);
        fflush(stdout);
        entry.function();
    }
    return 0;
}
