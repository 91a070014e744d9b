#pragma once

#include "foundation/String.h"
#include "streams/Stream.h"

#include <cstdint>

namespace slib {

// Length of the key of the byte-wise cipher.
const int32_t CryptKeyLength = 32;

// The key every writer and reader of byte-wise enciphered data used before it became a
// setting; settings fall back to it so that existing data stays readable.
string BuiltInCryptKey();

// Combines every byte with a key byte chosen by its position: the byte at stream position p
// with key byte p mod 32, as long as the stream starts at position 0. The same routine
// enciphers and deciphers. The inner stream is not owned.
class CCryptStream : public CStream {
public:
    // key holds exactly CryptKeyLength bytes; anything else is refused with invalid_parameter.
    CCryptStream(CStream& inner, const string& key);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;
    int32_t position() override { return inner->position(); }
    int32_t size() override { return inner->size(); }
    void set_size(int32_t value) override { inner->set_size(value); }
    int32_t seek(int32_t offset, int origin) override;

private:
    void Combine(int32_t count);

    CStream* inner;
    int32_t keyIndex = 0;
    char key[CryptKeyLength];
    char work[CryptKeyLength];
};

} // namespace slib
