#pragma once

#include "foundation/String.h"
#include "streams/BlockedStream.h"

#include <cstdint>
#include <vector>

namespace slib {

// Length of the AES-128 key of the block cipher.
const int32_t CryptBlockKeyLength = 16;

// Enciphers with AES-128 in 16-byte blocks, each block on its own with the same key
// (electronic-codebook use), so that any block can be read or rewritten in place. The
// inner stream is not owned.
class CCryptBlockStream : public CBlockedStream {
public:
    static const int32_t BlockLength = 16;

    // key holds exactly CryptBlockKeyLength bytes; anything else is refused with
    // invalid_parameter.
    CCryptBlockStream(CStream& inner, const string& key);
    ~CCryptBlockStream() override;

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t position() override;
    int32_t size() override;
    void set_position(int32_t value) override;
    void set_size(int32_t value) override { inner->set_size(value); }
    int32_t seek(int32_t offset, int origin) override;

    void WriteBlock(const char* bytes) override;
    void ReadBlock(char* bytes) override;

protected:
    void WriteBlocks(const char* bytes, int32_t blocks) override;
    void ReadBlocks(char* bytes, int32_t blocks) override;

private:
    struct Cipher;

    void Encipher(const char* bytes, char* output, int32_t length);
    void Decipher(char* bytes, int32_t length);

    CStream* inner;
    Cipher* cipher;
    std::vector<char> output;
    // The position moved into the middle of a block that was not read yet.
    bool stale = false;
};

} // namespace slib
