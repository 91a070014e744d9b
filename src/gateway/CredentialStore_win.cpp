/*
 * Keeps the login cache in the binary value kCredentialCacheValue under the current user's
 * settings key, protected with the system's data protection. Loading reads the raw value and looks
 * for the mark. An old-form value is deciphered, written again protected (or removed when that
 * fails) and its text returned. A marked value has its mark stripped and is unprotected, and a
 * value that fails to unprotect is removed. Saving writes the mark followed by the protected
 * bytes, or removes the value when the text is empty.
 */
#include "gateway/CredentialStore.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"

#include <windows.h>

#include <wincrypt.h>

#include <vector>

using slib::string;

namespace {

std::string ReadStoredValue() {
    slib::RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        return std::string();
    const int size = key.BinarySize(kCredentialCacheValue);
    if (size <= 0)
        return std::string();
    std::string stored(static_cast<size_t>(size), '\0');
    const int read = key.ReadBinary(kCredentialCacheValue, &stored[0], size);
    // The read may return fewer bytes than the reported size, or a negative count, which leaves
    // the value empty.
    stored.resize(static_cast<size_t>(read > 0 ? read : 0));
    return stored;
}

void RemoveStoredValue() {
    slib::RegistryKey key;
    // When the key cannot be opened for setting values, nothing is removed.
    if (key.Open(HKEY_CURRENT_USER, slib::kUserSettingsKey, KEY_SET_VALUE))
        key.DeleteValue(kCredentialCacheValue);
}

// False when the value could not be written; the reason goes to the log.
bool WriteProtected(const string& text) {
    std::string protectedBytes;
    if (!ProtectForCurrentUser(std::string(text.CStr(), static_cast<size_t>(text.Length())),
                               protectedBytes)) {
        slib::Log(string::Format("[auth] saved logins not protected (error %lu)",
                                 static_cast<unsigned long>(GetLastError())));
        return false;
    }
    // The length is given, so the leading NUL of the mark is kept in the stored bytes.
    std::string stored(kProtectedCacheMark, kProtectedCacheMarkLength);
    stored += protectedBytes;
    try {
        slib::RegistryKey key;
        if (!key.CreateForWrite(HKEY_CURRENT_USER, slib::kUserSettingsKey))
            return false;
        key.WriteBinary(kCredentialCacheValue, stored.data(), static_cast<int>(stored.size()));
        return true;
    } catch (const slib::exception&) {
        return false;
    }
}

} // namespace

bool ProtectForCurrentUser(const std::string& plain, std::string& protectedBytes) {
    DATA_BLOB input = {static_cast<DWORD>(plain.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB output = {};
    // With UI forbidden, the call fails instead of showing a prompt.
    if (!CryptProtectData(&input, L"Kestrelon logins", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output))
        return false;
    protectedBytes.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // The system allocates the output buffer; it is copied first and only then freed with
    // LocalFree.
    LocalFree(output.pbData);
    return true;
}

bool UnprotectForCurrentUser(const std::string& protectedBytes, std::string& plain) {
    DATA_BLOB input = {static_cast<DWORD>(protectedBytes.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(protectedBytes.data()))};
    DATA_BLOB output = {};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output))
        return false;
    plain.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // The plain bytes are zeroed in the system's buffer before it is freed; the protected bytes at
    // 152 need no zeroing.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return true;
}

string LoadCredentialCache() {
    const std::string stored = ReadStoredValue();
    if (stored.empty())
        return string();
    if (!IsProtectedCacheValue(stored)) {
        // The old form can be read by anyone who reads the registry: it is replaced now.
        const string text = LegacyCacheText(stored);
        // When the protected form cannot be written, the readable old value is removed. The text
        // is still returned for this run.
        if (!WriteProtected(text))
            RemoveStoredValue();
        slib::Log("[auth] saved logins moved to the protected form");
        return text;
    }
    std::string plain;
    // Only the bytes after the mark are handed to unprotection.
    if (!UnprotectForCurrentUser(stored.substr(kProtectedCacheMarkLength), plain)) {
        slib::Log(string::Format("[auth] saved logins cannot be read and are dropped (error %lu)",
                                 static_cast<unsigned long>(GetLastError())));
        RemoveStoredValue();
        return string();
    }
    return string(plain.data(), static_cast<int>(plain.size()));
}

void SaveCredentialCache(const string& text) {
    // Empty text removes the stored value, so a later load returns empty text.
    if (text.IsEmpty()) {
        RemoveStoredValue();
        return;
    }
    WriteProtected(text);
}
