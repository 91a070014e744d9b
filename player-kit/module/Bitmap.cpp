/*
 * Decodes uncompressed 24-bit and 32-bit BMP pictures, including 32-bit BI_BITFIELDS ones, into an
 * Image of 0xAARRGGBB pixels stored top row first. Header fields are read little-endian and
 * checked against the buffer size and the image limits before any pixel is read. On failure it
 * returns false with a reason in error, and the image stays empty. When some pixel has non-zero
 * alpha, colours are premultiplied by alpha; otherwise every pixel is made opaque.
 */
#include "Bitmap.h"

namespace player {

namespace {

uint32_t Little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t Little16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

const size_t kFileHeaderSize = 14;
const size_t kInfoHeaderSize = 40;
const uint32_t kRgb = 0;
const uint32_t kBitFields = 3;

// One channel of a BI_BITFIELDS pixel scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maximum = 0;

    explicit Channel(uint32_t value) : mask(value) {
        if (mask == 0)
            return;
        // The mask is non-zero here, so the loop stops at its lowest set bit. For a mask of 0x7C00
        // the shift is 10 and the maximum is 31.
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        maximum = mask >> shift;
    }
    uint32_t Of(uint32_t pixel) const {
        if (maximum == 0)
            return 0;
        // This scales the field to 0..255. For a 5-bit field holding 16, the result is 16*255/31 =
        // 131, and 31 gives 255.
        return ((pixel & mask) >> shift) * 255u / maximum;
    }
};

bool Fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
}

} // namespace

bool DecodeBmp(const uint8_t* bytes, size_t size, Image* image, std::string* error) {
    *image = Image();
    // Fewer than 54 bytes cannot hold the file header and the 40-byte info header whose fields are
    // read below.
    if (size < kFileHeaderSize + kInfoHeaderSize || bytes[0] != 'B' || bytes[1] != 'M')
        return Fail(error, "not a BMP picture");
    const uint32_t pixelOffset = Little32(bytes + 10);
    const uint8_t* info = bytes + kFileHeaderSize;
    const uint32_t infoSize = Little32(info);
    if (infoSize < kInfoHeaderSize || kFileHeaderSize + infoSize > size)
        return Fail(error, "the BMP header is damaged");
    const int32_t width = static_cast<int32_t>(Little32(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(Little32(info + 8));
    const uint16_t bits = Little16(info + 14);
    const uint32_t compression = Little32(info + 16);
    if (bits != 24 && bits != 32)
        return Fail(error, "only 24- and 32-bit BMP pictures are shown (this one has " +
                               std::to_string(bits) + " bits)");
    if (!(compression == kRgb || (compression == kBitFields && bits == 32)))
        return Fail(error, "compressed BMP pictures are not shown");
    const bool topDown = rawHeight < 0;
    // The height is widened to 64 bits before it is negated, so a stored height of INT32_MIN does
    // not overflow.
    const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > kImageMaxSide || height > kImageMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kImageMaxPixels)
        return Fail(error, "the BMP picture's size " + std::to_string(width) + " x " +
                               std::to_string(height) + " is not shown");
    // Each row is padded to a multiple of 4 bytes. A width of 3 at 24 bits uses 9 bytes, and the
    // stride is (72+31)/32*4 = 12.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // The sum is done in 64 bits, so a huge offset or stride cannot wrap past the check.
    if (static_cast<uint64_t>(pixelOffset) + stride * static_cast<uint64_t>(height) > size)
        return Fail(error, "the BMP picture is truncated");

    // Masks of a BI_BITFIELDS picture follow a 40-byte header, or sit inside a larger one.
    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    if (compression == kBitFields) {
        // An info header of at least 56 bytes also holds an alpha mask. With only three masks,
        // alpha counts as not stored.
        const size_t maskCount = infoSize >= 56 ? 4 : 3;
        if (kFileHeaderSize + kInfoHeaderSize + maskCount * 4 > size)
            return Fail(error, "the BMP header is damaged");
        for (size_t i = 0; i < maskCount; ++i)
            masks[i] = Little32(info + kInfoHeaderSize + i * 4);
        if (maskCount == 3)
            masks[3] = 0;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    // A plain 32-bit picture keeps the default 0xFF000000 alpha mask, so its fourth byte is read
    // as alpha.
    const bool alphaStored = bits == 32 && masks[3] != 0;

    image->width = width;
    image->height = static_cast<int>(height);
    image->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    bool anyAlpha = false;
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* source = bytes + pixelOffset + stride * static_cast<uint64_t>(row);
        // Rows stored bottom-up land in reverse order, so the first stored row becomes the last
        // image row.
        const int64_t targetRow = topDown ? row : height - 1 - row;
        uint32_t* target = image->pixels.data() + targetRow * width;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t r, g, b, a = 255;
            if (bits == 24) {
                b = source[x * 3];
                g = source[x * 3 + 1];
                r = source[x * 3 + 2];
            } else {
                const uint32_t pixel = Little32(source + x * 4);
                r = red.Of(pixel);
                g = green.Of(pixel);
                b = blue.Of(pixel);
                if (alphaStored) {
                    a = alpha.Of(pixel);
                    anyAlpha = anyAlpha || a != 0;
                }
            }
            target[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // A picture whose alpha is zero everywhere, or not stored, is shown opaque rather than
    // invisible.
    if (!anyAlpha) {
        for (uint32_t& pixel : image->pixels)
            pixel |= 0xFF000000u;
        return true;
    }
    for (uint32_t& pixel : image->pixels) {
        const uint32_t a = pixel >> 24;
        if (a != 255)
            image->hasAlpha = true;
        // For example, a=128 and r=200 give 200*128/255 = 100.
        const uint32_t r = ((pixel >> 16) & 0xFF) * a / 255;
        const uint32_t g = ((pixel >> 8) & 0xFF) * a / 255;
        const uint32_t b = (pixel & 0xFF) * a / 255;
        pixel = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return true;
}

} // namespace player
