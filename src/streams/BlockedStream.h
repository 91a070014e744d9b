#pragma once

#include "streams/Stream.h"

#include <cstdint>
#include <vector>

namespace slib {

// Cuts a byte stream into blocks of a fixed size for a derived class that can only move whole
// blocks. Bytes of an incomplete last block stay pending and are never written: writers
// write whole multiples of the block size.
class CBlockedStream : public CStream {
public:
    explicit CBlockedStream(int32_t blockSize);

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    int32_t ReadBuffer(void* bytes, int32_t count) override;

    virtual void WriteBlock(const char* bytes) = 0;
    virtual void ReadBlock(char* bytes) = 0;

protected:
    // Runs of whole blocks taken straight from or into the caller's memory. A derived class
    // may move a run in one call; by default each block goes on its own.
    virtual void WriteBlocks(const char* bytes, int32_t blocks);
    virtual void ReadBlocks(char* bytes, int32_t blocks);

    int32_t blockSize;
    std::vector<char> block;
    int32_t offset = 0;  // bytes used in the current block
    bool loaded = false; // block holds the current block as read from below
};

} // namespace slib
