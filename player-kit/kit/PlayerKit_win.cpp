#include "PlayerKit.h"

#include "../common/ModuleInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The system loader only loads from files, so the module's bytes go to a file of this load's
// own: a fresh name in a folder of the kit's own under the user's temporary folder, written
// while nobody else may open it and held against writers until the loader has it. The file
// name carries the loading process's id, so that a later load can tell the files of runs
// that ended without unloading from those still in use.

namespace {

struct LoadedModule {
    HMODULE module = nullptr;
    std::wstring path;
    std::string className;
    PlayerModuleCloseFunction close = nullptr;
};

std::mutex modulesLock;
std::vector<LoadedModule> loadedModules;
unsigned long loadSerial = 0;

const wchar_t kFolderName[] = L"player-kit";
const wchar_t kFilePrefix[] = L"player-";
const wchar_t kFileExtension[] = L".dll";

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (IsValid())
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return handle_; }
    void Close() {
        if (IsValid())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

std::wstring KitFolder() {
    wchar_t temp[MAX_PATH + 1] = {0};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return std::wstring();
    std::wstring folder = std::wstring(temp, length);
    if (folder.back() != L'\\')
        folder += L'\\';
    folder += kFolderName;
    folder += L'\\';
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::wstring();
    return folder;
}

// The process id in a name "player-<pid>-<serial>.dll"; 0 when the name is not one of ours.
DWORD ProcessIdOfFile(const wchar_t* name) {
    const size_t prefixLength = wcslen(kFilePrefix);
    if (wcsncmp(name, kFilePrefix, prefixLength) != 0)
        return 0;
    const wchar_t* digits = name + prefixLength;
    wchar_t* end = nullptr;
    const unsigned long id = wcstoul(digits, &end, 10);
    if (end == digits || *end != L'-')
        return 0;
    return static_cast<DWORD>(id);
}

bool ProcessIsRunning(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool IsLoadedPath(const std::wstring& path) {
    for (const LoadedModule& loaded : loadedModules) {
        if (_wcsicmp(loaded.path.c_str(), path.c_str()) == 0)
            return true;
    }
    return false;
}

// Deletes the files of processes that no longer run, and this process's own files that it
// no longer uses. A file still loaded somewhere cannot be deleted and simply stays.
void RemoveLeftovers(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + kFilePrefix + L"*" + kFileExtension;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const DWORD owner = ProcessIdOfFile(found.cFileName);
        if (owner == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring path = folder + found.cFileName;
        const bool ours = owner == GetCurrentProcessId();
        if ((ours && !IsLoadedPath(path)) || (!ours && !ProcessIsRunning(owner)))
            DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool WriteAll(HANDLE file, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk)
            return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

// True when the file holds exactly the bytes.
bool HoldsBytes(HANDLE file, const unsigned char* bytes, size_t size) {
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file, &fileSize) || static_cast<uint64_t>(fileSize.QuadPart) != size)
        return false;
    std::vector<unsigned char> buffer(64 * 1024);
    size_t offset = 0;
    while (offset < size) {
        const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), size - offset));
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), wanted, &read, nullptr) || read != wanted)
            return false;
        if (memcmp(buffer.data(), bytes + offset, wanted) != 0)
            return false;
        offset += wanted;
    }
    return true;
}

// Writes the module to a new file of its own. The returned handle is open for reading and
// keeps every writer out until it is closed; on failure the file is gone and the handle is
// invalid.
HANDLE WriteModuleFile(const std::wstring& folder, const unsigned char* bytes, size_t size,
                       std::wstring* path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t name[96];
        swprintf(name, 96, L"%ls%lu-%lu-%08lx%ls", kFilePrefix, GetCurrentProcessId(), ++loadSerial,
                 static_cast<unsigned long>(GetTickCount()), kFileExtension);
        *path = folder + name;
        // No sharing while it is written: nobody else can open it meanwhile.
        file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    const bool written = WriteAll(file, bytes, size);
    CloseHandle(file);
    if (!written) {
        DeleteFileW(path->c_str());
        return INVALID_HANDLE_VALUE;
    }
    // Reopened for reading with readers only: this fails if someone opened the file for
    // writing after it was closed, and keeps writers out until the loader has mapped it.
    // What it holds now is checked against the bytes, so nothing swapped in gets loaded.
    HANDLE reader = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE || !HoldsBytes(reader, bytes, size)) {
        const DWORD error = GetLastError();
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
        DeleteFileW(path->c_str());
        SetLastError(error == ERROR_SUCCESS ? ERROR_FILE_CORRUPT : error);
        return INVALID_HANDLE_VALUE;
    }
    return reader;
}

void DiscardModule(HMODULE module, const std::wstring& path) {
    if (module != nullptr)
        FreeLibrary(module);
    DeleteFileW(path.c_str());
}

const LoadedModule* FindLoaded(HMODULE module) {
    for (const LoadedModule& loaded : loadedModules) {
        if (loaded.module == module)
            return &loaded;
    }
    return nullptr;
}

} // namespace

HMODULE PlayerLoadModule(const void* bytes, size_t size) {
    if (bytes == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(modulesLock);
    const std::wstring folder = KitFolder();
    if (folder.empty())
        return nullptr;
    RemoveLeftovers(folder);

    std::wstring path;
    FileHandle reader(
        WriteModuleFile(folder, static_cast<const unsigned char*>(bytes), size, &path));
    if (!reader.IsValid())
        return nullptr;
    HMODULE module = LoadLibraryW(path.c_str());
    const DWORD loadError = GetLastError();
    // The loader holds the file from here on; our reader would only keep it from being deleted.
    reader.Close();
    SetLastError(loadError);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        DeleteFileW(path.c_str());
        SetLastError(error);
        return nullptr;
    }
    auto open = reinterpret_cast<PlayerModuleOpenFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, kPlayerModuleOpenName)));
    auto close = reinterpret_cast<PlayerModuleCloseFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, kPlayerModuleCloseName)));
    const char* className = (open && close) ? open(kPlayerModuleInterfaceVersion) : nullptr;
    if (className == nullptr) {
        DiscardModule(module, path);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    loadedModules.push_back(LoadedModule{module, path, className, close});
    return module;
}

void PlayerUnloadModule(HMODULE module) {
    LoadedModule unloading;
    {
        std::lock_guard<std::mutex> hold(modulesLock);
        const LoadedModule* loaded = FindLoaded(module);
        if (loaded == nullptr)
            return;
        unloading = *loaded;
        loadedModules.erase(loadedModules.begin() + (loaded - loadedModules.data()));
    }
    // Closing destroys the module's windows, whose owners may run code of their own meanwhile;
    // the lock is not held for that.
    unloading.close();
    DiscardModule(unloading.module, unloading.path);
}

HWND PlayerCreateWindow(HMODULE module, DWORD exStyle, const char* title, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, void* param) {
    std::string className;
    {
        std::lock_guard<std::mutex> hold(modulesLock);
        const LoadedModule* loaded = FindLoaded(module);
        if (loaded == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        className = loaded->className;
    }
    return CreateWindowExA(exStyle, className.c_str(), title ? title : "", style, x, y, width,
                           height, parent, menu, module, param);
}
