#pragma once

#include "foundation/DateTime.h"
#include "foundation/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace slib {

class CStream;

// The file log: lines written to a text file, rotated by size, or to standard output.
class Logger {
public:
    static Logger& Instance();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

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

    string name;
    std::atomic<int> level{0};
    string output;
    int32_t maxSize = 1048576;
    uint32_t prefix = 0;
    // Serialises writers so that appends from several threads never land on the same offset
    // and a rotation never renames a file another thread has open.
    std::mutex writeLock;
};

void Log(const string& message);
void Write(const string& message);
int LogLevel();
void SaveMemoryLog(CStream& stream);

bool AttachParentConsole();

} // namespace slib
