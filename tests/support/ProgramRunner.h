#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

namespace testing_support {

// Windows path of a file in the build tree (the tests run under Wine, where the Unix
// root is drive Z:).
std::string BuildPath(const std::string& relative);

// Deletes a folder with everything in it; a missing folder is no error.
void RemoveTree(const std::string& path);

// A fresh folder for one run of the program, holding a copy of launcher.exe, so that
// files beside the program (ini files, the log) belong to that test alone.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& name);

    const std::string& Path() const { return path_; }
    std::string Exe() const { return path_ + "\\launcher.exe"; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

    void WriteFile(const std::string& name, const std::string& content) const;
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string path_;
};

// One running copy of the program.
class RunningProgram {
public:
    // With an output file, the program's standard output and error go to that file.
    RunningProgram(const std::string& exe, const std::string& arguments,
                   const std::string& outputFile = std::string());
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    DWORD ProcessId() const { return info_.dwProcessId; }

    // The first top-level window of this process with the class (any title), or null.
    HWND WaitForWindow(const char* className, DWORD timeoutMs) const;
    // The program's hidden invoker window, present once start-up has passed its first steps.
    HWND WaitUntilStarted(DWORD timeoutMs = 20000) const;

    // Waits for the process to end and returns its exit code, or -999 on time-out.
    int WaitForExit(DWORD timeoutMs);
    bool IsRunning() const;
    void Terminate();

private:
    PROCESS_INFORMATION info_ = {};
};

// Text of a message box window (its static control), waiting until the box has filled it
// in: the box window exists a moment before its text does.
std::string MessageBoxText(HWND box, DWORD timeoutMs = 10000);
void ClickButton(HWND dialog, int id);

// Sets or deletes (value null) a string value under HKEY_CURRENT_USER\Software\Kestrelon.
void SetUserSetting(const char* name, const char* value);
// The string value there; "(none)" when there is none.
std::string UserSetting(const char* name);

// The user's settings of the names given, cleared for a test and put back as they were when
// it ends: the program stores what the user chose, and the next test starts from nothing. The
// key is shared by every test of the machine's prefix, so one test at a time holds it.
class ClearedUserSettings {
public:
    explicit ClearedUserSettings(std::initializer_list<const char*> names);
    ~ClearedUserSettings();
    ClearedUserSettings(const ClearedUserSettings&) = delete;
    ClearedUserSettings& operator=(const ClearedUserSettings&) = delete;

private:
    HANDLE turn_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace testing_support
