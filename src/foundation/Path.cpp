/*
 * Splits and joins path strings at the last backslash without touching the file system. Combine,
 * Directory and FileName work out where a name ends and what comes before it, and the other
 * helpers build on them. Path::RenameTo hands the actual move to the file-system RenameTo.
 */
#include "foundation/Path.h"

namespace slib {

namespace {

const char Separator = '\\';

int LastIndexOf(const string& text, char c) {
    const char* chars = text.CStr();
    for (int i = text.Length() - 1; i >= 0; --i) {
        if (chars[i] == c)
            return i;
    }
    return -1;
}

bool EndsWithSeparator(const string& path) {
    return !path.IsEmpty() && path.CStr()[path.Length() - 1] == Separator;
}

} // namespace

string Combine(const string& directory, const string& name) {
    if (directory.IsEmpty())
        return name;
    if (EndsWithSeparator(directory))
        return directory + name;
    return directory + "\\" + name;
}

string IncludeTrailingBackslash(const string& path) {
    if (path.IsEmpty() || EndsWithSeparator(path))
        return path;
    return path + "\\";
}

string Directory(const string& path, bool keepSeparator) {
    int separator = LastIndexOf(path, Separator);
    if (separator < 0)
        return string();
    return path.Mid(0, keepSeparator ? separator + 1 : separator);
}

// With no separator LastIndexOf gives -1, so Mid starts at 0 and the whole text is the name:
// "a.txt" stays "a.txt", and "C:\d\a.txt" gives "a.txt".
string FileName(const string& path) {
    return path.Mid(LastIndexOf(path, Separator) + 1);
}

// A colon at the very start is no drive letter's colon.
string Drive(const string& path) {
    int colon = path.Find(':');
    if (colon < 1)
        return string();
    return path.Mid(0, colon + 1);
}

// Only a point within the last name starts an extension: "C:\x.y\file" has none.
string ChangeExtension(const string& path, const string& extension) {
    int nameStart = LastIndexOf(path, Separator) + 1;
    int point = LastIndexOf(path, '.');
    if (point < nameStart)
        return path + "." + extension;
    // Only the last point is replaced, so "C:\d\a.b.txt" with "log" has nameStart 5 and point 8
    // and gives "C:\d\a.b.log".
    return path.Mid(0, point + 1) + extension;
}

string SetFileName(const string& path, const string& name) {
    return Combine(Directory(path, true), name);
}

void Path::RenameTo(const string& newPath) {
    // The new name is taken only after this call returns; when the move throws, text keeps the old
    // name.
    slib::RenameTo(text, newPath);
    text = newPath;
}

} // namespace slib
