#include "streams/CryptBlockStream.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace slib {

namespace {

// Blocks enciphered into the output buffer before it goes to the inner stream at once.
const int32_t RunLength = 65536;

EVP_CIPHER_CTX* NewSchedule(const string& key, bool encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        throw std::bad_alloc();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key.CStr());
    if (EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, bytes, nullptr, encrypt ? 1 : 0) !=
        1) {
        EVP_CIPHER_CTX_free(context);
        throw exception("AES cipher unavailable");
    }
    // Every block stands alone; nothing is padded or held back between calls.
    EVP_CIPHER_CTX_set_padding(context, 0);
    return context;
}

void Run(EVP_CIPHER_CTX* context, const char* input, char* output, int32_t length) {
    int produced = 0;
    if (EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(output), &produced,
                         reinterpret_cast<const unsigned char*>(input), length) != 1 ||
        produced != length)
        throw exception("AES cipher failed");
}

} // namespace

// The key schedules for both directions, built once from the key.
struct CCryptBlockStream::Cipher {
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;

    ~Cipher() {
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
    }
};

CCryptBlockStream::CCryptBlockStream(CStream& inner, const string& key)
    : CBlockedStream(BlockLength), inner(&inner), cipher(nullptr) {
    if (key.Length() != CryptBlockKeyLength)
        throw invalid_parameter("key");
    Cipher* schedules = new Cipher;
    try {
        schedules->encrypt = NewSchedule(key, true);
        schedules->decrypt = NewSchedule(key, false);
    } catch (...) {
        delete schedules;
        throw;
    }
    cipher = schedules;
}

CCryptBlockStream::~CCryptBlockStream() {
    delete cipher;
}

void CCryptBlockStream::Encipher(const char* bytes, char* target, int32_t length) {
    Run(cipher->encrypt, bytes, target, length);
}

void CCryptBlockStream::Decipher(char* bytes, int32_t length) {
    Run(cipher->decrypt, bytes, bytes, length);
}

void CCryptBlockStream::WriteBlock(const char* bytes) {
    output.resize(std::max<size_t>(output.size(), BlockLength));
    Encipher(bytes, output.data(), BlockLength);
    Write(*inner, output.data(), BlockLength);
}

void CCryptBlockStream::ReadBlock(char* bytes) {
    Read(*inner, bytes, BlockLength);
    Decipher(bytes, BlockLength);
}

void CCryptBlockStream::WriteBlocks(const char* bytes, int32_t blocks) {
    int32_t length = blocks * BlockLength;
    output.resize(std::max<size_t>(output.size(), std::min(length, RunLength)));
    while (length > 0) {
        int32_t run = std::min(length, RunLength);
        Encipher(bytes, output.data(), run);
        Write(*inner, output.data(), run);
        bytes += run;
        length -= run;
    }
}

void CCryptBlockStream::ReadBlocks(char* bytes, int32_t blocks) {
    Read(*inner, bytes, blocks * BlockLength);
    Decipher(bytes, blocks * BlockLength);
}

// A write into the middle of a block rewrites the whole block, so the bytes before `offset`
// must be the block's own: a block just read supplies them after the inner stream steps back
// over it; after a move of the position they are read first.
int32_t CCryptBlockStream::WriteBuffer(const void* bytes, int32_t count) {
    if (count > 0 && offset > 0) {
        if (loaded) {
            inner->set_position(inner->position() - BlockLength);
            loaded = false;
        } else if (stale) {
            int32_t start = inner->position();
            if (inner->size() >= start + BlockLength) {
                ReadBlock(block.data());
                inner->set_position(start);
            } else {
                std::fill(block.begin(), block.begin() + offset, '\0');
            }
        }
    }
    stale = false;
    return CBlockedStream::WriteBuffer(bytes, count);
}

// While a block read from below is partly used, the inner stream already stands after it.
int32_t CCryptBlockStream::position() {
    int32_t below = inner->position();
    return loaded ? below - BlockLength + offset : below + offset;
}

int32_t CCryptBlockStream::size() {
    int32_t below = inner->size();
    if (offset == 0)
        return below;
    return std::max(below, position());
}

void CCryptBlockStream::set_position(int32_t value) {
    if (value < 0)
        throw exception(Tr("set stream position fail"));
    offset = value % BlockLength;
    inner->set_position(value - offset);
    loaded = false;
    stale = offset > 0;
}

int32_t CCryptBlockStream::seek(int32_t distance, int origin) {
    switch (origin) {
    case FromBeginning:
        set_position(distance);
        break;
    case FromCurrent:
        set_position(position() + distance);
        break;
    case FromEnd:
        set_position(size() + distance);
        break;
    default:
        throw invalid_parameter("origin");
    }
    return position();
}

} // namespace slib
