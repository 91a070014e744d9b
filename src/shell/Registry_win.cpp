/*
 * Holds one registry key handle per object. Open closes any key it held before opening the new
 * one, and the destructor closes the last. ReadString queries the value twice, first for its type
 * and byte size and then for its bytes.
 */
#include "shell/Registry.h"

const char kUserSettingsKey[] = "Software\\Kestrelon";

RegistryKey::~RegistryKey() {
    if (key_)
        RegCloseKey(key_);
}

bool RegistryKey::Open(HKEY root, const char* path, REGSAM access) {
    if (key_) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
    return RegOpenKeyExA(root, path, 0, access, &key_) == ERROR_SUCCESS;
}

slib::string RegistryKey::ReadString(const char* name) const {
    if (!key_)
        return slib::string();
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return slib::string();
    slib::string value;
    value.Reserve(static_cast<int>(size));
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.Data()),
                         &size) != ERROR_SUCCESS)
        return slib::string();
    // The stored size counts the terminator when the writer included one.
    int length = static_cast<int>(size);
    // Example: "en" stored with its terminator gives size 3. The loop drops the trailing zero and
    // leaves length 2.
    while (length > 0 && value.CStr()[length - 1] == 0)
        --length;
    value.SetLength(length);
    return value;
}
