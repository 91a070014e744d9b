/*
 * Keeps an OpenSSL SHA-256 context behind a private State, freed by its deleter when the digest
 * goes. Bytes are added directly or read from a stream in StreamCopyBlock steps, and HexDigest
 * finishes the context.
 */
#include "updater/ContentDigest.h"

#include "foundation/Exception.h"
#include "streams/Stream.h"

#include <openssl/evp.h>

#include <vector>

struct CContentDigest::State {
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context;
};

CContentDigest::CContentDigest() : state(new State) {
    state->context.reset(EVP_MD_CTX_new());
    // A context that cannot be made or set to SHA-256 stops construction, so every later call has
    // a ready context.
    if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1)
        throw slib::exception("SHA-256 is not available");
}

CContentDigest::~CContentDigest() = default;

void CContentDigest::Add(const void* bytes, int32_t count) {
    if (count > 0)
        EVP_DigestUpdate(state->context.get(), bytes, static_cast<size_t>(count));
}

void CContentDigest::AddFrom(slib::CStream& stream, int64_t count) {
    std::vector<char> block(slib::StreamCopyBlock);
    while (count > 0) {
        const int32_t step =
            count < slib::StreamCopyBlock ? static_cast<int32_t>(count) : slib::StreamCopyBlock;
        slib::Read(stream, block.data(), step);
        Add(block.data(), step);
        count -= step;
    }
}

slib::string CContentDigest::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context.get(), digest, &length);
    // SHA-256 gives 32 bytes, hence the 64 digits.
    return slib::string::HexEncode(digest, static_cast<int>(length)).ToLower();
}
