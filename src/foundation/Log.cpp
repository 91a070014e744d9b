#include "foundation/Log.h"

#include "foundation/Config.h"
#include "foundation/Path.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace slib {

namespace {

const int32_t MemoryLogCapacity = 1048576;
const int FileLevelOfLog = 15;
const uint32_t PrefixTime = 1;
const uint32_t PrefixName = 2;

// Each thread has its own guard, so that one thread's line never drops another's; a line
// logged while the same thread is writing one is dropped, since the writer is mid-line.
thread_local bool writing = false;
// Plain flags, constant-initialised: valid before any constructor runs and after every
// destructor, so that logging late in the shutdown finds them set and does nothing.
bool loggerDestroyed = false;
bool memoryLogDestroyed = false;

// The last MemoryLogCapacity bytes of general messages. Writing wraps to the start and
// overwrites the oldest text; `end` then marks where the older text ends.
class MemoryLog {
public:
    MemoryLog() {
        // Reserve the whole buffer now, so that appends never reallocate.
        buffer.reserve(MemoryLogCapacity);
    }
    ~MemoryLog() { memoryLogDestroyed = true; }

    void Append(const string& text) {
        const size_t length = static_cast<size_t>(
            text.Length() < MemoryLogCapacity ? text.Length() : MemoryLogCapacity);
        std::lock_guard<std::mutex> guard(lock);
        if (position + length > static_cast<size_t>(MemoryLogCapacity)) {
            buffer.resize(position);
            position = 0;
        }
        const char* bytes = text.CStr();
        const size_t overlap = std::min(length, buffer.size() - position);
        std::copy(bytes, bytes + overlap, buffer.begin() + static_cast<std::ptrdiff_t>(position));
        buffer.insert(buffer.end(), bytes + overlap, bytes + length);
        position += length;
    }

    // The text in time order: the older part after the write position, less the line the
    // wrap may have cut, then the newer part from the start.
    std::vector<char> Snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        const char* memory = buffer.data();
        std::vector<char> text;
        text.reserve(buffer.size());
        if (position < buffer.size()) {
            const char* older = memory + position;
            const char* end = memory + buffer.size();
            while (older < end && *older++ != '\n') {
            }
            text.insert(text.end(), older, end);
        }
        text.insert(text.end(), memory, memory + position);
        return text;
    }

private:
    std::mutex lock;
    std::vector<char> buffer;
    size_t position = 0;
};

MemoryLog* TheMemoryLog() {
    if (memoryLogDestroyed)
        return nullptr;
    static MemoryLog log;
    return &log;
}

// The logger, unless exit has destroyed it already.
Logger* ReadyLogger() {
    if (loggerDestroyed)
        return nullptr;
    return &Logger::Instance();
}

} // namespace

Logger& Logger::Instance() {
    static Logger logger;
    return logger;
}

// Until its owner configures it, the logger keeps only the memory log: it reads no settings of
// its own, so that nothing it is asked to log can lead back into its construction.
Logger::Logger() {}

Logger::~Logger() {
    if (level > 3)
        Write("stop logging.");
    loggerDestroyed = true;
}

// The settings of section "log". An empty output means the file beside the executable;
// "stdout" means standard output, which the field holds as an empty path. A logger whose
// settings cannot be read stays silent rather than stopping the program's start.
void Logger::ReadConfiguration() {
    try {
        int configuredLevel = GetConfigInt("log", "level", 0);
        string configuredOutput = GetConfigString("log", "output", "");
        if (configuredOutput == "stdout")
            configuredOutput = string();
        else if (configuredOutput.IsEmpty())
            configuredOutput = ChangeExtension(ExecutablePath(), "log");
        Configure(configuredLevel, configuredOutput, GetConfigInt("log", "max_size", 1048576));
    } catch (...) {
    }
}

// Starts logging as the program's start does: a bare first line, then the prefix is switched
// on and, for detailed levels, the same line again with it.
void Logger::Configure(int newLevel, const string& newOutput, int32_t newMaxSize) {
    {
        std::lock_guard<std::mutex> guard(writeLock);
        prefix = 0;
        output = newOutput;
        maxSize = newMaxSize;
        level = newLevel;
    }
    if (newLevel >= 1)
        Write("start logging ...");
    {
        std::lock_guard<std::mutex> guard(writeLock);
        name = FileName(ExecutablePath());
        prefix = PrefixTime | PrefixName;
    }
    if (newLevel > 3)
        Write("start logging ...");
}

string Logger::Output() {
    std::lock_guard<std::mutex> guard(writeLock);
    return output;
}

// A failure loses the line and nothing else: logging must never break its caller.
void Logger::Write(const string& message) {
    if (writing)
        return;
    writing = true;
    try {
        std::lock_guard<std::mutex> guard(writeLock);
        string line = BuildLine(message);
        if (output.IsEmpty()) {
            // The logger may start writing before the program's start-up has looked for a
            // console, so the first line to standard output looks for one itself.
            static const bool attached = AttachParentConsole();
            (void)attached;
            WriteStandardOutput(line);
        } else {
            AppendToFile(line);
        }
    } catch (...) {
    }
    writing = false;
}

string Logger::BuildLine(const string& message) const {
    string line;
    if (prefix != 0) {
        if (prefix & PrefixTime)
            line += DateTime::Now().Format() + " ";
        if (prefix & PrefixName)
            line += name + " ";
        line += " : ";
    }
    return line + message + "\r\n";
}

void Log(const string& message) {
    try {
        MemoryLog* memoryLog = TheMemoryLog();
        if (!memoryLog)
            return;
        if (LogLevel() >= FileLevelOfLog)
            Write(message);
        memoryLog->Append(
            string::Format("%s : %s\n", DateTime::Now().Format().CStr(), message.CStr()));
    } catch (...) {
    }
}

void Write(const string& message) {
    if (Logger* logger = ReadyLogger())
        logger->Write(message);
}

int LogLevel() {
    Logger* logger = ReadyLogger();
    return logger ? logger->Level() : 0;
}

void WriteAbove(int level, const string& message) {
    if (LogLevel() > level)
        Write(message);
}

std::vector<char> MemoryLogSnapshot() {
    MemoryLog* memoryLog = TheMemoryLog();
    return memoryLog ? memoryLog->Snapshot() : std::vector<char>();
}

} // namespace slib
