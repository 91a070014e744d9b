#pragma once

#include "foundation/DateTime.h"
#include "foundation/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace slib {

// The file log: lines written to a text file, rotated by size, or to standard output.
class Logger {
public:
    static Logger& Instance();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Takes the settings of section "log" from the configuration chain; the program's entry
    // calls it once the files beside the program are in the chain.
    void ReadConfiguration();
    void Configure(int level, const string& output, int32_t maxSize);

    int Level() const { return level.load(); }
    string Output();
    void Write(const string& message);

private:
    Logger();
    ~Logger();

    string BuildLine(const string& message) const;
    void AppendToFile(const string& line);
    static void WriteStandardOutput(const string& line);

    string name;
    std::atomic<int> level{0};
    string output;
    int32_t maxSize = 1048576;
    uint32_t prefix = 0;
    // Serialises writers so that appends from several threads never land on the same offset
    // and a rotation never renames a file another thread has open.
    std::mutex writeLock;
};

// Records the line in the memory log (and in the file at the most detailed level).
void Log(const string& message);
void Write(const string& message);
int LogLevel();
// Writes the line only when the log's level is above `level`: callers use the levels to say
// how much detail a line is.
void WriteAbove(int level, const string& message);

// The memory log's text in time order.
std::vector<char> MemoryLogSnapshot();

bool AttachParentConsole();

} // namespace slib
