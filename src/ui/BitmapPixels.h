#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel work on 32-bit BGRA rows that needs no system call: the program's pictures are
// prepared and measured here, and the Windows glue only moves the bytes.

// Turns straight alpha into the premultiplied form that AlphaBlend expects: each colour byte
// becomes colour * alpha / 255, rounded, and the alpha byte stays. Opaque pixels keep their
// colour exactly and clear pixels become black.
void PremultiplyPixels(uint8_t* pixels, size_t count);

// One horizontal span of a row: [left, right).
struct PixelRun {
    int left;
    int right;
};

// The spans of a 32-bit row whose colour (the first three bytes of a pixel) is not pure
// white. Pure white marks what a shaped window leaves out.
std::vector<PixelRun> OpaqueRuns(const uint8_t* row, int width);

// Where the parts of a BMP file lie for a bitmap of the given size and colour depth: the
// 14-byte file header, the 40-byte info header, the colour table (2^bits entries below 16
// bits per pixel) and the pixel rows, each padded to a multiple of 4 bytes.
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    uint32_t colorCount = 0;
    uint32_t rowBytes = 0;
    uint32_t imageBytes = 0;
    uint32_t pixelOffset = 0;
    uint32_t fileBytes = 0;
};

BmpLayout MakeBmpLayout(int width, int height, int bitsPerPixel);

// The file header and the info header (54 bytes), little-endian, for bottom-up rows without
// compression.
std::vector<uint8_t> BmpHeaders(const BmpLayout& layout);
