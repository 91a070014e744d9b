#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/WinTypes.h"

#include <cstdint>

namespace slib {
class CStream;
}

// The module the toolkit loads its pictures and icons from, and registers its classes with:
// the program itself.
HINSTANCE ToolkitInstance();

// A picture owned by a control: the bitmap and its size. A picture that cannot be loaded
// leaves the slot empty, and an empty slot draws nothing.
class BitmapSlot {
public:
    // Loads bitmap resource `number` of the program, replacing what the slot held. With
    // `premultiply` the 32-bit pixels are premultiplied by their alpha into a new top-down DIB
    // section, the form DrawBitmapAlpha needs.
    void Load(int number, bool premultiply);
    // Takes a bitmap made elsewhere (and its size); the slot owns it from now on.
    void Adopt(HBITMAP bitmap);
    void Reset();

    bool IsSet() const { return bitmap_.IsValid(); }
    HBITMAP Get() const { return bitmap_.Get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    slib::ScopedBitmap bitmap_;
    int width_ = 0;
    int height_ = 0;
};

// Draws a premultiplied 32-bit bitmap with its per-pixel alpha over what the context holds.
void DrawBitmapAlpha(HDC dc, int x, int y, HBITMAP bitmap, int width, int height);

// The region of a bitmap's pixels that are not pure white: a shaped window's outline. A
// bitmap without white pixels gives its whole rectangle; the caller owns the region.
slib::ScopedRegion RegionFromBitmap(HBITMAP bitmap);

// Writes the bitmap as a BMP file: file header, info header, the colour table below 16 bits
// per pixel, and the rows as the system returns them for the bitmap's own colour depth.
void WriteBitmap(HBITMAP bitmap, slib::CStream& stream);

// Font styles for CreateSkinFont.
enum SkinFontStyle { FontBold = 1, FontItalic = 2, FontUnderline = 4, FontStrikeOut = 8 };

// The toolkit's face ("MS Sans Serif", Russian character set) at the given height.
slib::ScopedFont CreateSkinFont(int height, int styles);
