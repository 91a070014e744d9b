#pragma once

#include "foundation/String.h"

#include <cstdint>

// Names of free regions begin with this byte; a remainder left by the allocator is named by it
// alone.
const char PackFreeMark = '"';

// The longest entry name the table can hold (its length travels in one byte).
const int PackMaxNameLength = 255;

// Values of the trailer's cryptMethod field.
enum PackCryptMethod { PackCryptNone = 0, PackCryptXor = 1, PackCryptAes = 16 };

// The 16-byte trailer at the end of a pack (little-endian, never enciphered).
struct pack_header {
    uint32_t reserved = 0;
    uint32_t fatOffset = 0;
    uint32_t fatSize = 0;
    uint16_t cryptMethod = 0;
    uint16_t version = 0;
};

const int PackTrailerSize = 16;

// The trailer version of the current layout.
const uint16_t PackCurrentVersion = 1;

// A pack written before the trailer existed ends with enciphered table bytes; their last two
// read as a version far above any real one.
const uint16_t PackHighestVersion = 32;

// One record of the entry table.
struct pack_file_item {
    slib::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
};

void EncodeTrailer(const pack_header& header, char* bytes);
pack_header DecodeTrailer(const char* bytes);

// Rounds up to the 16-byte grid of the current layout.
inline uint32_t PackAlignUp(uint32_t value) {
    return (value + 15u) & ~15u;
}

bool IsFreeName(const slib::string& name);
inline bool IsFree(const pack_file_item* item) {
    return IsFreeName(item->name);
}

// The name of a remainder region: the free mark alone.
slib::string FreeMarkName();

// Bytes of one table record for a name of that length.
inline uint32_t RecordSize(int nameLength) {
    return 1u + static_cast<uint32_t>(nameLength) + 8u;
}

// How entries lie in the file: in the current layout each takes its size rounded up to 16
// bytes; in the legacy layout entries lie back to back.
class PackLayout {
public:
    explicit PackLayout(bool legacy) : legacy(legacy) {}

    uint32_t PaddedSize(uint32_t size) const { return legacy ? size : PackAlignUp(size); }
    uint32_t EndOf(const pack_file_item* item) const {
        return item->offset + PaddedSize(item->size);
    }
    // Where the entry would end, computed so that no claimed size can wrap around: only for
    // records not yet known to lie in the file.
    uint64_t WideEndOf(const pack_file_item* item) const;

private:
    bool legacy;
};
