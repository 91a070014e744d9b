#pragma once

#include "foundation/String.h"

#include <cstdint>

namespace slib {

class StringList;

// One file or directory name. Names use Windows separators ('\').
class Path {
public:
    Path() = default;
    explicit Path(const string& text) : text(text) {}

    const string& Text() const { return text; }

    // Moves or renames the file and, on success, takes the new name; throws os_exception.
    void RenameTo(const string& newPath);

    // The running executable, read once.
    static const Path& Executable();

private:
    string text;
};

// Name-only operations: they never touch the file system.
string Combine(const string& directory, const string& name);
string IncludeTrailingBackslash(const string& path);
string Directory(const string& path, bool keepSeparator = false);
string FileName(const string& path);
string Drive(const string& path);
string ChangeExtension(const string& path, const string& extension);
string SetFileName(const string& path, const string& name);

string ExecutablePath();

bool FileExists(const string& path);
// The whole file as bytes; raises os_exception when it cannot be opened or read.
string ReadFileText(const string& path);
// Appends the bytes at the file's end (creating it) and returns the file's new size.
int64_t AppendToFile(const string& path, const char* bytes, int count);
void CopyTo(const string& source, const string& target, bool overwrite);
void RenameTo(const string& path, const string& newPath);
bool RemoveFile(const string& path, bool removeEmptyParents = false);
void CreateDirectories(const string& path);
void FindFiles(const string& base, const string& directory, const string& mask, StringList& list,
               bool recursive);

} // namespace slib
