/*
 * Implements the position-keyed XOR cipher. Each call copies a run that ends no later than the
 * key's end into `work` at keyIndex and combines it there with the same slice of the key. keyIndex
 * then advances by what the inner stream actually moved. Because XOR is its own inverse, reading
 * and writing share Combine.
 */
#include "streams/CryptStream.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

namespace slib {

string BuiltInCryptKey() {
    return string("q8Vt#Lw2Zr!m6Kp$Xe9Hs4Nd@Jc7Fb3G", CryptKeyLength);
}

CCryptStream::CCryptStream(CStream& inner, const string& key) : inner(&inner) {
    if (key.Length() != CryptKeyLength)
        throw invalid_parameter("key");
    std::memcpy(this->key, key.CStr(), CryptKeyLength);
}

// Combines the first count bytes of the work buffer from keyIndex on with the key bytes
// at the same places.
void CCryptStream::Combine(int32_t count) {
    for (int32_t i = keyIndex; i < keyIndex + count; ++i)
        work[i] ^= key[i];
}

int32_t CCryptStream::WriteBuffer(const void* bytes, int32_t count) {
    const char* source = static_cast<const char*>(bytes);
    int32_t total = 0;
    while (total < count) {
        // With keyIndex 30 and 10 bytes to write, the first chunk is 2 bytes, using key bytes 30
        // and 31; the next chunk starts again at key byte 0.
        int32_t chunk = std::min(count - total, CryptKeyLength - keyIndex);
        std::memcpy(work + keyIndex, source + total, chunk);
        Combine(chunk);
        int32_t written = inner->WriteBuffer(work + keyIndex, chunk);
        if (written <= 0)
            break;
        total += written;
        // A short write advances the key only by what was taken, so the next call continues with
        // the matching key byte.
        keyIndex = (keyIndex + written) % CryptKeyLength;
        if (written < chunk)
            break;
    }
    return total;
}

int32_t CCryptStream::ReadBuffer(void* bytes, int32_t count) {
    char* target = static_cast<char*>(bytes);
    int32_t total = 0;
    while (total < count) {
        int32_t chunk = std::min(count - total, CryptKeyLength - keyIndex);
        int32_t received = inner->ReadBuffer(work + keyIndex, chunk);
        if (received <= 0)
            break;
        Combine(received);
        std::memcpy(target + total, work + keyIndex, received);
        total += received;
        keyIndex = (keyIndex + received) % CryptKeyLength;
        if (received < chunk)
            break;
    }
    return total;
}

int32_t CCryptStream::seek(int32_t offset, int origin) {
    int32_t result = inner->seek(offset, origin);
    // A negative result from the inner seek leaves keyIndex as it was.
    if (result >= 0)
        keyIndex = result % CryptKeyLength;
    return result;
}

} // namespace slib
