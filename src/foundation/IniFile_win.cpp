#include "foundation/IniFile.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <windows.h>

namespace slib {

CIniFile::CIniFile(const string& path) : path(path) {}

// Values longer than the buffer are cut to what the system returns.
string CIniFile::GetValue(const string& section, const string& key, const string& defaultValue) {
    char buffer[1024];
    const DWORD length = GetPrivateProfileStringA(section.CStr(), key.CStr(), defaultValue.CStr(),
                                                  buffer, sizeof(buffer), path.CStr());
    return string(buffer, static_cast<int>(length));
}

void CIniFile::SetValue(const string& section, const string& key, const string& value) {
    Log(string::Format("CIniFile(%s)::SetValue(%s, %s, %s)", path.CStr(), section.CStr(),
                       key.CStr(), value.CStr()));
    // A write that did not happen must not pass for a saved setting.
    if (!WritePrivateProfileStringA(section.CStr(), key.CStr(), value.CStr(), path.CStr()))
        ThrowOsError(string::Format("WritePrivateProfileString(%s)", path.CStr()));
}

} // namespace slib
