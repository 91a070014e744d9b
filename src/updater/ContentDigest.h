#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <memory>

namespace slib {
class CStream;
}

// The SHA-256 digest a revision manifest records for every resource, computed over bytes
// that arrive piece by piece.
class CContentDigest {
public:
    CContentDigest();
    ~CContentDigest();
    CContentDigest(const CContentDigest&) = delete;
    CContentDigest& operator=(const CContentDigest&) = delete;

    void Add(const void* bytes, int32_t count);
    // Reads `count` bytes of the stream from where it stands into the digest; raises "read
    // from stream fail" when fewer come.
    void AddFrom(slib::CStream& stream, int64_t count);
    // The digest as 64 lower-case hexadecimal digits; the digest cannot take more bytes then.
    slib::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> state;
};
