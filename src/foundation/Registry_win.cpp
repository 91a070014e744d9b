/*
 * Wraps the registry calls behind RegistryKey. Open and CreateForWrite close any key already held
 * before trying the new one. Readers first ask QueryValue for a value's type and size, then fetch
 * it into a buffer of that size. Both writers go through SetValue, which turns a failed write into
 * an os_exception. A key that never opened is tolerated: reads return empty or 0, DeleteValue does
 * nothing, and writes raise.
 */
#include "foundation/Registry.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <windows.h>

namespace slib {

const char kUserSettingsKey[] = "Software\\Kestrelon";
const char kMakerSettingsKey[] = "Software\\Tolvik";

namespace {

// The value's type and size, or false when it does not exist.
bool QueryValue(HKEY key, const char* name, DWORD& type, DWORD& size) {
    // Zeroed first, so callers see type 0 and size 0 when the key is null or the query fails.
    type = 0;
    size = 0;
    return key != nullptr &&
           RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

void SetValue(HKEY key, const char* name, DWORD type, const void* bytes, DWORD size) {
    const LONG result =
        key == nullptr ? ERROR_INVALID_HANDLE
                       : RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(bytes), size);
    // RegSetValueExA returns its status instead of setting the thread's last error, so the status
    // is copied into the last error before ThrowOsError is called.
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        ThrowOsError(Tr("Write to registry"));
    }
}

} // namespace

HKEY CurrentUserRoot() {
    return HKEY_CURRENT_USER;
}

bool RegistryKey::Open(HKEY root, const char* path, uint32_t access) {
    // The held key is closed first, so a failed open leaves the object closed rather than still
    // holding the previous key.
    key_.Reset();
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, static_cast<REGSAM>(access), &key) != ERROR_SUCCESS)
        return false;
    key_.Reset(key);
    return true;
}

bool RegistryKey::OpenForRead(HKEY root, const char* path) {
    return Open(root, path, KEY_QUERY_VALUE);
}

bool RegistryKey::CreateForWrite(HKEY root, const char* path) {
    key_.Reset();
    HKEY key = nullptr;
    // KEY_QUERY_VALUE is added to KEY_WRITE so that a key opened for writing can also be read back
    // with ReadString, BinarySize or ReadBinary.
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    key_.Reset(key);
    return true;
}

string RegistryKey::ReadString(const char* name) const {
    DWORD type = 0;
    DWORD size = 0;
    // Only REG_SZ and REG_EXPAND_SZ count as strings; an expandable string comes back as stored,
    // without its variables expanded.
    if (!QueryValue(key_.Get(), name, type, size) || (type != REG_SZ && type != REG_EXPAND_SZ) ||
        size == 0)
        return string();
    string value;
    // On this fresh string, Reserve(size) allocates a capacity of 2 × size, so the size bytes read
    // below always fit, as does the terminator written by SetLength.
    value.Reserve(static_cast<int>(size));
    if (RegQueryValueExA(key_.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.Data()),
                         &size) != ERROR_SUCCESS)
        return string();
    // The stored size counts the terminator when the writer included one.
    int length = static_cast<int>(size);
    // Example: "abc" stored with its terminator has size 4; the trailing zero is stripped and the
    // length becomes 3. Every trailing zero byte is stripped, not just one.
    while (length > 0 && value.CStr()[length - 1] == 0)
        --length;
    value.SetLength(length);
    return value;
}

void RegistryKey::WriteString(const char* name, const string& text) {
    // Length + 1 stores the terminator as well, which ReadString strips again.
    SetValue(key_.Get(), name, REG_SZ, text.CStr(), static_cast<DWORD>(text.Length() + 1));
}

int RegistryKey::BinarySize(const char* name) const {
    DWORD type = 0;
    DWORD size = 0;
    if (!QueryValue(key_.Get(), name, type, size) || type != REG_BINARY)
        return 0;
    return static_cast<int>(size);
}

int RegistryKey::ReadBinary(const char* name, void* buffer, int size) const {
    DWORD type = 0;
    DWORD stored = 0;
    // A negative size is rejected before the cast, which would otherwise turn it into a huge
    // DWORD. A value larger than the buffer returns 0 rather than a partial read.
    if (!QueryValue(key_.Get(), name, type, stored) || type != REG_BINARY || size < 0 ||
        stored > static_cast<DWORD>(size))
        return 0;
    if (RegQueryValueExA(key_.Get(), name, nullptr, &type, static_cast<BYTE*>(buffer), &stored) !=
        ERROR_SUCCESS)
        return 0;
    return static_cast<int>(stored);
}

void RegistryKey::WriteBinary(const char* name, const void* bytes, int size) {
    SetValue(key_.Get(), name, REG_BINARY, bytes, static_cast<DWORD>(size));
}

void RegistryKey::DeleteValue(const char* name) {
    // The result is ignored, so deleting a missing value is not an error.
    if (key_.IsValid())
        RegDeleteValueA(key_.Get(), name);
}

} // namespace slib
