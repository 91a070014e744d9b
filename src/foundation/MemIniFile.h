#pragma once

#include "foundation/Config.h"
#include "foundation/String.h"
#include "foundation/StringList.h"

namespace slib {

// Looks a key up in the lines of an ini text: the first header "[section]" (any letter case)
// opens the section, which runs to the next line that begins with '[' and ends with ']'. A
// line's name is its text before the first '=', untrimmed; the value is the trimmed rest.
string IniLookup(const StringList& lines, const string& section, const string& key,
                 const string& defaultValue);

// Whether the line begins with '[' and ends with ']'.
bool IsIniSectionHeader(const string& line);

// An ini text held in memory. Edits change the lines only; nothing is written back.
class CMemIniFile : public CConfigurationProvider {
public:
    CMemIniFile();
    // A missing or unreadable file raises os_exception.
    explicit CMemIniFile(const string& path);
    explicit CMemIniFile(const StringList& textLines);

    string GetValue(const string& section, const string& key, const string& defaultValue) override;

    void SetValue(const string& section, const string& key, const string& value);

    const StringList& Lines() const { return lines; }

private:
    void Normalise();
    void InsertLine(int index, const string& line);

    StringList lines;
};

} // namespace slib
