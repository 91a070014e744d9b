/*
 * Reads whole files, hashes bytes with the system's MD5 provider, and builds single-colour 24-bit
 * BMP images for the whole-program tests.
 */
#include "support/TestFiles.h"

#include <wincrypt.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The system's hash service: the tests need no library of their own for it.
std::string Md5Hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[16] = {};
    DWORD length = sizeof(digest);
    // The && chain stops at its first failed step; whichever handles were made are released below,
    // and any failure gives an empty string.
    const bool hashed =
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                      static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
    if (hash != 0)
        CryptDestroyHash(hash);
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    if (!hashed)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two digits, high nibble first: 0x3a gives "3a", so 16 bytes give 32
    // characters.
    for (DWORD i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string SolidBmp(int width, int height, COLORREF colour) {
    // Each row is padded to a multiple of 4 bytes; a width of 5 gives 15 bytes, rounded up to 16.
    const int rowSize = (width * 3 + 3) & ~3;
    // The 54 bytes are the 14-byte file header followed by the 40-byte info header; the zero fill
    // leaves compression at 0, uncompressed.
    std::string bytes(54 + static_cast<size_t>(rowSize) * height, '\0');
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height means rows run bottom-up; with one colour throughout, the row order makes
    // no difference.
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y) * rowSize + x * 3;
            // Pixels are stored blue, green, red.
            bytes[at] = static_cast<char>(GetBValue(colour));
            bytes[at + 1] = static_cast<char>(GetGValue(colour));
            bytes[at + 2] = static_cast<char>(GetRValue(colour));
        }
    }
    return bytes;
}

} // namespace testing_support
