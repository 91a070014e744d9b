#pragma once

#include "foundation/Config.h"
#include "foundation/String.h"

namespace slib {

// An ini file on disk, read and written through the system's private-profile functions at
// every call; nothing is kept in memory, so changes by others are seen at once.
class CIniFile : public CConfigurationProvider {
public:
    explicit CIniFile(const string& path);

    string GetValue(const string& section, const string& key, const string& defaultValue) override;
    virtual void SetValue(const string& section, const string& key, const string& value);

    const string& FilePath() const { return path; }

private:
    string path;
};

} // namespace slib
