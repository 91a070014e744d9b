#include "foundation/Base64.h"

namespace slib {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

string Base64Encode(const void* bytes, int count) {
    string result;
    if (count <= 0)
        return result;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    result.Reserve((count + 2) / 3 * 4);
    for (int i = 0; i < count; i += 3) {
        const int left = count - i;
        const uint32_t group =
            (in[i] << 16) | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
        result.Append(kAlphabet[(group >> 18) & 63]);
        result.Append(kAlphabet[(group >> 12) & 63]);
        result.Append(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        result.Append(left > 2 ? kAlphabet[group & 63] : '=');
    }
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
    if (digits == 2) {
        result.Append(static_cast<char>((group >> 4) & 0xFF));
    } else if (digits == 3) {
        result.Append(static_cast<char>((group >> 10) & 0xFF));
        result.Append(static_cast<char>((group >> 2) & 0xFF));
    }
    return result;
}

} // namespace slib
