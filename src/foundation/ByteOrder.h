#pragma once

#include <cstdint>

namespace slib {

// Numbers in the program's files and on the wire are little-endian whatever the machine is;
// these read and write them byte by byte.

inline void PutUInt16Le(void* destination, uint16_t value) {
    unsigned char* bytes = static_cast<unsigned char*>(destination);
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutUInt32Le(void* destination, uint32_t value) {
    unsigned char* bytes = static_cast<unsigned char*>(destination);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint16_t GetUInt16Le(const void* source) {
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t GetUInt32Le(const void* source) {
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

} // namespace slib
