#include "support/HostCommand.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <vector>
#include <windows.h>

namespace testing_support {

namespace {

// A marker of this process alone, so that tests may run side by side.
std::string NewMarker() {
    static std::atomic<unsigned> serial{0};
    return "/tmp/launcher-host-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++serial) + ".done";
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts a host program without waiting. Wine gives no process handle for it and may fill
// the thread handle with a stale value: closing that would close one of our own handles (the
// low bits of a handle do not count), so nothing of what comes back is closed.
bool StartHostProgram(const std::string& commandLine, const std::string& program) {
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(WinePath(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        printf("cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
        return false;
    }
    if (process.hProcess != nullptr) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return true;
}

} // namespace

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

bool RunHostCommand(const std::string& unixProgram, const std::string& arguments,
                    unsigned long timeoutMs, int* exitStatus) {
    const std::string marker = NewMarker();
    const std::string wrapper = std::string(LAUNCHER_SOURCE_DIR) + "/tests/support/host_command.sh";
    const std::string command = unixProgram + " " + arguments;
    if (!StartHostProgram("/bin/sh " + wrapper + " " + marker + " " + command, "/bin/sh"))
        return false;
    const std::string windowsMarker = WinePath(marker);
    const DWORD start = GetTickCount();
    while (!Exists(windowsMarker)) {
        if (GetTickCount() - start > timeoutMs) {
            printf("%s did not end within %lu ms\n", command.c_str(), timeoutMs);
            return false;
        }
        // Messages other programs send to this thread's windows (activation moving to a
        // clicked window, say) are answered meanwhile; posted ones stay queued in order.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG ignored;
        PeekMessageA(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    std::ifstream file(windowsMarker);
    int status = -1;
    file >> status;
    file.close();
    DeleteFileA(windowsMarker.c_str());
    if (exitStatus != nullptr)
        *exitStatus = status;
    else if (status != 0)
        printf("%s ended with %d\n", command.c_str(), status);
    return true;
}

bool RunHostPython(const std::string& script, const std::string& arguments, unsigned long timeoutMs,
                   int* exitStatus) {
    return RunHostCommand("/usr/bin/python3", script + " " + arguments, timeoutMs, exitStatus);
}

} // namespace testing_support
