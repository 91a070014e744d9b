/*
 * Tests DateTime formatting and the Logger. Covered are start lines per level, CR LF lines with a
 * timestamp and executable-name prefix, setting a file aside once it passes the maximum size,
 * losing only the line when the file cannot be opened, concurrent writers, settings from the "log"
 * config section, the 1 MiB in-memory log and AttachParentConsole. File tests run inside a
 * ScratchDirectory, whose destructor sets the logger back to level 0 with no output. Helpers read
 * a whole file, split text on a terminator and build the regex for a prefixed line.
 */
#include "foundation/Config.h"
#include "foundation/DateTime.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "streams/MemoryStream.h"

#include "support/ScratchFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testing_support::MemoryLogText;

using slib::string;

namespace {

// The in-memory log size the checks assume: 1048576 bytes.
const int MemoryLogCapacity = 1048576;
// Matches "yyyy.mm.dd hh:mm:ss.mmm", the same layout the empty DateTime format produces.
const char* const Timestamp = "\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}";

// A scratch folder for log files; the logger lets go of them before the folder is removed.
class ScratchDirectory {
public:
    ScratchDirectory() : folder("logtest"), path(folder.Path().c_str()) {}
    // The destructor body runs before the folder member is destroyed, so the logger lets go of its
    // file before the folder is removed.
    ~ScratchDirectory() { slib::Logger::Instance().Configure(0, "", 1048576); }

    // Plain file names in the folder, used to count the log files and find the one set aside.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.CStr()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    testing_support::ScratchFolder folder;
    string path;
};

std::string ReadAll(const string& path) {
    std::ifstream in(path.CStr(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops each terminator and keeps a last piece that has none; a trailing terminator yields no
// empty line. For example, "a\r\nb\r\n" gives {"a", "b"} and "a\r\nb" gives the same.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t found; (found = text.find(end, start)) != std::string::npos;
         start = found + end.size())
        lines.push_back(text.substr(start, found - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Timestamp, the executable's file name with its dots escaped, two spaces, ": " and the message.
// The message is inserted unescaped, so callers may pass a regex.
std::string PrefixedLine(const std::string& message) {
    std::string name = slib::FileName(slib::ExecutablePath()).CStr();
    return std::string(Timestamp) + " " + std::regex_replace(name, std::regex("\\."), "\\.") +
           "  : " + message;
}

// Builds local time fields and lets mktime decide daylight saving (tm_isdst -1). Format then shows
// these same wall-clock fields in any time zone.
int32_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<int32_t>(std::mktime(&local));
}

} // namespace

// An empty format gives the full stamp with milliseconds padded to three digits (89 becomes
// "089"). "d", "t" and "tm" are short names, and any other text is treated as an strftime format.
TEST(DateTimeTest, FormatsLocalTimeByShortNameOrStrftimeFormat) {
    slib::DateTime time(LocalSeconds(2021, 3, 4, 5, 6, 7), 89);
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"", "2021.03.04 05:06:07.089"},
        {"d", "04.03.2021"},
        {"t", "05:06:07"},
        {"tm", "05:06:07.089"},
        {"%Y%m%d%H%M%S", "20210304050607"},
        {"%H-%M", "05-06"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, time.Format(c.format).CStr()) << "format '" << c.format << "'";
}

// A 150-character format yields only its first 100 characters.
TEST(DateTimeTest, FormattedTextIsCutAt100Bytes) {
    std::string longFormat(150, 'x');
    string text = slib::DateTime(LocalSeconds(2021, 3, 4, 5, 6, 7), 0).Format(longFormat.c_str());
    EXPECT_EQ(std::string(100, 'x'), text.CStr());
}

// Now must fall between two reads of the C clock, and its milliseconds must stay below 1000.
TEST(DateTimeTest, NowReadsTheClock) {
    std::time_t before = std::time(nullptr);
    slib::DateTime now = slib::DateTime::Now();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_LT(now.milliseconds, 1000);
}

// Level 0 writes nothing; with no file, ReadAll gives empty text and so no lines. Levels 1 to 3
// write one bare start line, and level 4 adds a prefixed copy of it. LogLevel reports the
// configured level each time.
TEST(LogTest, StartLinesFollowTheLevel) {
    ScratchDirectory scratch;
    const struct {
        int level;
        std::vector<std::string> patterns;
    } cases[] = {
        {0, {}},
        {1, {"start logging \\.\\.\\."}},
        {3, {"start logging \\.\\.\\."}},
        {4, {"start logging \\.\\.\\.", PrefixedLine("start logging \\.\\.\\.")}},
    };
    for (const auto& c : cases) {
        string output = scratch.path + string::Format("level%d.log", c.level);
        slib::Logger::Instance().Configure(c.level, output, 1048576);
        std::vector<std::string> lines = SplitLines(ReadAll(output), "\r\n");
        ASSERT_EQ(c.patterns.size(), lines.size()) << "level " << c.level;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.patterns[i])))
                << "level " << c.level << ": " << lines[i];
        EXPECT_EQ(c.level, slib::LogLevel());
    }
}

// At level 1 the bare start line is followed by one prefixed line per Write, and the file ends
// with CR LF.
TEST(LogTest, WriteAppendsPrefixedLinesToTheFile) {
    ScratchDirectory scratch;
    string output = scratch.path + "app.log";
    slib::Logger::Instance().Configure(1, output, 1048576);
    slib::Write("first");
    slib::Write("second");
    std::string text = ReadAll(output);
    std::vector<std::string> lines = SplitLines(text, "\r\n");
    ASSERT_EQ(3u, lines.size()) << text;
    EXPECT_EQ("start logging ...", lines[0]);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(PrefixedLine("first")))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(PrefixedLine("second")))) << lines[2];
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
}

// Log reaches the file only at level 15 and above. The memory log gets every entry, as " : " plus
// the message plus LF, without the executable name.
TEST(LogTest, LogReachesTheFileFromLevel15AndMemoryAlways) {
    ScratchDirectory scratch;
    for (int level : {1, 14, 15, 20}) {
        string output = scratch.path + string::Format("level%d.log", level);
        slib::Logger::Instance().Configure(level, output, 1048576);
        std::string marker = "[test] general message at level " + std::to_string(level);
        slib::Log(marker.c_str());
        bool inFile = ReadAll(output).find(marker) != std::string::npos;
        EXPECT_EQ(level >= 15, inFile) << "level " << level;
        EXPECT_NE(std::string::npos, MemoryLogText().find(" : " + marker + "\n"))
            << "level " << level;
    }
}

// With a 100-byte limit, "one" stays in a single file. Line two is written to the old file, taking
// it past 100 bytes, and that file is then renamed with a 14-digit suffix. Line three starts a
// fresh app.log.
TEST(LogTest, FilePassingMaxSizeKeepsTheLineAndIsSetAside) {
    ScratchDirectory scratch;
    string output = scratch.path + "app.log";
    slib::Logger::Instance().Configure(1, output, 100);
    slib::Write("one");
    ASSERT_EQ(1u, scratch.Names().size());
    slib::Write("line two, which takes the file past one hundred bytes");
    slib::Write("line three");

    std::vector<std::string> names = scratch.Names();
    ASSERT_EQ(2u, names.size());
    // Directory order is not fixed, so the set-aside file is whichever name is not app.log.
    std::string rotated = names[0] == "app.log" ? names[1] : names[0];
    EXPECT_TRUE(std::regex_match(rotated, std::regex("app\\.log\\.\\d{14}"))) << rotated;
    std::string old = ReadAll(scratch.path + rotated.c_str());
    EXPECT_GT(old.size(), 100u);
    EXPECT_NE(std::string::npos, old.find("  : one\r\n"));
    EXPECT_NE(std::string::npos, old.find("line two"));
    std::vector<std::string> lines = SplitLines(ReadAll(output), "\r\n");
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(PrefixedLine("line three")))) << lines[0];
}

// The failed open raises an exception, whose own logging calls Write again on this thread: the
// guard must drop that line, and must be clear again for the next one.
TEST(LogTest, AnUnwritableFileLosesTheLineOnly) {
    ScratchDirectory scratch;
    // The "missing" folder does not exist, so opening the log file fails on every write.
    slib::Logger::Instance().Configure(1, scratch.path + "missing\\app.log", 1048576);
    EXPECT_NO_THROW(slib::Write("lost"));
    EXPECT_NO_THROW(slib::Log("lost too"));
    string output = scratch.path + "app.log";
    // Pointing the logger at a writable path must work at once, so the failed writes left no stuck
    // state.
    slib::Logger::Instance().Configure(1, output, 1048576);
    slib::Write("kept");
    EXPECT_NE(std::string::npos, ReadAll(output).find("kept"));
}

// Four threads write 100 lines each. The file must hold all 400 plus the start line, each line
// whole, and each writer's lines in the order it wrote them.
TEST(LogTest, WritersOnSeveralThreadsLoseNoLine) {
    ScratchDirectory scratch;
    string output = scratch.path + "app.log";
    slib::Logger::Instance().Configure(1, output, 64 * 1048576);
    const int threads = 4;
    const int linesEach = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < linesEach; ++i)
                slib::Write(string::Format("writer %d line %d", t, i));
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::vector<std::string> lines = SplitLines(ReadAll(output), "\r\n");
    ASSERT_EQ(1u + threads * linesEach, lines.size());
    std::regex wellFormed(PrefixedLine("writer (\\d) line (\\d+)"));
    std::map<int, int> next;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, wellFormed)) << lines[i];
        int writer = std::stoi(match[1]);
        // next starts at 0 for each writer, so that writer's line numbers must run 0, 1, 2 and so
        // on with none missing.
        EXPECT_EQ(next[writer]++, std::stoi(match[2])) << lines[i];
    }
}

// Each call adds a source at the end of the chain, where it overrides the ones before it.
TEST(LogTest, ConfigurationOfSectionLog) {
    ScratchDirectory scratch;
    // Each call registers a new in-memory settings source for the "log" section and re-reads the
    // configuration. A null output leaves the key unset.
    auto useSettings = [](const char* level, const string& output, const char* maxSize) {
        auto* settings = new slib::CMemIniFile();
        settings->SetValue("log", "level", level);
        if (!output.IsNull())
            settings->SetValue("log", "output", output);
        settings->SetValue("log", "max_size", maxSize);
        slib::AddConfigSource(settings, false);
        slib::Logger::Instance().ReadConfiguration();
    };

    // With no output key, the log file is the executable's path with the extension "log".
    useSettings("0", string(), "1048576");
    EXPECT_STREQ(slib::ChangeExtension(slib::ExecutablePath(), "log").CStr(),
                 slib::Logger::Instance().Output().CStr());

    useSettings("0", "STDOUT", "1048576");
    EXPECT_STREQ("STDOUT", slib::Logger::Instance().Output().CStr());

    // With a 30-byte limit, one line passes the limit and that file is set aside at once, leaving
    // only the renamed file.
    useSettings("1", scratch.path + "configured.log", "30");
    EXPECT_EQ(1, slib::LogLevel());
    slib::Write("a line that takes the file past the limit");
    std::vector<std::string> names = scratch.Names();
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(std::regex_match(names[0], std::regex("configured\\.log\\.\\d{14}")));

    testing::internal::CaptureStdout();
    // In lowercase at level 4, the output reports as empty and the lines go to standard output:
    // the bare start line, its prefixed copy and the written line.
    useSettings("4", "stdout", "1048576");
    slib::Write("to standard output");
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_STREQ("", slib::Logger::Instance().Output().CStr());
    // The capture reads its file back in text mode, which turns CR LF into LF.
    std::vector<std::string> lines = SplitLines(text, "\n");
    ASSERT_EQ(3u, lines.size()) << text;
    EXPECT_EQ("start logging ...", lines[0]);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(PrefixedLine("start logging \\.\\.\\."))));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(PrefixedLine("to standard output"))));
}

TEST(LogTest, MemoryLogKeepsTheNewestMebibyteInTimeOrder) {
    const std::string padding(100, '.');
    int count = 0;
    // Logs until about 1.5 MiB has gone in, so the memory log must have wrapped. The 30 added per
    // entry exceeds the 27 bytes of timestamp (23), " : " (3) and LF (1).
    for (int total = 0; total < 3 * MemoryLogCapacity / 2; ++count) {
        std::string message = "[test] entry " + std::to_string(count) + " " + padding;
        slib::Log(message.c_str());
        total += static_cast<int>(message.size()) + 30;
    }

    std::string text = MemoryLogText();
    EXPECT_LE(text.size(), static_cast<size_t>(MemoryLogCapacity));
    // After wrapping, at most a few hundred bytes may be lost where an entry did not fit.
    EXPECT_GT(text.size(), static_cast<size_t>(MemoryLogCapacity - 400));
    ASSERT_EQ('\n', text.back());
    std::regex wellFormed(std::string(Timestamp) + " : \\[test\\] entry (\\d+) " + padding);
    std::vector<std::string> lines = SplitLines(text, "\n");
    int expected = -1;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, wellFormed)) << line;
        int number = std::stoi(match[1]);
        if (expected >= 0) {
            ASSERT_EQ(expected, number);
        }
        expected = number + 1;
    }
    // Entries run without gaps up to the last one logged, count - 1, so expected ends at count.
    EXPECT_EQ(count, expected);
    // A first entry above 0 shows the oldest entries were dropped, not the newest.
    EXPECT_GT(std::stoi(lines.front().substr(lines.front().find("entry ") + 6)), 0);
}

// Each worker writes lines of its own length and letter, so that two appends landing on the
// same place leave a line that no worker wrote.
TEST(LogTest, ConcurrentLoggingAcrossTheWrapKeepsLinesWhole) {
    const int threads = 4;
    const int linesEach = 8000;
    // Worker w writes 60 + 45w copies of letter 'a' + w: worker 0 writes 60 'a's and worker 3
    // writes 195 'd's.
    auto padding = [](int worker) { return std::string(60 + 45 * worker, 'a' + worker); };
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, padding, &ready] {
            std::string tail = padding(t);
            // Start together, so that the workers really log at the same time.
            ++ready;
            // Spins until all four threads are running, so their logging overlaps.
            while (ready.load() < threads) {
            }
            // 32000 lines of roughly 100 to 250 bytes far exceed 1 MiB, so the memory log wraps
            // while all threads write.
            for (int i = 0; i < linesEach; ++i)
                slib::Log(string::Format("[test] worker %d line %d %s", t, i, tail.c_str()));
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::string text = MemoryLogText();
    EXPECT_LE(text.size(), static_cast<size_t>(MemoryLogCapacity));
    ASSERT_EQ('\n', text.back());
    std::regex wellFormed(std::string(Timestamp) +
                          " : \\[test\\] worker (\\d) line (\\d+) ([a-z]+)");
    std::map<int, int> last;
    for (const std::string& line : SplitLines(text, "\n")) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, wellFormed)) << line;
        int worker = std::stoi(match[1]);
        int number = std::stoi(match[2]);
        // The tail must have exactly the worker's letter and length; a line torn by two appends
        // would fail this.
        ASSERT_EQ(padding(worker), match[3].str()) << line;
        if (last.count(worker)) {
            // Numbers only have to increase per worker, since older lines are lost to the wrap.
            EXPECT_LT(last[worker], number);
        }
        last[worker] = number;
    }
    EXPECT_FALSE(last.empty());
}

// Standard output is already a valid handle here. AttachParentConsole must report success and
// leave that handle as it was.
TEST(LogTest, AttachingKeepsARedirectedStandardOutput) {
    HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(static_cast<DWORD>(FILE_TYPE_UNKNOWN), GetFileType(before));
    EXPECT_TRUE(slib::AttachParentConsole());
    EXPECT_EQ(before, GetStdHandle(STD_OUTPUT_HANDLE));
}
