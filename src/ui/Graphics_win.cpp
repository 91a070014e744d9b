/*
 * Loads, converts, draws and saves bitmaps for the skinned window. TopDownPixels reads any bitmap
 * as 32-bit BGRA rows; both premultiplying a loaded resource for alpha blending and tracing a
 * window shape build on these rows. BitmapSlot owns one bitmap with its cached size and empties
 * itself before each load, so a failed load leaves it empty. WriteBitmap serialises a bitmap at
 * its own depth, using the layout and headers from MakeBmpLayout and BmpHeaders.
 */
#include "ui/Graphics.h"

#include "foundation/Exception.h"
#include "streams/Stream.h"
#include "ui/BitmapPixels.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// The pixels of a bitmap as 32-bit BGRA rows, top row first. Sources of other depths come
// out with an alpha byte of 0. Empty when the system cannot read the bitmap.
std::vector<uint8_t> TopDownPixels(HBITMAP bitmap, int width, int height) {
    std::vector<uint8_t> pixels;
    if (width <= 0 || height <= 0)
        return pixels;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks for the rows top row first.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel with no row padding, since 32-bit rows stay 4-byte aligned; e.g. 10×3
    // needs 120 bytes.
    pixels.resize(static_cast<size_t>(width) * height * 4);
    slib::ScopedWindowDC screen(nullptr);
    // Fewer rows than asked counts as failure, so callers never get a partly filled buffer.
    if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                  DIB_RGB_COLORS) != height)
        pixels.clear();
    return pixels;
}

// A new top-down 32-bit DIB section; `bits` receives its pixel memory.
HBITMAP CreateTopDownSection(int width, int height, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // The same layout as TopDownPixels, so its buffer can be copied byte for byte.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

HBITMAP PremultipliedCopy(HBITMAP source, int width, int height, int bitsPerPixel) {
    std::vector<uint8_t> pixels = TopDownPixels(source, width, height);
    if (pixels.empty())
        return nullptr;
    const size_t count = static_cast<size_t>(width) * height;
    // Left at 0, the alpha would zero every colour when the pixels are premultiplied.
    if (bitsPerPixel != 32) {
        // Without an alpha channel every pixel is opaque.
        for (size_t i = 0; i < count; ++i)
            pixels[i * 4 + 3] = 0xFF;
    }
    PremultiplyPixels(pixels.data(), count);
    void* bits = nullptr;
    HBITMAP copy = CreateTopDownSection(width, height, &bits);
    // Without a section the result is null and the pixels are dropped.
    if (copy != nullptr)
        memcpy(bits, pixels.data(), pixels.size());
    return copy;
}

} // namespace

HINSTANCE ToolkitInstance() {
    return GetModuleHandleW(nullptr);
}

void BitmapSlot::Load(int number, bool premultiply) {
    // Emptied first, so each early return below leaves the slot empty rather than holding the old
    // picture.
    Reset();
    // LR_CREATEDIBSECTION keeps the resource's own depth, so bmBitsPixel below tells whether it
    // carries alpha.
    HBITMAP loaded = static_cast<HBITMAP>(LoadImageW(ToolkitInstance(), MAKEINTRESOURCEW(number),
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (loaded == nullptr)
        return;
    // Held from here, so the holder releases the loaded bitmap on each failure path.
    slib::ScopedBitmap original(loaded);
    BITMAP info = {};
    if (GetObjectW(loaded, sizeof(info), &info) == 0)
        return;
    if (premultiply) {
        HBITMAP copy = PremultipliedCopy(loaded, info.bmWidth, info.bmHeight, info.bmBitsPixel);
        if (copy == nullptr)
            return;
        original.Reset(copy);
    }
    bitmap_ = std::move(original);
    // Taken from the original, which the copy matches in width and height.
    width_ = info.bmWidth;
    height_ = info.bmHeight;
}

void BitmapSlot::Adopt(HBITMAP bitmap) {
    Reset();
    bitmap_.Reset(bitmap);
    BITMAP info = {};
    // The handle is kept even when it cannot be queried; the size then stays 0.
    if (bitmap != nullptr && GetObjectW(bitmap, sizeof(info), &info) != 0) {
        width_ = info.bmWidth;
        height_ = info.bmHeight;
    }
}

void BitmapSlot::Reset() {
    bitmap_.Reset();
    width_ = 0;
    height_ = 0;
}

void DrawBitmapAlpha(HDC dc, int x, int y, HBITMAP bitmap, int width, int height) {
    slib::ScopedMemoryDC source(CreateCompatibleDC(dc));
    if (!source)
        return;
    slib::ScopedSelectObject selected(source.Get(), bitmap);
    // Constant alpha 255 leaves only the per-pixel alpha, and AC_SRC_ALPHA expects premultiplied
    // pixels, which Load's premultiply option provides.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, x, y, width, height, source.Get(), 0, 0, width, height, blend);
}

slib::ScopedRegion RegionFromBitmap(HBITMAP bitmap) {
    BITMAP info = {};
    // A failed query leaves width and height at 0 and so gives an empty rectangle.
    GetObjectW(bitmap, sizeof(info), &info);
    const int width = info.bmWidth;
    const int height = info.bmHeight;
    slib::ScopedRegion whole(CreateRectRgn(0, 0, width, height));
    std::vector<uint8_t> pixels = TopDownPixels(bitmap, width, height);
    if (pixels.empty())
        return whole;

    // One rectangle per run of kept pixels; the system builds the region from all of them at
    // once, which is far cheaper than cutting the white runs out one by one.
    std::vector<RECT> rects;
    for (int y = 0; y < height; ++y) {
        // Row y starts y × width × 4 bytes in.
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * width * 4;
        for (const PixelRun& run : OpaqueRuns(row, width))
            rects.push_back(RECT{run.left, y, run.right, y + 1});
    }
    // RGNDATA is a header directly followed by its rectangles, so one buffer holds both; e.g. 3
    // runs need the header plus 48 bytes.
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATA* region = reinterpret_cast<RGNDATA*>(data.data());
    region->rdh.dwSize = sizeof(RGNDATAHEADER);
    region->rdh.iType = RDH_RECTANGLES;
    region->rdh.nCount = static_cast<DWORD>(rects.size());
    region->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    region->rdh.rcBound = RECT{0, 0, width, height};
    // An all-white bitmap gives no rectangles, and nothing is copied.
    if (!rects.empty())
        memcpy(region->Buffer, rects.data(), rects.size() * sizeof(RECT));
    HRGN shaped = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), region);
    // If the system rejects the data, the plain rectangle is returned instead.
    if (shaped == nullptr)
        return whole;
    return slib::ScopedRegion(shaped);
}

void WriteBitmap(HBITMAP bitmap, slib::CStream& stream) {
    BITMAP info = {};
    if (GetObjectW(bitmap, sizeof(info), &info) == 0)
        throw slib::invalid_parameter("bitmap");
    // Bits over all planes; e.g. 1 plane of 24 bits gives 24.
    const int bits = info.bmPlanes * info.bmBitsPixel;
    const BmpLayout layout = MakeBmpLayout(info.bmWidth, info.bmHeight, bits);

    // Room for the largest colour table (256 entries) after the info header.
    std::vector<uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    // The colour table follows the info header in the same buffer, where GetDIBits fills it for
    // low depths.
    BITMAPINFO* bitmapInfo = reinterpret_cast<BITMAPINFO*>(header.data());
    bitmapInfo->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmapInfo->bmiHeader.biWidth = layout.width;
    // A positive height gives bottom-up rows, the order of a BMP file.
    bitmapInfo->bmiHeader.biHeight = layout.height;
    bitmapInfo->bmiHeader.biPlanes = 1;
    bitmapInfo->bmiHeader.biBitCount = static_cast<WORD>(bits);
    bitmapInfo->bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> rows(layout.imageBytes);
    slib::ScopedWindowDC screen(nullptr);
    // A zero-height bitmap skips the read; a short read throws before anything reaches the stream.
    if (layout.height > 0 && GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(layout.height),
                                       rows.data(), bitmapInfo, DIB_RGB_COLORS) != layout.height)
        throw slib::os_exception("GetDIBits");

    const std::vector<uint8_t> headers = BmpHeaders(layout);
    slib::Write(stream, headers.data(), static_cast<int32_t>(headers.size()));
    // Only colorCount entries are written, not the 256 reserved.
    if (layout.colorCount > 0)
        slib::Write(stream, bitmapInfo->bmiColors,
                    static_cast<int32_t>(layout.colorCount * sizeof(RGBQUAD)));
    if (!rows.empty())
        slib::Write(stream, rows.data(), static_cast<int32_t>(rows.size()));
}

slib::ScopedFont CreateSkinFont(int height, int styles) {
    // Bold chooses the weight and the other styles become true/false flags; width 0 lets the
    // system match the height.
    return slib::ScopedFont(CreateFontW(
        height, 0, 0, 0, (styles & FontBold) ? FW_BOLD : FW_NORMAL, (styles & FontItalic) != 0,
        (styles & FontUnderline) != 0, (styles & FontStrikeOut) != 0, RUSSIAN_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Sans Serif"));
}
