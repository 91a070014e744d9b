#include "foundation/Log.h"

#include "foundation/Config.h"
#include "foundation/Path.h"
#include "streams/MemoryStream.h"
#include "streams/StdStream.h"

#include <cstdio>
#include <vector>

namespace slib {

namespace {

const int32_t MemoryLogCapacity = 1048576;
const int FileLevelOfLog = 15;
const uint32_t PrefixTime = 1;
const uint32_t PrefixName = 2;

// Set on the thread that is building the logger: whatever that work logs (an exception while
// the configuration is read, say) must not enter the logger's construction again.
thread_local bool constructingLogger = false;
// Each thread has its own guard, so that one thread's line never drops another's; a line
// logged while the same thread is writing one is dropped, since the writer is mid-line.
thread_local bool writing = false;
// Plain flags, constant-initialised: valid before any constructor runs and after every
// destructor, so that logging late in the shutdown finds them set and does nothing.
bool loggerDestroyed = false;
bool memoryLogDestroyed = false;

// The last MemoryLogCapacity bytes of general messages. Writing wraps to the start and
// overwrites the oldest text; the size then marks where the older text ends.
class MemoryLog {
public:
    MemoryLog() {
        // Reserve the whole buffer now, so that appends never reallocate.
        buffer.set_size(MemoryLogCapacity);
        buffer.set_size(0);
    }
    ~MemoryLog() { memoryLogDestroyed = true; }

    void Append(const string& text) {
        int32_t length = text.Length() < MemoryLogCapacity ? text.Length() : MemoryLogCapacity;
        std::lock_guard<std::mutex> guard(lock);
        if (buffer.position() + length > MemoryLogCapacity) {
            buffer.set_size(buffer.position());
            buffer.set_position(0);
        }
        buffer.WriteBuffer(text.CStr(), length);
    }

    // The text in time order: the older part after the write position, less the line the
    // wrap may have cut, then the newer part from the start.
    std::vector<char> Snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        const char* memory = buffer.Memory();
        int32_t position = buffer.position();
        int32_t size = buffer.size();
        std::vector<char> text;
        text.reserve(size);
        if (position < size) {
            const char* older = memory + position;
            const char* end = memory + size;
            while (older < end && *older++ != '\n') {
            }
            text.insert(text.end(), older, end);
        }
        text.insert(text.end(), memory, memory + position);
        return text;
    }

private:
    std::mutex lock;
    CMemoryStream buffer;
};

MemoryLog* TheMemoryLog() {
    if (memoryLogDestroyed)
        return nullptr;
    static MemoryLog log;
    return &log;
}

// The logger when it may be used from here: not while this thread builds it, nor after exit
// has destroyed it.
Logger* ReadyLogger() {
    if (constructingLogger || loggerDestroyed)
        return nullptr;
    return &Logger::Instance();
}

} // namespace

Logger& Logger::Instance() {
    static Logger logger;
    return logger;
}

Logger::Logger() {
    constructingLogger = true;
    try {
        ReadConfiguration();
    } catch (...) {
        // A logger without settings stays silent rather than stopping the program's start.
    }
    constructingLogger = false;
}

Logger::~Logger() {
    if (level > 3)
        Write("stop logging.");
    loggerDestroyed = true;
}

// The settings of section "log". An empty output means the file beside the executable;
// "stdout" means standard output, which the field holds as an empty path.
void Logger::ReadConfiguration() {
    int configuredLevel = GetConfigInt("log", "level", 0);
    string configuredOutput = GetConfigString("log", "output", "");
    if (configuredOutput == "stdout")
        configuredOutput = string();
    else if (configuredOutput.IsEmpty())
        configuredOutput = ChangeExtension(ExecutablePath(), "log");
    Configure(configuredLevel, configuredOutput, GetConfigInt("log", "max_size", 1048576));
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
            CStdStream standardOutput;
            slib::Write(standardOutput, line.CStr(), line.Length());
            std::fflush(stdout);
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

void SaveMemoryLog(CStream& stream) {
    MemoryLog* memoryLog = TheMemoryLog();
    if (!memoryLog)
        return;
    std::vector<char> text = memoryLog->Snapshot();
    if (!text.empty())
        slib::Write(stream, text.data(), static_cast<int32_t>(text.size()));
}

} // namespace slib
