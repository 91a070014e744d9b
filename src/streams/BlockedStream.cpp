/*
 * Both directions work in three steps: finish the partial block at offset, move whole blocks
 * straight between the caller's memory and the derived class, then keep the tail in block with
 * offset set to its length. On reads, loaded records whether block already holds the block being
 * read from, so a partial block is fetched from below only once.
 */
#include "streams/BlockedStream.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

namespace slib {

CBlockedStream::CBlockedStream(int32_t blockSize) : blockSize(blockSize) {
    // Zero would divide by zero when counting whole blocks.
    if (blockSize <= 0)
        throw invalid_parameter("blockSize");
    block.resize(blockSize);
}

int32_t CBlockedStream::WriteBuffer(const void* bytes, int32_t count) {
    const char* source = static_cast<const char*>(bytes);
    int32_t remaining = count;
    if (offset > 0) {
        int32_t chunk = std::min(remaining, blockSize - offset);
        std::memcpy(block.data() + offset, source, chunk);
        offset += chunk;
        source += chunk;
        remaining -= chunk;
        if (offset == blockSize) {
            WriteBlock(block.data());
            offset = 0;
            loaded = false;
        }
        if (remaining == 0)
            return count;
    }
    // Example with blockSize 8, offset 5 and count 20: 3 bytes finish the block, 2 whole blocks
    // (16 bytes) go on, and the last byte stays pending with offset 1.
    int32_t whole = remaining / blockSize;
    if (whole > 0) {
        WriteBlocks(source, whole);
        source += whole * blockSize;
        remaining -= whole * blockSize;
    }
    if (remaining > 0) {
        std::memcpy(block.data(), source, remaining);
        offset = remaining;
    }
    return count;
}

int32_t CBlockedStream::ReadBuffer(void* bytes, int32_t count) {
    char* target = static_cast<char*>(bytes);
    int32_t remaining = count;
    if (offset > 0) {
        if (!loaded) {
            ReadBlock(block.data());
            loaded = true;
        }
        int32_t chunk = std::min(remaining, blockSize - offset);
        std::memcpy(target, block.data() + offset, chunk);
        offset += chunk;
        target += chunk;
        remaining -= chunk;
        // Once the block is used up, the next read must fetch a new one.
        if (offset == blockSize) {
            loaded = false;
            offset = 0;
        }
        if (remaining == 0)
            return count;
    }
    int32_t whole = remaining / blockSize;
    if (whole > 0) {
        ReadBlocks(target, whole);
        target += whole * blockSize;
        remaining -= whole * blockSize;
    }
    if (remaining > 0) {
        if (!loaded) {
            ReadBlock(block.data());
            loaded = true;
        }
        std::memcpy(target, block.data(), remaining);
        offset = remaining;
    }
    return count;
}

void CBlockedStream::WriteBlocks(const char* bytes, int32_t blocks) {
    for (int32_t i = 0; i < blocks; ++i)
        WriteBlock(bytes + i * blockSize);
}

void CBlockedStream::ReadBlocks(char* bytes, int32_t blocks) {
    for (int32_t i = 0; i < blocks; ++i)
        ReadBlock(bytes + i * blockSize);
}

} // namespace slib
