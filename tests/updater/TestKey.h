// An Ed25519 key pair made for one test, to sign programs and manifests as a publisher does.
#pragma once

#include "foundation/Base64.h"
#include "foundation/String.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

// Makes a fresh Ed25519 key pair with OpenSSL when constructed and frees it in the destructor.
// Copying is deleted because the object owns the EVP_PKEY.
class TestKey {
public:
    TestKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    // The raw 32-byte public key in Base64, the form the tests pass as updater.publisher_key.
    std::string RawPublicBase64() const {
        unsigned char raw[32];
        size_t length = sizeof(raw);
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return slib::Base64Encode(raw, static_cast<int>(length)).CStr();
    }
    // i2d_PUBKEY allocates the DER buffer itself, so it is freed with OPENSSL_free once it has
    // been encoded.
    std::string DerPublicBase64() const {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key, &der);
        std::string text = slib::Base64Encode(der, length).CStr();
        OPENSSL_free(der);
        return text;
    }
    std::string Sign(const std::string& data) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // Ed25519 signs the data directly, so no digest is named and the whole message goes to one
        // EVP_DigestSign call. The result is 64 bytes.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        unsigned char signature[64];
        size_t length = sizeof(signature);
        EVP_DigestSign(context, signature, &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(context);
        return std::string(reinterpret_cast<char*>(signature), length);
    }

private:
    EVP_PKEY* key = nullptr;
};

inline slib::string Bytes(const std::string& text) {
    // The explicit length keeps zero bytes inside the text.
    return slib::string(text.data(), static_cast<int>(text.size()));
}
