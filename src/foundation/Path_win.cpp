/*
 * Carries out the file-system side of the path API with the Windows ANSI calls. Every failure is
 * raised through ThrowOsError with a translated message naming the file. ScopedHandle and the
 * local FileSearch wrapper close their handles when they go out of scope, including when an
 * exception is thrown. FindFiles calls itself once for each subfolder and collects names relative
 * to its base.
 */
#include "foundation/Path.h"

#include "foundation/Exception.h"
#include "foundation/ScopedWin.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"

#include <windows.h>

namespace slib {

namespace {

// A directory search, closed when it goes out of scope.
class FileSearch {
public:
    explicit FileSearch(const string& pattern) : handle(FindFirstFileA(pattern.CStr(), &entry)) {}

    bool Found() const { return handle.IsValid(); }
    const WIN32_FIND_DATAA& Entry() const { return entry; }
    // Returns false both when the search has run out of entries and when it fails.
    bool Next() { return FindNextFileA(handle.Get(), &entry) != FALSE; }

private:
    // Members are initialised in declaration order, so entry must come before handle: the handle's
    // initialiser has FindFirstFileA write the first result into entry.
    WIN32_FIND_DATAA entry = {};
    ScopedFindFile handle;
};

[[noreturn]] void ThrowOpenError(const string& path) {
    ThrowOsError(string::Format(Tr("Open file '%s'").CStr(), path.CStr()));
}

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
    // The trailing backslash is removed so that a directory given as "C:\d\" is searched for under
    // the name "C:\d".
    return FileSearch(WithoutTrailingBackslash(path)).Found();
}

void CopyTo(const string& source, const string& target, bool overwrite) {
    // The last argument to CopyFileA means fail if the target exists, so it is the inverse of
    // overwrite.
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
        // For "C:\a\b\f.txt" it removes "C:\a\b" and then "C:\a". Removing "C:" then fails and
        // ends the loop; Directory("C:") would be empty in any case.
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
    // For "C:\a\b\f.txt" the directory is "C:\a\b\", and the loop calls CreateDirectoryA on "C:\",
    // then "C:\a\", then "C:\a\b\".
    for (int separator = directory.Find('\\'); separator >= 0;
         separator = directory.Find('\\', separator + 1)) {
        CreateDirectoryA(directory.Mid(0, separator + 1).CStr(), nullptr);
    }
}

string ReadFileText(const string& path) {
    ScopedHandle file(CreateFileA(path.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        ThrowOpenError(path);
    LARGE_INTEGER size = {};
    // Files over 0x7FFFFFFF bytes are refused because the string's length is an int.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF)
        ThrowOsError(string::Format(Tr("Read file '%s'").CStr(), path.CStr()));
    string text;
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    if (length == 0)
        return text;
    text.Reserve(static_cast<int>(length));
    DWORD read = 0;
    if (!ReadFile(file.Get(), text.Data(), length, &read, nullptr))
        ThrowOsError(string::Format(Tr("Read file '%s'").CStr(), path.CStr()));
    // The length is set to the bytes actually read, which can be fewer than the size queried.
    text.SetLength(static_cast<int>(read));
    return text;
}

// Others may read and write the file meanwhile (a log is read while the program runs).
int64_t AppendToFile(const string& path, const char* bytes, int count) {
    ScopedHandle file(CreateFileA(path.CStr(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        ThrowOpenError(path);
    DWORD written = 0;
    // When count is zero the write is skipped, but the file is still created if needed and its
    // size is returned.
    if (count > 0 && !WriteFile(file.Get(), bytes, static_cast<DWORD>(count), &written, nullptr))
        ThrowOsError(string::Format(Tr("Write file '%s'").CStr(), path.CStr()));
    LARGE_INTEGER size = {};
    GetFileSizeEx(file.Get(), &size);
    return size.QuadPart;
}

// Names starting with '.' are never descended into: that skips "." and ".." as well as
// hidden folders such as ".svn".
void FindFiles(const string& base, const string& directory, const string& mask, StringList& list,
               bool recursive) {
    // Names are listed relative to base, as directory plus file name. That is why each recursive
    // call passes a directory ending in '\'.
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
    // Subfolders are found with a second search on "*", because the mask may not match folder
    // names.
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
