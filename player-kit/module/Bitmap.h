#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace player {

// A decoded picture: rows top to bottom, each pixel 0xAARRGGBB with the colour already
// multiplied by its alpha (the form alpha blending wants).
struct Image {
    int width = 0;
    int height = 0;
    bool hasAlpha = false; // some pixel is not fully opaque
    std::vector<uint32_t> pixels;
};

// The largest picture taken, in pixels; larger ones are refused rather than allocated.
const int kImageMaxSide = 8192;
const uint64_t kImageMaxPixels = 16ull * 1024 * 1024;

// Reads a Windows BMP of 24 or 32 bits per pixel (BI_RGB or BI_BITFIELDS, bottom-up or
// top-down). A 32-bit picture whose alpha bytes are all zero is taken as opaque, since many
// writers leave that byte unused. False with a reason for anything else.
bool DecodeBmp(const uint8_t* bytes, size_t size, Image* image, std::string* error);

} // namespace player
