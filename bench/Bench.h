#pragma once

#include <functional>
#include <string>
#include <vector>

// A tiny benchmark registry: each benchmark file registers one or more named runs; the
// bench program runs them all (or those whose name contains its first argument) and
// prints each figure next to the baseline measured in the same run.
namespace bench {

using BenchFunction = std::function<void()>;

struct Registration {
    Registration(const char* name, BenchFunction function);
};

// Wall-clock seconds of one call of the function.
double TimeSeconds(const std::function<void()>& function);

// Best-of-rounds seconds of each side, the sides taking turns within every round, so that
// what ran just before (the file cache, the allocator) weighs on all of them alike.
std::vector<double> TimeInterleaved(const std::vector<std::function<void()>>& sides, int rounds);

// Prints one line: the measured thing, its figure, the baseline's figure and their ratio.
void Report(const std::string& what, double value, double baseline, const char* unit);

// A folder for the benchmark's files (under the build tree), removed when the benchmark ends.
std::string ScratchFolder(const std::string& name);

} // namespace bench
