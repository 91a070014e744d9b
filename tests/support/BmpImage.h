#pragma once

#include <cstdint>
#include <string>
#include <windows.h>

namespace testing_support {

// A BMP file image, read for pixel probes (1 to 32 bits per pixel, uncompressed or with
// bit fields at 16 and 32 bits; bottom-up or top-down).
class BmpImage {
public:
    explicit BmpImage(const std::string& bytes);

    bool Valid() const { return width_ > 0 && height_ > 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bits_; }
    // The pixel's colour; CLR_INVALID outside the picture.
    COLORREF At(int x, int y) const;

private:
    uint32_t Read32(size_t at) const;
    uint16_t Read16(size_t at) const;

    std::string bytes_;
    int width_ = 0;
    int height_ = 0;
    bool topDown_ = false;
    int bits_ = 0;
    size_t pixels_ = 0;
    size_t palette_ = 0;
};

} // namespace testing_support
