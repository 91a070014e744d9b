/*
 * Does the pixel and file-layout arithmetic for 32-bit rows and BMP files in plain code:
 * premultiplying colours, finding the non-white spans of a row, and sizing and writing the BMP
 * headers. MakeBmpLayout computes the sizes and offsets that BmpHeaders then writes.
 */
#include "ui/BitmapPixels.h"

#include "foundation/ByteOrder.h"

namespace {

const uint32_t FileHeaderBytes = 14;
const uint32_t InfoHeaderBytes = 40;
const uint32_t ColorEntryBytes = 4;

bool IsWhite(const uint8_t* pixel) {
    return pixel[0] == 0xFF && pixel[1] == 0xFF && pixel[2] == 0xFF;
}

} // namespace

void PremultiplyPixels(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* pixel = pixels + i * 4;
        const unsigned alpha = pixel[3];
        for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + 127) / 255);
    }
}

std::vector<PixelRun> OpaqueRuns(const uint8_t* row, int width) {
    std::vector<PixelRun> runs;
    int x = 0;
    while (x < width) {
        // Skipping white first keeps a row that ends in white from adding an empty run; white,
        // red, red, white gives the single run {1, 3}.
        while (x < width && IsWhite(row + x * 4))
            ++x;
        const int left = x;
        while (x < width && !IsWhite(row + x * 4))
            ++x;
        if (x > left)
            runs.push_back(PixelRun{left, x});
    }
    return runs;
}

BmpLayout MakeBmpLayout(int width, int height, int bitsPerPixel) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = bitsPerPixel;
    // Below 16 bits a colour table of 2^bits entries follows the headers: 8 bits gives 256
    // entries, 1024 bytes.
    layout.colorCount = bitsPerPixel < 16 ? 1u << bitsPerPixel : 0;
    // Rows are rounded up to a multiple of 32 bits: width 10 at 24 bits is 240 bits, padded to
    // 256, which is 32 bytes.
    layout.rowBytes = ((static_cast<uint32_t>(width) * bitsPerPixel + 31) / 32) * 4;
    layout.imageBytes = layout.rowBytes * static_cast<uint32_t>(height);
    layout.pixelOffset = FileHeaderBytes + InfoHeaderBytes + layout.colorCount * ColorEntryBytes;
    layout.fileBytes = layout.pixelOffset + layout.imageBytes;
    return layout;
}

std::vector<uint8_t> BmpHeaders(const BmpLayout& layout) {
    std::vector<uint8_t> bytes(FileHeaderBytes + InfoHeaderBytes, 0);
    uint8_t* file = bytes.data();
    file[0] = 'B';
    file[1] = 'M';
    slib::PutUInt32Le(file + 2, layout.fileBytes);
    slib::PutUInt32Le(file + 10, layout.pixelOffset);
    uint8_t* info = file + FileHeaderBytes;
    slib::PutUInt32Le(info, InfoHeaderBytes);
    slib::PutUInt32Le(info + 4, static_cast<uint32_t>(layout.width));
    slib::PutUInt32Le(info + 8, static_cast<uint32_t>(layout.height));
    slib::PutUInt16Le(info + 12, 1);
    slib::PutUInt16Le(info + 14, static_cast<uint16_t>(layout.bitsPerPixel));
    slib::PutUInt32Le(info + 16, 0); // BI_RGB
    slib::PutUInt32Le(info + 20, layout.imageBytes);
    slib::PutUInt32Le(info + 32, layout.colorCount);
    return bytes;
}
