"""BMP file images to PNG, with the standard library only.

The launcher's screenshots are uncompressed device-independent bitmaps (BI_RGB or
BI_BITFIELDS at 1, 4, 8, 16, 24 or 32 bits per pixel). Each is turned into a PNG of the same
size and a small thumbnail for the report pages; anything else (RLE, JPEG or PNG inside a BMP,
damaged headers) is kept as the BMP alone.

Rows are converted one at a time straight from the BMP bytes, so memory use stays at the size
of the BMP (usually a memory map of its file) plus a few rows.
"""
import array
import struct
import zlib

BI_RGB = 0
BI_BITFIELDS = 3
FILE_HEADER = 14
MAX_DIMENSION = 32768
MAX_PIXELS = 40_000_000  # 8K needs 33 M: more is no screen, and too slow to convert
THUMB_WIDTH = 240
THUMB_HEIGHT = 180


class Unsupported(Exception):
    """A BMP this module does not convert (the BMP itself is still kept)."""


class BitmapInfo:
    def __init__(self, width, height, bits, compression, top_down, offset, stride, palette,
                 masks):
        self.width = width
        self.height = height
        self.bits = bits
        self.compression = compression
        self.top_down = top_down
        self.offset = offset
        self.stride = stride
        self.palette = palette  # list of (r, g, b) for 1-8 bits per pixel
        self.masks = masks  # (red, green, blue) for 16 and 32 bits per pixel


def looks_like_bmp(data):
    """The minimum a screenshot request's data must have to count as a BMP file image: the
    file header's signature and a Windows information header of at least 40 bytes."""
    if len(data) < FILE_HEADER + 40 or data[:2] != b"BM":
        return False
    (info_size,) = struct.unpack_from("<I", data, FILE_HEADER)
    return 40 <= info_size <= 124


def read_info(data):
    """Parses and checks the headers; raises Unsupported with the reason."""
    if not looks_like_bmp(data):
        raise Unsupported("not a BMP file image")
    (offset,) = struct.unpack_from("<I", data, 10)
    info_size, width, height, planes, bits, compression = struct.unpack_from(
        "<IiiHHI", data, FILE_HEADER)
    (colours_used,) = struct.unpack_from("<I", data, FILE_HEADER + 32)
    top_down = height < 0
    height = abs(height)
    if planes != 1:
        raise Unsupported(f"{planes} planes")
    if not (0 < width <= MAX_DIMENSION and 0 < height <= MAX_DIMENSION):
        raise Unsupported(f"size {width} x {height}")
    if width * height > MAX_PIXELS:
        raise Unsupported(f"{width * height} pixels")
    if bits not in (1, 4, 8, 16, 24, 32):
        raise Unsupported(f"{bits} bits per pixel")
    if compression not in (BI_RGB, BI_BITFIELDS):
        raise Unsupported(f"compression {compression}")
    if compression == BI_BITFIELDS and bits not in (16, 32):
        raise Unsupported(f"bit fields with {bits} bits per pixel")
    stride = (width * bits + 31) // 32 * 4
    if offset < FILE_HEADER + info_size or offset + stride * height > len(data):
        raise Unsupported("pixel data outside the file")
    palette = []
    masks = None
    if bits <= 8:
        count = colours_used or (1 << bits)
        table = FILE_HEADER + info_size
        if count > 256 or table + 4 * count > offset:
            raise Unsupported("colour table outside the header")
        palette = [(data[table + 4 * i + 2], data[table + 4 * i + 1], data[table + 4 * i])
                   for i in range(count)]
    elif compression == BI_BITFIELDS:
        # Right after the 40-byte header; the longer headers hold them at the same place.
        if FILE_HEADER + 52 > offset:
            raise Unsupported("bit field masks missing")
        masks = struct.unpack_from("<III", data, FILE_HEADER + 40)
    elif bits == 16:
        masks = (0x7C00, 0x03E0, 0x001F)
    elif bits == 32:
        masks = (0xFF0000, 0x00FF00, 0x0000FF)
    return BitmapInfo(width, height, bits, compression, top_down, offset, stride, palette, masks)


def interleave(red, green, blue):
    out = bytearray(len(red) * 3)
    out[0::3] = red
    out[1::3] = green
    out[2::3] = blue
    return bytes(out)


def mask_table(mask, entries):
    """Maps every value of a 16-bit pixel to the 8-bit level of one channel."""
    if mask == 0:
        return bytes(entries)
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return bytes(((value & mask) >> shift) * 255 // top for value in range(entries))


class RowConverter:
    """Turns one stored row of the bitmap into RGB bytes."""

    def __init__(self, info):
        self.info = info
        width = info.width
        if info.bits <= 8:
            palette = info.palette + [(0, 0, 0)] * (256 - len(info.palette))
            self.channel_tables = [bytes(colour[c] for colour in palette) for c in range(3)]
            per_byte = 8 // info.bits
            if info.bits < 8:
                # Each stored byte holds several pixels, the leftmost in the high bits.
                self.unpack = [bytes((byte >> (8 - info.bits * (k + 1))) & ((1 << info.bits) - 1)
                                     for k in range(per_byte)) for byte in range(256)]
            self.convert = self.indexed
        elif info.bits == 24:
            self.convert = self.bgr24
        elif info.bits == 32:
            self.byte_index = []
            for mask in info.masks:
                if mask == 0 or mask not in (0xFF, 0xFF00, 0xFF0000, 0xFF000000):
                    raise Unsupported(f"32-bit mask {mask:#x}")
                self.byte_index.append((mask.bit_length() - 8) // 8)
            self.convert = self.rgb32
        else:
            self.tables = [mask_table(mask, 1 << 16) for mask in info.masks]
            self.convert = self.rgb16
        self.width = width

    def indexed(self, row):
        info = self.info
        if info.bits == 8:
            indexes = bytes(row[:self.width])
        else:
            count = (self.width * info.bits + 7) // 8
            indexes = b"".join(map(self.unpack.__getitem__, row[:count]))[:self.width]
        red, green, blue = (indexes.translate(table) for table in self.channel_tables)
        return interleave(red, green, blue)

    def bgr24(self, row):
        used = self.width * 3
        return interleave(row[2:used:3], row[1:used:3], row[0:used:3])

    def rgb32(self, row):
        used = self.width * 4
        red, green, blue = (row[k:used:4] for k in self.byte_index)
        return interleave(red, green, blue)

    def rgb16(self, row):
        pixels = array.array("H", bytes(row[:self.width * 2]))
        if pixels.itemsize != 2:
            raise Unsupported("no 16-bit array type")
        red, green, blue = (bytes(map(table.__getitem__, pixels)) for table in self.tables)
        return interleave(red, green, blue)


def png_chunk(kind, payload):
    return (struct.pack(">I", len(payload)) + kind + payload
            + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


class PngWriter:
    """An 8-bit RGB PNG written row by row."""

    def __init__(self, file, width, height):
        self.file = file
        self.compressor = zlib.compressobj(6)
        self.pending = bytearray()
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))

    def row(self, rgb):
        self.pending += self.compressor.compress(b"\0" + rgb)
        if len(self.pending) >= 1 << 20:
            self.file.write(png_chunk(b"IDAT", bytes(self.pending)))
            self.pending.clear()

    def close(self):
        self.pending += self.compressor.flush()
        self.file.write(png_chunk(b"IDAT", bytes(self.pending)))
        self.file.write(png_chunk(b"IEND", b""))


def thumbnail_size(width, height):
    scale = min(1.0, THUMB_WIDTH / width, THUMB_HEIGHT / height)
    return max(1, round(width * scale)), max(1, round(height * scale))


def png_size_bound(width, height):
    """The most bytes PngWriter can write for a picture of this size, whatever its pixels:
    the filtered rows, zlib's worst case for data that does not compress, and the chunks."""
    raw = (1 + 3 * width) * height
    return 8 + 25 + raw + raw // 1000 + 64 + 12 * (raw // (1 << 20) + 2) + 12


def conversion_size_bound(head):
    """The most bytes the PNG and the thumbnail of a BMP can take, from its first 54 bytes;
    0 when the size alone rules the conversion out."""
    width, height = struct.unpack_from("<ii", head, FILE_HEADER + 4)
    height = abs(height)
    if not (0 < width <= MAX_DIMENSION and 0 < height <= MAX_DIMENSION):
        return 0
    if width * height > MAX_PIXELS:
        return 0
    return png_size_bound(width, height) + png_size_bound(*thumbnail_size(width, height))


def convert(data, png_file, thumb_file):
    """Writes the PNG and the thumbnail of a BMP file image (bytes or a memory map) to two
    open binary files. Returns (width, height, bits per pixel, thumb width, thumb height);
    raises Unsupported."""
    info = read_info(data)
    converter = RowConverter(info)
    thumb_width, thumb_height = thumbnail_size(info.width, info.height)
    # Nearest neighbour: which source rows and columns the thumbnail takes.
    wanted_rows = {}
    for ty in range(thumb_height):
        wanted_rows.setdefault(ty * info.height // thumb_height, []).append(ty)
    columns = [tx * info.width // thumb_width for tx in range(thumb_width)]
    thumb_rows = [b""] * thumb_height
    png = PngWriter(png_file, info.width, info.height)
    for y in range(info.height):
        stored = y if info.top_down else info.height - 1 - y
        start = info.offset + stored * info.stride
        rgb = converter.convert(data[start:start + info.stride])
        png.row(rgb)
        for ty in wanted_rows.get(y, ()):
            thumb_rows[ty] = b"".join(rgb[3 * x:3 * x + 3] for x in columns)
    png.close()
    thumb = PngWriter(thumb_file, thumb_width, thumb_height)
    for rgb in thumb_rows:
        thumb.row(rgb)
    thumb.close()
    return info.width, info.height, info.bits, thumb_width, thumb_height
