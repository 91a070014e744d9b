#include "foundation/Path.h"

#include "foundation/Exception.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"

#include <windows.h>

namespace slib {

namespace {

// A directory search, closed when it goes out of scope.
class FileSearch {
public:
    explicit FileSearch(const string& pattern) : handle(FindFirstFileA(pattern.CStr(), &entry)) {}
    ~FileSearch() {
        if (handle != INVALID_HANDLE_VALUE)
            FindClose(handle);
    }
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    bool Found() const { return handle != INVALID_HANDLE_VALUE; }
    const WIN32_FIND_DATAA& Entry() const { return entry; }
    bool Next() { return FindNextFileA(handle, &entry) != FALSE; }

private:
    WIN32_FIND_DATAA entry = {};
    HANDLE handle;
};

bool IsDirectory(const WIN32_FIND_DATAA& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

string WithoutTrailingBackslash(const string& path) {
    if (!path.IsEmpty() && path.CStr()[path.Length() - 1] == '\\')
        return path.Mid(0, path.Length() - 1);
    return path;
}

} // namespace

const Path& Path::Executable() {
    static const Path executable(string::ModuleFileName());
    return executable;
}

string ExecutablePath() {
    return Path::Executable().Text();
}

bool FileExists(const string& path) {
    return FileSearch(WithoutTrailingBackslash(path)).Found();
}

void CopyTo(const string& source, const string& target, bool overwrite) {
    if (!CopyFileA(source.CStr(), target.CStr(), overwrite ? FALSE : TRUE)) {
        ThrowOsError(
            string::Format(Tr("Copying file '%s' to '%s'.").CStr(), source.CStr(), target.CStr()));
    }
}

void RenameTo(const string& path, const string& newPath) {
    if (!MoveFileA(path.CStr(), newPath.CStr())) {
        ThrowOsError(
            string::Format(Tr("Rename file '%s' to '%s'.").CStr(), path.CStr(), newPath.CStr()));
    }
}

// Removing a non-empty directory fails, which is what stops the climb at the first directory
// that still holds something.
bool RemoveFile(const string& path, bool removeEmptyParents) {
    if (!DeleteFileA(path.CStr()))
        return false;
    if (removeEmptyParents) {
        for (string directory = Directory(path); !directory.IsEmpty();
             directory = Directory(directory)) {
            if (!RemoveDirectoryA(directory.CStr()))
                break;
        }
    }
    return true;
}

// Every prefix of the directory part that ends in '\' is created in turn; those that already
// exist (and a bare drive) fail harmlessly.
void CreateDirectories(const string& path) {
    string directory = Directory(path, true);
    for (int separator = directory.Find('\\'); separator >= 0;
         separator = directory.Find('\\', separator + 1)) {
        CreateDirectoryA(directory.Mid(0, separator + 1).CStr(), nullptr);
    }
}

// Names starting with '.' are never descended into: that skips "." and ".." as well as
// hidden folders such as ".svn".
void FindFiles(const string& base, const string& directory, const string& mask, StringList& list,
               bool recursive) {
    string root = IncludeTrailingBackslash(base) + directory;
    FileSearch files(root + mask);
    if (files.Found()) {
        do {
            if (!IsDirectory(files.Entry()))
                list.Add(directory + files.Entry().cFileName);
        } while (files.Next());
    }
    if (!recursive)
        return;
    FileSearch folders(root + "*");
    if (folders.Found()) {
        do {
            const WIN32_FIND_DATAA& entry = folders.Entry();
            if (IsDirectory(entry) && entry.cFileName[0] != '.')
                FindFiles(base, directory + entry.cFileName + "\\", mask, list, recursive);
        } while (folders.Next());
    }
}

} // namespace slib
