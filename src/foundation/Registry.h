#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/String.h"

#include <cstdint>

namespace slib {

// An open registry key, closed when the object goes away. Values are read as the program
// stores them: strings as REG_SZ, binary blocks as REG_BINARY; a missing value reads as empty.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens root\path with the access rights (a REGSAM); false when it does not open.
    bool Open(HKEY root, const char* path, uint32_t access);
    // Opens the key for reading values only.
    bool OpenForRead(HKEY root, const char* path);
    // Opens the key for writing, creating it when it is missing.
    bool CreateForWrite(HKEY root, const char* path);
    bool IsOpen() const { return key_.IsValid(); }
    void Close() { key_.Reset(); }

    // The string value, or the empty string when it is missing or not a string.
    string ReadString(const char* name) const;
    // Raises os_exception ("Write to registry") when the value cannot be written.
    void WriteString(const char* name, const string& text);

    // The size of a binary value, 0 when it is missing or of another type.
    int BinarySize(const char* name) const;
    // Bytes read into the buffer, 0 when the value is missing, of another type or too large.
    int ReadBinary(const char* name, void* buffer, int size) const;
    void WriteBinary(const char* name, const void* bytes, int size);
    void DeleteValue(const char* name);

private:
    ScopedKey key_;
};

// The current user's root key, HKEY_CURRENT_USER.
HKEY CurrentUserRoot();

// The per-user key where the program keeps its state (language, sound, home folder).
extern const char kUserSettingsKey[];
// The maker's key, where installation records the home folder for the update window.
extern const char kMakerSettingsKey[];

} // namespace slib
