/*
 * Turns the publisher key's text into its 32 raw Ed25519 bytes and checks detached signatures
 * against them with OpenSSL. The constructor drops PEM armour lines, base64-decodes the rest and
 * accepts either raw bytes or a DER SubjectPublicKeyInfo holding an Ed25519 key; any other text
 * leaves the key empty, so Verify answers false. Verify builds its own OpenSSL key and context on
 * each call, held by unique_ptr deleters that free them on every return.
 */
#include "updater/Signature.h"

#include "foundation/Base64.h"
#include "foundation/StringList.h"
#include "updater/UpdaterSettings.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

using slib::string;

const char kPublisherKeySection[] = "updater";
const char kPublisherKeyName[] = "publisher_key";

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Drops "-----BEGIN ...-----" and "-----END ...-----" lines; what remains is base64.
string WithoutArmour(const string& text) {
    slib::StringList lines;
    // Carriage returns become line breaks so CRLF and CR-only texts split into lines too.
    lines.SetText(text.Replace("\r", "\n"));
    string body;
    for (int i = 0; i < lines.Count; ++i) {
        const string line = lines.Get(i).Trim();
        if (!string::StartsWith("-----", line))
            body += line;
    }
    return body;
}

// The 32 raw key bytes from either the raw form or a DER SubjectPublicKeyInfo.
string RawKeyFrom(const string& decoded) {
    // Exactly 32 decoded bytes are taken as the raw key without parsing.
    if (decoded.Length() == CPublisherKey::RawKeySize)
        return decoded;
    const unsigned char* der = reinterpret_cast<const unsigned char*>(decoded.CStr());
    PkeyPtr key(d2i_PUBKEY(nullptr, &der, decoded.Length()));
    // A well-formed key of another algorithm, such as RSA, also gives an empty, invalid key.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return string();
    unsigned char raw[CPublisherKey::RawKeySize];
    size_t length = sizeof(raw);
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof(raw))
        return string();
    return string(reinterpret_cast<const char*>(raw), static_cast<int>(length));
}

} // namespace

CPublisherKey::CPublisherKey(const string& text) {
    const string body = WithoutArmour(text);
    if (!body.IsEmpty())
        raw = RawKeyFrom(slib::Base64Decode(body));
}

bool CPublisherKey::Verify(const void* data, int32_t size, const string& signature) const {
    // A signature of the wrong length or a negative size is refused before any OpenSSL call.
    if (!IsValid() || signature.Length() != SignatureSize || size < 0)
        return false;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(raw.CStr()),
                                            static_cast<size_t>(raw.Length())));
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    // Ed25519 takes no separate digest, hence the null digest and the one-shot EVP_DigestVerify.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    static const unsigned char nothing = 0;
    // Empty data still verifies: for size 0, a pointer to a static byte is passed instead of
    // `data`.
    const unsigned char* bytes = size > 0 ? static_cast<const unsigned char*>(data) : &nothing;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.CStr()),
                            static_cast<size_t>(signature.Length()), bytes,
                            static_cast<size_t>(size)) == 1;
}

CPublisherKey ConfiguredPublisherKey() {
    return CPublisherKey(TrustedSettingValue(kPublisherKeySection, kPublisherKeyName));
}
