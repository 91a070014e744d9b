#pragma once

#include "foundation/String.h"

#include <windows.h>

// An open registry key, closed when the object goes away.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    bool Open(HKEY root, const char* path, REGSAM access);
    bool IsOpen() const { return key_ != nullptr; }

    // The string value, or the empty string when it is missing or not a string.
    slib::string ReadString(const char* name) const;

private:
    HKEY key_ = nullptr;
};

// The per-user key where the program keeps its state (language, home folder, sound).
extern const char kUserSettingsKey[];
