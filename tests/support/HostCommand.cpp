#include "support/HostCommand.h"

#include <cstdio>
#include <vector>
#include <windows.h>

namespace testing_support {

std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

bool RunHostCommand(const std::string& unixProgram, const std::string& arguments,
                    unsigned long timeoutMs) {
    const std::string command = unixProgram + " " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(WinePath(unixProgram).c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        printf("cannot start %s (error %lu)\n", command.c_str(), GetLastError());
        return false;
    }
    WaitForSingleObject(process.hProcess, timeoutMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool RunHostPython(const std::string& script, const std::string& arguments,
                   unsigned long timeoutMs) {
    return RunHostCommand("/usr/bin/python3", script + " " + arguments, timeoutMs);
}

} // namespace testing_support
