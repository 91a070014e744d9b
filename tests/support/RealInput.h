#pragma once

#include <cstdint>
#include <string>
#include <windows.h>

namespace testing_support {

// The display's mouse and keyboard for one test at a time: tests that click or type hold the
// machine-wide mutex the other programs' real-input tests take too. The pointer goes back
// where the turn found it, so that the next test's key presses reach the window they reached
// before (without a window manager the keyboard follows the pointer).
class RealInputTurn {
public:
    RealInputTurn();
    ~RealInputTurn();
    RealInputTurn(const RealInputTurn&) = delete;
    RealInputTurn& operator=(const RealInputTurn&) = delete;

private:
    HANDLE mutex_;
    POINT pointer_ = {};
    bool pointerKnown_ = false;
};

// Moves the pointer to a point of the screen, as a user's mouse.
void MovePointerTo(int x, int y);
// A real left click at a point of the screen (SendInput, as a user's mouse).
void ClickScreenAt(int x, int y);
// Real key presses that type the text (ASCII) into whatever has the keyboard focus.
void TypeText(const std::string& text);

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

// Whether two colours differ by at most `tolerance` in each channel.
bool NearColour(COLORREF actual, COLORREF expected, int tolerance = 24);
std::string DescribeColour(COLORREF colour);

} // namespace testing_support
