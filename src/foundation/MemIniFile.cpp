#include "foundation/MemIniFile.h"

#include "foundation/Path.h"

namespace slib {

namespace {

string SectionHeader(const string& section) {
    return "[" + section + "]";
}

int FindSection(const StringList& lines, const string& section) {
    const string header = SectionHeader(section);
    for (int i = 0; i < lines.Count; ++i) {
        if (lines.Get(i).Equals(header, true))
            return i;
    }
    return -1;
}

} // namespace

bool IsIniSectionHeader(const string& line) {
    return line.Length() > 0 && line.CStr()[0] == '[' && line.CStr()[line.Length() - 1] == ']';
}

string IniLookup(const StringList& lines, const string& section, const string& key,
                 const string& defaultValue) {
    const int header = FindSection(lines, section);
    if (header < 0)
        return defaultValue;
    for (int i = header + 1; i < lines.Count; ++i) {
        const string& line = lines.Get(i);
        if (IsIniSectionHeader(line))
            break;
        const int separator = line.Find('=');
        if (separator < 0)
            continue;
        if (line.Mid(0, separator).Equals(key, true))
            return line.Mid(separator + 1).Trim();
    }
    return defaultValue;
}

CMemIniFile::CMemIniFile() {}

CMemIniFile::CMemIniFile(const string& path) {
    lines.SetText(ReadFileText(path));
    Normalise();
}

CMemIniFile::CMemIniFile(const StringList& textLines) : lines(textLines) {
    Normalise();
}

string CMemIniFile::GetValue(const string& section, const string& key, const string& defaultValue) {
    return IniLookup(lines, section, key, defaultValue);
}

// Adds the key at the end of its section (before any blank line that closes it), or appends
// the section. An earlier line with the same key is kept and, being found first, stays in force.
void CMemIniFile::SetValue(const string& section, const string& key, const string& value) {
    const string line = key + "=" + value;
    const int header = FindSection(lines, section);
    if (header < 0) {
        lines.Add(SectionHeader(section));
        lines.Add(line);
        return;
    }
    int end = header + 1;
    while (end < lines.Count && !lines.Get(end).IsEmpty() && !IsIniSectionHeader(lines.Get(end)))
        ++end;
    InsertLine(end, line);
}

// Drops empty lines and trims headers, so that "[name]  " still opens its section.
void CMemIniFile::Normalise() {
    for (int i = lines.Count - 1; i >= 0; --i) {
        const string& line = lines.Get(i);
        if (line.IsEmpty())
            lines.RemoveAt(i);
        else if (line.CStr()[0] == '[')
            lines.Set(i, line.Trim());
    }
}

void CMemIniFile::InsertLine(int index, const string& line) {
    if (index >= lines.Count) {
        lines.Add(line);
        return;
    }
    // A copy, since growing the list would free the item a reference points to.
    const string last = lines.Get(lines.Count - 1);
    lines.Add(last);
    for (int i = lines.Count - 2; i > index; --i)
        lines.Set(i, lines.Get(i - 1));
    lines.Set(index, line);
}

} // namespace slib
