/*
 * Test helpers for layered streams. ProbeStream forwards every call to a memory stream it owns,
 * counting each WriteBuffer and ReadBuffer call, limiting each read to readPiece bytes, and
 * throwing once the total written would pass writeLimit. Bytes and FromHex turn test data into
 * std::string.
 */
#pragma once

#include "foundation/Exception.h"
#include "streams/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace streams_test {

// Passes everything to a memory stream while counting the raw transfers; it can hand out
// reads in small pieces, as sockets do, and fail every write after a number of bytes.
class ProbeStream : public slib::CStream {
public:
    int32_t WriteBuffer(const void* bytes, int32_t count) override {
        ++writes;
        // A limit of -1 disables the check; with a limit of 10 and 8 bytes written, a 5-byte write
        // throws and stores nothing, though it is still counted in writes.
        if (writeLimit >= 0 && written + count > writeLimit)
            throw slib::exception("probe write failed");
        written += count;
        return memory.WriteBuffer(bytes, count);
    }
    int32_t ReadBuffer(void* bytes, int32_t count) override {
        ++reads;
        // readPiece defaults to INT32_MAX, which leaves reads unlimited.
        return memory.ReadBuffer(bytes, std::min(count, readPiece));
    }
    int32_t position() override { return memory.position(); }
    int32_t size() override { return memory.size(); }
    void set_position(int32_t value) override { memory.set_position(value); }
    void set_size(int32_t value) override { memory.set_size(value); }
    int32_t seek(int32_t offset, int origin) override { return memory.seek(offset, origin); }

    // Copies the whole content, whatever the current position.
    std::string Content() { return std::string(memory.Memory(), memory.size()); }
    void Load(const std::string& bytes) {
        // Emptying first keeps none of the old bytes when the new content is shorter; the written
        // counter is left as it was.
        memory.set_size(0);
        memory.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Rewinds so reads start at the first loaded byte.
        memory.set_position(0);
    }

    slib::CMemoryStream memory;
    int writes = 0;
    int reads = 0;
    int32_t written = 0;
    int32_t writeLimit = -1;
    int32_t readPiece = INT32_MAX;
};

inline std::string Bytes(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::string FromHex(const char* hex) {
    std::string bytes;
    // Reads two hex digits per byte and stops once fewer than two characters remain, so a trailing
    // odd digit is dropped.
    for (; hex[0] != 0 && hex[1] != 0; hex += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16));
    return bytes;
}

} // namespace streams_test
