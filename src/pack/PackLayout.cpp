/*
 * Writes and reads the 16-byte little-endian trailer field by field, tests names for the free
 * mark, and works out where an entry ends under the current or the legacy layout.
 */
#include "pack/PackLayout.h"

#include "foundation/ByteOrder.h"

void EncodeTrailer(const pack_header& header, char* bytes) {
    slib::PutUInt32Le(bytes, header.reserved);
    slib::PutUInt32Le(bytes + 4, header.fatOffset);
    slib::PutUInt32Le(bytes + 8, header.fatSize);
    slib::PutUInt16Le(bytes + 12, header.cryptMethod);
    slib::PutUInt16Le(bytes + 14, header.version);
}

pack_header DecodeTrailer(const char* bytes) {
    pack_header header;
    header.reserved = slib::GetUInt32Le(bytes);
    header.fatOffset = slib::GetUInt32Le(bytes + 4);
    header.fatSize = slib::GetUInt32Le(bytes + 8);
    header.cryptMethod = slib::GetUInt16Le(bytes + 12);
    header.version = slib::GetUInt16Le(bytes + 14);
    return header;
}

bool IsFreeName(const slib::string& name) {
    // An empty name is never free; only its first byte is checked.
    return name.Length() > 0 && name.CStr()[0] == PackFreeMark;
}

slib::string FreeMarkName() {
    return slib::string(&PackFreeMark, 1);
}

uint64_t PackLayout::WideEndOf(const pack_file_item* item) const {
    const uint64_t size = item->size;
    // Widening to 64 bits before rounding means no size can wrap: 0xFFFFFFF9 rounds to 0x100000000
    // here, where a 32-bit sum would give 0.
    const uint64_t padded = legacy ? size : (size + 15u) & ~uint64_t(15u);
    return item->offset + padded;
}
