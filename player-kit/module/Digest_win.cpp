/*
 * Computes an MD5 digest through the Windows CryptoAPI and returns it as lower-case hex. Each
 * handle it acquires is released before returning, and any failed step yields an empty string.
 */
#include "Digest_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

namespace player {

std::string Md5Hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return std::string();
    std::string result;
    HCRYPTHASH hash = 0;
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        bool hashed = true;
        size_t offset = 0;
        while (hashed && offset < bytes.size()) {
            // CryptHashData takes a DWORD length, so the bytes go in pieces of at most 2^30. Empty
            // input skips the loop and still gets hashed.
            const DWORD chunk =
                static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 1u << 30));
            hashed = CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + offset),
                                   chunk, 0) != FALSE;
            offset += chunk;
        }
        BYTE digest[16];
        DWORD length = sizeof(digest);
        if (hashed && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 16) {
            static const char hex[] = "0123456789abcdef";
            // Each byte gives two digits, high nibble first: 0xA7 becomes "a7".
            for (BYTE byte : digest) {
                result += hex[byte >> 4];
                result += hex[byte & 15];
            }
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return result;
}

} // namespace player
