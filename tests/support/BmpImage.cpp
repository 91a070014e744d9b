/*
 * Reads pixel colors from a BMP image held as bytes. The constructor parses the little-endian file
 * and info headers and keeps the pixel offset, size, bit depth, row order and palette start. At
 * then turns a coordinate into a color from those fields and returns CLR_INVALID for anything it
 * cannot read.
 */
#include "support/BmpImage.h"

namespace testing_support {

BmpImage::BmpImage(const std::string& bytes) : bytes_(bytes) {
    // 54 bytes cover the 14-byte file header plus a 40-byte info header; shorter data, or data
    // without the BM signature, is left unparsed.
    if (bytes_.size() < 54 || bytes_[0] != 'B' || bytes_[1] != 'M')
        return;
    pixels_ = Read32(10);
    const uint32_t infoSize = Read32(14);
    const int32_t width = static_cast<int32_t>(Read32(18));
    const int32_t height = static_cast<int32_t>(Read32(22));
    bits_ = Read16(28);
    const uint32_t compression = Read32(30);
    // Only uncompressed data (0) and bitfields data (3) are accepted.
    if (width <= 0 || height == 0 || (compression != 0 && compression != 3))
        return;
    // The palette starts right after the 14-byte file header and the info header of the given
    // size.
    palette_ = 14 + infoSize;
    topDown_ = height < 0;
    width_ = width;
    height_ = topDown_ ? -height : height;
}

uint32_t BmpImage::Read32(size_t at) const {
    uint32_t value = 0;
    // Builds the value from the highest byte down, so the bytes 36 00 00 00 become 54.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
}

uint16_t BmpImage::Read16(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes_[at]) |
                                 (static_cast<uint8_t>(bytes_[at + 1]) << 8));
}

COLORREF BmpImage::At(int x, int y) const {
    if (!Valid() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return CLR_INVALID;
    // Rows are padded to 4 bytes: 3 pixels at 24 bits need 72 bits, which round up to 96 bits, or
    // 12 bytes.
    const size_t rowSize = ((static_cast<size_t>(width_) * bits_ + 31) / 32) * 4;
    // Bottom-up images store the last row first, so y 0 maps to the last row in the data.
    const size_t row = topDown_ ? y : height_ - 1 - y;
    const size_t start = pixels_ + row * rowSize;
    const size_t bit = static_cast<size_t>(x) * bits_;
    if (start + (bit + bits_ + 7) / 8 > bytes_.size())
        return CLR_INVALID;
    auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes_[start + at]); };
    if (bits_ == 24 || bits_ == 32) {
        const size_t at = bit / 8;
        return RGB(byte(at + 2), byte(at + 1), byte(at));
    }
    if (bits_ == 16) {
        const uint16_t value = static_cast<uint16_t>(byte(bit / 8) | (byte(bit / 8 + 1) << 8));
        // Each channel has five bits, scaled so that 31 becomes 255.
        return RGB(((value >> 10) & 31) * 255 / 31, ((value >> 5) & 31) * 255 / 31,
                   (value & 31) * 255 / 31);
    }
    // Low bit depths pack pixels from the high bit down: at 1 bit per pixel, x 3 shifts by 8 − 1 −
    // 3 = 4 before masking.
    const int index = (byte(bit / 8) >> (8 - bits_ - bit % 8)) & ((1 << bits_) - 1);
    // Each palette entry is 4 bytes: blue, green, red and one unused byte.
    const size_t entry = palette_ + static_cast<size_t>(index) * 4;
    if (entry + 3 > bytes_.size())
        return CLR_INVALID;
    return RGB(static_cast<uint8_t>(bytes_[entry + 2]), static_cast<uint8_t>(bytes_[entry + 1]),
               static_cast<uint8_t>(bytes_[entry]));
}

} // namespace testing_support
