#pragma once

#include "foundation/String.h"

#include <cstdint>

// The publisher's Ed25519 public key, against which revision manifests and the detached
// signature of a new program are checked before anything they cover is installed.
class CPublisherKey {
public:
    // Takes the key as text: the base64 of its 32 raw bytes, or a PEM "PUBLIC KEY" (its
    // armour lines optional, so the base64 body alone on one ini line works too). A text
    // that is no Ed25519 key gives an invalid key, which verifies nothing.
    explicit CPublisherKey(const slib::string& text);

    bool IsValid() const { return raw.Length() == RawKeySize; }
    // Whether `signature` (64 bytes) is the key owner's Ed25519 signature of the data.
    bool Verify(const void* data, int32_t size, const slib::string& signature) const;

    static const int RawKeySize = 32;
    static const int SignatureSize = 64;

private:
    slib::string raw;
};

// The setting that holds the publisher key: section "updater", key "publisher_key".
extern const char kPublisherKeySection[];
extern const char kPublisherKeyName[];

// The publisher key of the command line (updater.publisher_key=...) or, without one, of the
// built-in SETUP.INI; other sources of settings are not asked (see TrustedSettingValue).
CPublisherKey ConfiguredPublisherKey();
