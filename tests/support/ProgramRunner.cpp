/*
 * Builds and drives a private copy of the launcher for whole-program tests. BuildPath and
 * ProgramFolder give each test its own folder holding launcher.exe. RunningProgram starts that
 * copy, finds its windows by class, and waits for it to end or ends it; its destructor ends a
 * process still running and closes both of its handles. The message box helpers read the box's
 * text and post clicks to it. ClearedUserSettings takes a mutex named the same in every test
 * process, then clears the given values under HKCU\Software\Kestrelon and puts them back when it
 * is destroyed.
 */
#include "support/ProgramRunner.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// The build folder is prefixed with drive Z: and every slash turned into a backslash; if
// LAUNCHER_BINARY_DIR were "/b", then "e2e/x" would give "Z:\b\e2e\x".
std::string BuildPath(const std::string& relative) {
    std::string path = std::string("Z:") + LAUNCHER_BINARY_DIR + "/" + relative;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// Files and subfolders go first, depth first, because RemoveDirectoryA removes only an empty
// folder. For a missing folder FindFirstFileA fails, only RemoveDirectoryA runs, and its failure
// is ignored.
void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            // Without this skip, "." would recurse into the same folder and ".." into its parent.
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

ProgramFolder::ProgramFolder(const std::string& name) {
    // CreateDirectoryA makes no intermediate folders, so "e2e" is made first; its failure when it
    // already exists is ignored.
    CreateDirectoryA(BuildPath("e2e").c_str(), nullptr);
    path_ = BuildPath("e2e\\" + name);
    // Leftovers of an earlier run with the same name are removed, so the test starts from an empty
    // folder.
    RemoveTree(path_);
    if (!CreateDirectoryA(path_.c_str(), nullptr))
        throw std::runtime_error("cannot create " + path_);
    // FALSE lets the copy overwrite an existing launcher.exe.
    if (!CopyFileA(BuildPath("launcher.exe").c_str(), Exe().c_str(), FALSE))
        throw std::runtime_error("cannot copy launcher.exe to " + path_);
}

void ProgramFolder::WriteFile(const std::string& name, const std::string& content) const {
    // Binary mode writes the content byte for byte, with no newline translation; a file that
    // cannot be opened is silently left unwritten.
    std::ofstream out(File(name), std::ios::binary);
    out << content;
}

std::string ProgramFolder::ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened yields nothing here, so the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

bool ProgramFolder::Exists(const std::string& name) const {
    // This is also true for a folder of that name.
    return GetFileAttributesA(File(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

RunningProgram::RunningProgram(const std::string& exe, const std::string& arguments,
                               const std::string& outputFile) {
    std::string commandLine = "\"" + exe + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    // CreateProcessA may write into its command line, so it gets a modifiable copy with a
    // terminating zero.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // Only the output file is for the child: were it to inherit the test's own standard
        // handles too (the test runner's pipes), the runner would wait for the child as well.
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
        // The handle must be inheritable to reach the child; handles are inherited only when this
        // file was opened.
        SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
        output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = INVALID_HANDLE_VALUE;
    }
    // The working folder is the exe's own, so "Z:\b\e2e\t\launcher.exe" runs in "Z:\b\e2e\t",
    // beside its ini files and log.
    const std::string folder = exe.substr(0, exe.find_last_of('\\'));
    const BOOL started =
        CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                       0, nullptr, folder.c_str(), &startup, &info_);
    // This is the test's own copy of the handle; the child keeps the one it inherited. It is
    // closed whether or not the start succeeded.
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (!started)
        throw std::runtime_error("cannot start " + exe);
}

// A program still running is ended first, so no test leaves a process behind.
RunningProgram::~RunningProgram() {
    if (IsRunning())
        Terminate();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

namespace {

struct WindowSearch {
    DWORD processId;
    const char* className;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first window of the process with that class.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[256] = {0};
    GetClassNameA(window, className, sizeof(className));
    if (owner == search->processId && lstrcmpA(className, search->className) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindProcessWindow(DWORD processId, const char* className, HWND parent) {
    WindowSearch search = {processId, className, nullptr};
    // EnumWindows lists only top-level windows and never message-only ones, so those are walked
    // with FindWindowExA under HWND_MESSAGE instead.
    if (parent == HWND_MESSAGE) {
        HWND window = nullptr;
        while ((window = FindWindowExA(HWND_MESSAGE, window, className, nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId)
                return window;
        }
        return nullptr;
    }
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// Top-level windows are tried before message-only ones, every 50 ms. It returns null once the time
// is up or the process has ended; the unsigned subtraction stays right across a tick-count wrap.
HWND RunningProgram::WaitForWindow(const char* className, DWORD timeoutMs) const {
    const DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindProcessWindow(info_.dwProcessId, className, nullptr);
        if (!window)
            window = FindProcessWindow(info_.dwProcessId, className, HWND_MESSAGE);
        if (window || GetTickCount() - start > timeoutMs || !IsRunning())
            return window;
        Sleep(50);
    }
}

HWND RunningProgram::WaitUntilStarted(DWORD timeoutMs) const {
    return WaitForWindow("WND_{DED32D25-E7B0-41cc-8A06-702EEE1F24BD}", timeoutMs);
}

int RunningProgram::WaitForExit(DWORD timeoutMs) {
    // A time-out and a failed wait both give -999.
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return -999;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
}

bool RunningProgram::IsRunning() const {
    return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

void RunningProgram::Terminate() {
    // The exit code is 99. TerminateProcess does not wait for the process to end, so the wait of
    // up to 5 s lets IsRunning turn false afterwards.
    TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, 5000);
}

std::string MessageBoxText(HWND box, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    // Read as wide characters and handed back in the program's own code page (1251), so that a
    // test sees the text the user sees whatever the system's code page is.
    wchar_t text[4096] = {0};
    // The loop ends when text appears, the box is gone or the time is up, so the result may be
    // empty.
    while (GetDlgItemTextW(box, 0xFFFF, text, 4096) == 0 && IsWindow(box) &&
           GetTickCount() - start < timeoutMs)
        Sleep(50);
    // The buttons are ready once the text is: give the box a moment to finish showing.
    Sleep(100);
    // Twice the wide buffer's size, which is more than a single-byte code page can need for 4096
    // characters.
    char narrow[8192] = {0};
    WideCharToMultiByte(1251, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}

void ClickButton(HWND dialog, int id) {
    // The click is posted, not sent, so the test does not block while the dialog handles it and
    // closes. lParam carries the button's handle, as a WM_COMMAND from a control does.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void SetUserSetting(const char* name, const char* value) {
    HKEY key = nullptr;
    // RegCreateKeyExA also creates the key when it is missing.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrelon", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the registry key");
    if (value)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(lstrlenA(value) + 1));
    else
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

std::string UserSetting(const char* name) {
    char value[512] = {0};
    DWORD size = sizeof(value);
    // A missing value, a value of another type, or one longer than the 512-byte buffer all give
    // "(none)".
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Kestrelon", name, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return "(none)";
    return value;
}

ClearedUserSettings::ClearedUserSettings(std::initializer_list<const char*> names)
    : turn_(CreateMutexA(nullptr, FALSE, "LauncherTestsUserRegistry")) {
    // An owner that ended without releasing hands the turn on (WAIT_ABANDONED).
    if (turn_ != nullptr)
        WaitForSingleObject(turn_, 120000);
    for (const char* name : names) {
        // Each value is saved before it is deleted; "(none)" marks one that was absent, so the
        // destructor deletes it again.
        saved_.emplace_back(name, UserSetting(name));
        SetUserSetting(name, nullptr);
    }
}

ClearedUserSettings::~ClearedUserSettings() {
    for (const auto& setting : saved_)
        SetUserSetting(setting.first.c_str(),
                       setting.second == "(none)" ? nullptr : setting.second.c_str());
    // The turn is given up only after the values are restored, so the next holder finds them as
    // they were.
    if (turn_ != nullptr) {
        ReleaseMutex(turn_);
        CloseHandle(turn_);
    }
}

} // namespace testing_support
