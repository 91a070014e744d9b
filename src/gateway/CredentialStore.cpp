/*
 * Converts the login cache between its text and its stored bytes. A protected value is recognised
 * by its leading mark. The old form is read or written by passing the bytes through a
 * CCryptStream, keyed with the built-in key, over a memory stream.
 */
#include "gateway/CredentialStore.h"

#include "streams/CryptStream.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"

using slib::string;

const char kCredentialCacheValue[] = "auth_cache";
// An old value begins with these bytes only when its first eight characters equal the cipher's
// key combined with them, which is no host name.
const char kProtectedCacheMark[] = "\0KSDPAPI";

// The length test comes first, so compare never reads past a shorter value. A value that is
// exactly the mark counts as protected, with nothing after it.
bool IsProtectedCacheValue(const std::string& stored) {
    return stored.size() >= static_cast<size_t>(kProtectedCacheMarkLength) &&
           stored.compare(0, kProtectedCacheMarkLength, kProtectedCacheMark,
                          kProtectedCacheMarkLength) == 0;
}

string LegacyCacheText(const std::string& stored) {
    if (stored.empty())
        return string();
    slib::CMemoryStream memory;
    slib::Write(memory, stored.data(), static_cast<int32_t>(stored.size()));
    memory.set_position(0);
    slib::CCryptStream decipher(memory, slib::BuiltInCryptKey());
    string text;
    text.Reserve(static_cast<int>(stored.size()));
    // The cipher works byte by byte, so exactly as many bytes are read back as were stored, and
    // SetLength then fixes the text to that size.
    slib::Read(decipher, text.Data(), static_cast<int32_t>(stored.size()));
    text.SetLength(static_cast<int>(stored.size()));
    return text;
}

std::string LegacyCacheValue(const string& text) {
    slib::CMemoryStream memory;
    {
        // The cipher stream goes out of scope at the closing brace, before the memory stream's
        // size and bytes are taken.
        slib::CCryptStream encipher(memory, slib::BuiltInCryptKey());
        slib::Write(encipher, text.CStr(), text.Length());
    }
    std::string stored(static_cast<size_t>(memory.size()), '\0');
    memory.set_position(0);
    // Empty text leaves the memory empty, so &stored[0] is never taken on an empty string.
    if (!stored.empty())
        slib::Read(memory, &stored[0], static_cast<int32_t>(stored.size()));
    return stored;
}
