/*
 * Starts the host logging endpoint script as a daemon with a data folder unique to the port and
 * process, then polls its control port with "ping" for up to 15 s to decide readiness. Control
 * commands are one-line TCP exchanges through SendControlLine. The test's view of what was
 * received comes from reading requests.log and the report folders under the data folder directly;
 * the destructor sends "quit", waits briefly, then removes the folder and pid file.
 */
#include "support/LoggingEndpoint.h"

#include "support/HostCommand.h"
#include "support/ProgramRunner.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string EndpointScript() {
    return std::string(LAUNCHER_SOURCE_DIR) + "/logging-endpoint/logging_endpoint.py";
}

void StartWinsock() {
    // The static is set up once per process, and Winsock is never cleaned up here, so it stays
    // started for every later control connection.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of CRLF line ends; blank lines are dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = entry.cFileName;
        // Skips "." and ".."; sorting by name keeps the order stable between calls.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

LoggingEndpoint::LoggingEndpoint(int port, int controlPort, const std::string& options)
    : port_(port), controlPort_(controlPort) {
    // For example port 8080 in process 1234 uses "<build>/report-endpoints/8080-1234".
    unixData_ = std::string(LAUNCHER_BINARY_DIR) + "/report-endpoints/" + std::to_string(port) +
                "-" + std::to_string(GetCurrentProcessId());
    data_ = WinePath(unixData_);
    // Clears what an earlier run with the same port and process id left, so its reports are not
    // counted.
    RemoveTree(data_);
    // The script ends once the daemon has detached; its result is not used, and readiness is
    // decided by the ping loop below.
    RunHostPython(EndpointScript(),
                  "--port " + std::to_string(port) + " --control-port " +
                      std::to_string(controlPort) + " --data " + unixData_ +
                      " --daemon --pid-file " + unixData_ + ".pid " + options,
                  20000);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 15000) {
        // An empty answer, when nothing listens yet, does not start with "ok", so polling goes on
        // every 100 ms.
        if (Control("ping").compare(0, 2, "ok") == 0) {
            ready_ = true;
            break;
        }
        Sleep(100);
    }
}

LoggingEndpoint::~LoggingEndpoint() {
    Control("quit");
    // Gives the daemon time to stop before its folder is removed.
    Sleep(200);
    RemoveTree(data_);
    DeleteFileA((data_ + ".pid").c_str());
}

std::string LoggingEndpoint::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/logger.cgi";
}

std::string LoggingEndpoint::Control(const std::string& command) const {
    return SendControlLine(controlPort_, command);
}

std::string SendControlLine(int controlPort, const std::string& command) {
    StartWinsock();
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer == INVALID_SOCKET)
        return std::string();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(controlPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // The newline ends the command for the server.
        const std::string line = command + "\n";
        send(peer, line.data(), static_cast<int>(line.size()), 0);
        char buffer[512];
        for (;;) {
            const int received = recv(peer, buffer, sizeof(buffer), 0);
            if (received <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(received));
            // Reads until the first newline or until the peer closes; "ok\r\nmore" returns "ok".
            if (answer.find('\n') != std::string::npos)
                break;
        }
    }
    closesocket(peer);
    const size_t end = answer.find_first_of("\r\n");
    return end == std::string::npos ? answer : answer.substr(0, end);
}

std::vector<std::string> LoggingEndpoint::RequestLog() const {
    return SplitLines(ReadWholeFile(data_ + "\\requests.log"));
}

int LoggingEndpoint::CountRequests(const std::vector<std::string>& texts) const {
    int count = 0;
    for (const std::string& line : RequestLog()) {
        bool all = true;
        // With no texts every line counts.
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

std::vector<StoredReport> LoggingEndpoint::Reports() const {
    std::vector<StoredReport> reports;
    const std::string folder = data_ + "\\reports";
    // Each subfolder is one report; missing files read as empty strings.
    for (const std::string& id : SubFolders(folder)) {
        const std::string base = folder + "\\" + id + "\\";
        StoredReport report;
        report.id = id;
        report.header = ReadWholeFile(base + "header.txt");
        report.text = ReadWholeFile(base + "text.txt");
        report.log = ReadWholeFile(base + "log.txt");
        report.screenshot = ReadWholeFile(base + "screenshot.bmp");
        report.json = ReadWholeFile(base + "report.json");
        reports.push_back(report);
    }
    return reports;
}

bool LoggingEndpoint::WaitForReports(size_t count, unsigned long timeoutMs) const {
    const DWORD start = GetTickCount();
    for (;;) {
        // Reads every report's files on each poll, every 100 ms.
        if (Reports().size() >= count)
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(100);
    }
}

} // namespace testing_support
