#pragma once

#include <string>
#include <vector>

namespace testing_support {

// One report as the logging endpoint stored it (logging-endpoint/README.md, "Data folder").
struct StoredReport {
    std::string id;
    std::string header;
    std::string text;
    std::string log;
    std::string screenshot; // the BMP as it came; empty without one
    std::string json;       // report.json
};

// A logging endpoint of its own for one test: started in the background on the given ports
// with a fresh data folder in the build tree, stopped and removed with the object. `options`
// go to its command line as they are ("--fail 500", ...).
class LoggingEndpoint {
public:
    LoggingEndpoint(int port, int controlPort, const std::string& options = std::string());
    ~LoggingEndpoint();
    LoggingEndpoint(const LoggingEndpoint&) = delete;
    LoggingEndpoint& operator=(const LoggingEndpoint&) = delete;

    // Whether it answered on its control port after the start.
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    // The upload address, in the form the program's settings take.
    std::string Url() const;

    // Sends one control command ("fail 500 1 post", "ok", ...) and returns the answer line.
    std::string Control(const std::string& command) const;
    // The request log's lines (one JSON object each).
    std::vector<std::string> RequestLog() const;
    // How many request log lines hold every one of the texts.
    int CountRequests(const std::vector<std::string>& texts) const;
    // The stored reports, oldest first.
    std::vector<StoredReport> Reports() const;
    // Waits until at least `count` reports are stored; false after `timeoutMs`.
    bool WaitForReports(size_t count, unsigned long timeoutMs) const;

    // The data folder as the test reads it.
    const std::string& DataFolder() const { return data_; }

private:
    int port_;
    int controlPort_;
    std::string unixData_;
    std::string data_;
    bool ready_ = false;
};

// Sends one line to a local server's control port (the logging endpoint's, the game server
// simulator's) and returns the first answer line; empty when nothing answers.
std::string SendControlLine(int controlPort, const std::string& command);

// The whole file, or empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

} // namespace testing_support
