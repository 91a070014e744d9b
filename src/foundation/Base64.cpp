/*
 * Converts bytes to and from standard Base64 text. Encoding holds three bytes in a 24-bit group
 * and cuts it into four six-bit digits, with '=' for missing bytes; Base64Encode sizes a string
 * for the worst case and lets Base64EncodeTo fill it. Decoding shifts six bits per digit into a
 * group and emits three bytes every four digits.
 */
#include "foundation/Base64.h"

#include "foundation/Exception.h"

#include <cstdint>

namespace slib {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; -1 marks a character outside it, which Base64Decode skips.
int DecodeDigit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Callers size the destination for the worst case; a wrong size or a missing buffer is a
// fault of the calling code, not of the data, so it is raised rather than returned.
int Base64EncodeTo(const void* source, int count, char* destination, int destinationSize) {
    if (destination == nullptr || destinationSize <= 0 || count < 0)
        throw exception("dst != NULL && dstlen > 0 && srclen >= 0");
    if (source == nullptr) {
        destination[0] = 0;
        return 0;
    }
    // Four characters per started group of three bytes, plus the terminator: for count 4, (6 / 3)
    // * 4 + 1 = 9.
    if (destinationSize < (count + 2) / 3 * 4 + 1)
        return -1;
    const unsigned char* in = static_cast<const unsigned char*>(source);
    char* out = destination;
    for (int i = 0; i < count; i += 3) {
        const int left = count - i;
        // Missing bytes count as zero; with left 1 the last two digits become '=', with left 2
        // only the last one.
        const uint32_t group =
            (in[i] << 16) | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    *out = 0;
    return static_cast<int>(out - destination);
}

string Base64Encode(const void* bytes, int count) {
    string result;
    if (count <= 0 || bytes == nullptr)
        return result;
    const int size = (count + 2) / 3 * 4 + 1;
    result.Reserve(size);
    // The string is made worst-case long before writing into Data(), then shortened to the count
    // Base64EncodeTo returns.
    result.SetLength(size);
    const int written = Base64EncodeTo(bytes, count, result.Data(), size);
    result.SetLength(written);
    return result;
}

string Base64Decode(const string& text) {
    string result;
    uint32_t group = 0;
    int digits = 0;
    const char* in = text.CStr();
    for (int i = 0; i < text.Length() && in[i] != '='; ++i) {
        const int value = DecodeDigit(in[i]);
        if (value < 0)
            continue;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++digits == 4) {
            result.Append(static_cast<char>((group >> 16) & 0xFF));
            result.Append(static_cast<char>((group >> 8) & 0xFF));
            result.Append(static_cast<char>(group & 0xFF));
            group = 0;
            digits = 0;
        }
    }
    // Leftover digits: two carry 12 bits, one byte plus four zero bits; three carry 18 bits, two
    // bytes plus two zero bits. A single leftover digit gives no byte.
    if (digits == 2) {
        result.Append(static_cast<char>((group >> 4) & 0xFF));
    } else if (digits == 3) {
        result.Append(static_cast<char>((group >> 10) & 0xFF));
        result.Append(static_cast<char>((group >> 2) & 0xFF));
    }
    return result;
}

} // namespace slib
