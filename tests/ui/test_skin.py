"""The skin generator writes bitmaps and icons the start-up window can load and shape itself
with: exact BMP formats, sizes that fit the controls' fixed places, real alpha edges on the
buttons with their labels drawn in, and pure white only outside the window's outline.

Reads the files with the standard library only, independently of the generator's own checks.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile

PYTHON_WITH_PILLOW = "/usr/bin/python3"
WHITE = (255, 255, 255)

# Where the program places its controls (client coordinates).
CLOSE_POS = (540, 0)
STATUS_RECT = (266, 184, 260, 22)
PROGRESS_POS = (266, 136)
LEFT_BUTTON_POS = (266, 242)
RIGHT_BUTTON_POS = (403, 242)
VERSION_POS = (21, 320)
TEXT_ROW = 320
TEXT_HEIGHT = 13  # the 8-pixel bold font can come out as the 13-pixel bitmap font on Windows

# number: bits per pixel
BITMAPS = {1013: 24, 1014: 24, 1015: 24, 1016: 24, 1029: 24, 1030: 24}
CLOSE = (1014, 1015, 1016)  # normal, hover, pressed
BUTTONS = {  # normal, disabled, pressed, hover
    "update": (1023, 1024, 1025, 1044, "left"),
    "cancel": (1035, 1036, 1037, 1045, "left"),
    "start": (1026, 1027, 1028, 1046, "right"),
    "install": (1038, 1039, 1040, 1047, "right"),
    "start_ru": (1041, 1042, 1043, 1048, "right"),
}
BUTTONS_BY_NUMBER = {n: ids[4] for ids in BUTTONS.values() for n in ids[:4]}
BITMAPS.update({number: 32 for number in BUTTONS_BY_NUMBER})
ICONS = {107: [32, 48], 108: [16]}


class Bitmap:
    def __init__(self, path):
        data = path.read_bytes()
        magic, file_size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
        (self.header_size, self.width, self.height, self.planes, self.bits,
         self.compression) = struct.unpack_from("<IiiHHI", data, 14)
        assert magic == b"BM" and file_size == len(data), f"{path.name}: not a whole BMP"
        step = self.bits // 8
        stride = (self.width * step + 3) & ~3
        rows = abs(self.height)
        assert offset + stride * rows == len(data), f"{path.name}: pixel data size"
        self.rows = []
        for y in range(rows):
            stored = rows - 1 - y if self.height > 0 else y
            start = offset + stored * stride
            line = data[start:start + self.width * step]
            # BGR(A) in the file; kept as (r, g, b[, a]).
            self.rows.append([(line[i + 2], line[i + 1], line[i]) + tuple(line[i + 3:i + step])
                              for i in range(0, len(line), step)])

    @property
    def size(self):
        return self.width, abs(self.height)

    def rgb(self, x, y):
        return self.rows[y][x][:3]

    def alpha(self, x, y):
        return self.rows[y][x][3]


def icon_sizes(path):
    data = path.read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), f"{path.name}: not an icon file"
    sizes = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        blob = data[offset:offset + length]
        assert len(blob) == length, f"{path.name}: entry {i} is cut short"
        if blob[:8] != b"\x89PNG\r\n\x1a\n":
            header_size, bw, bh, _, bbits = struct.unpack_from("<IiiHH", blob, 0)
            assert header_size == 40 and bw == w and bh == 2 * h, f"{path.name}: entry {i} header"
            assert bbits == 32, f"{path.name}: entry {i} has {bbits} bits, wants 32 with alpha"
            alphas = {blob[40 + 4 * p + 3] for p in range(w * h)}
            assert 0 in alphas and 255 in alphas, f"{path.name}: entry {i} has no shaped alpha"
        sizes.append(w or 256)
    return sorted(sizes)


def generate(source, out):
    script = source / "src" / "resources" / "skin" / "make_skin.py"
    run = subprocess.run([PYTHON_WITH_PILLOW, str(script), str(out)], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, f"make_skin.py failed ({run.returncode}):\n{run.stderr}"


def check_rc(out):
    lines = (out / "skin.rc").read_text(encoding="ascii").splitlines()
    named = {}
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("BITMAP", "ICON"):
            named[(int(parts[0]), parts[1])] = parts[2].strip('"')
    wanted = {(n, "BITMAP") for n in BITMAPS} | {(n, "ICON") for n in ICONS}
    assert set(named) == wanted, f"skin.rc names {sorted(named)}, wants {sorted(wanted)}"
    for name in named.values():
        assert (out / name).is_file(), f"skin.rc names {name}, which was not written"


def check_formats(bitmaps):
    for number, bits in BITMAPS.items():
        b = bitmaps[number]
        assert b.header_size == 40 and b.planes == 1, f"{number}: header {b.header_size}"
        assert b.bits == bits, f"{number}: {b.bits} bits per pixel, wants {bits}"
        assert b.compression == 0, f"{number}: compression {b.compression}, wants BI_RGB"
        assert b.height > 0, f"{number}: rows stored top-down, wants bottom-up"


def flood_outside(back):
    """White pixels joined to the picture's border: what the outline leaves out."""
    w, h = back.size
    outside = set()
    todo = [(x, y) for x in range(w) for y in (0, h - 1)] + [(x, y) for y in range(h)
                                                              for x in (0, w - 1)]
    while todo:
        x, y = todo.pop()
        if (x, y) in outside or not (0 <= x < w and 0 <= y < h) or back.rgb(x, y) != WHITE:
            continue
        outside.add((x, y))
        todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    return outside


def check_background(bitmaps):
    back = bitmaps[1013]
    w, h = back.size
    close = bitmaps[1014]
    assert w >= CLOSE_POS[0] + close.width, f"background {w} wide hides the close button"
    inner = (16, 24, w - 16, h - 16)

    def in_inner(x, y):
        return inner[0] <= x < inner[2] and inner[1] <= y < inner[3]

    whites = {(x, y) for y in range(h) for x in range(w) if back.rgb(x, y) == WHITE}
    assert whites, "the background has no white: the window would not be shaped"
    assert (0, 0) in whites and (w - 1, h - 1) in whites, "the outer corners are not cut off"
    inside_white = sorted(p for p in whites if in_inner(*p))
    assert not inside_white, f"pure white inside the inner rectangle at {inside_white[:5]}"
    holes = sorted(whites - flood_outside(back))
    assert not holes, f"pure white pixels inside the outline (holes in the window) at {holes[:5]}"

    def in_window(x, y):
        return back.rgb(x, y) != WHITE or in_inner(x, y)

    # Every control lies on the window, and so do the footer texts.
    boxes = [STATUS_RECT, PROGRESS_POS + bitmaps[1029].size,
             (VERSION_POS[0], TEXT_ROW, w - 16 - VERSION_POS[0], TEXT_HEIGHT)]
    for number in (ids[0] for ids in BUTTONS.values()):
        row = BUTTONS_BY_NUMBER[number]
        pos = LEFT_BUTTON_POS if row == "left" else RIGHT_BUTTON_POS
        boxes.append(pos + bitmaps[number].size)
    for x0, y0, bw, bh in boxes:
        assert x0 + bw <= w and y0 + bh <= h, f"control at ({x0}, {y0}) leaves the background"
        assert all(in_window(x, y) for x in range(x0, x0 + bw) for y in range(y0, y0 + bh)), \
            f"control at ({x0}, {y0}) is partly cut out of the window"
    for number in CLOSE:
        pic = bitmaps[number]
        for y in range(pic.size[1]):
            for x in range(pic.size[0]):
                if pic.rgb(x, y) != WHITE:
                    assert in_window(CLOSE_POS[0] + x, CLOSE_POS[1] + y), \
                        f"{number}: pixel ({x}, {y}) of the close button is cut out"


def check_close(bitmaps):
    normal, hover, pressed = (bitmaps[n] for n in CLOSE)
    assert normal.size == pressed.size == hover.size, "close pictures differ in size"
    w, h = normal.size
    for pic, number in zip((normal, hover, pressed), CLOSE):
        corners = [pic.rgb(0, 0), pic.rgb(w - 1, 0), pic.rgb(0, h - 1), pic.rgb(w - 1, h - 1)]
        assert corners == [WHITE] * 4, f"{number}: corners are not the transparent white"
        assert pic.rgb(w // 2, h // 2) != WHITE, f"{number}: the glyph's centre is transparent"
    assert normal.rows != pressed.rows, "the pressed close button looks like the normal one"
    assert hover.rows not in (normal.rows, pressed.rows), "the close button does not light up"


def check_buttons(bitmaps, background_width):
    sizes = {bitmaps[n].size for n in BUTTONS_BY_NUMBER}
    assert len(sizes) == 1, f"buttons differ in size: {sizes}"
    (w, h), = sizes
    assert LEFT_BUTTON_POS[0] + w <= RIGHT_BUTTON_POS[0], f"left buttons {w} wide overlap the right"
    assert RIGHT_BUTTON_POS[0] + w <= background_width - 16, \
        f"right buttons {w} wide leave the window"

    for name, ids in BUTTONS.items():
        pics = [bitmaps[n] for n in ids[:4]]
        assert len({tuple(map(tuple, p.rows)) for p in pics}) == 4, f"{name}: states look alike"
        for number, pic in zip(ids[:4], pics):
            # The shadow fades out inside the picture instead of being cut by its border.
            border = [pic.alpha(x, y) for x in range(w) for y in (0, h - 1)]
            border += [pic.alpha(x, y) for y in range(h) for x in (0, w - 1)]
            assert max(border) == 0, f"{number}: the picture's border is not clear"
            # The rounded face's corner is anti-aliased: soft pixels border solid ones.
            assert any(0 < pic.alpha(x, y) < 255 and 255 in (pic.alpha(x + 1, y),
                                                             pic.alpha(x, y + 1))
                       for x in range(h // 2) for y in range(h // 2)), \
                f"{number}: the face's top-left corner has no anti-aliased edge"
            assert ink_pixels(pic) >= 40, f"{number}: no label drawn on the face"

    # The labels themselves differ between buttons of the same look.
    for a, b in (("start", "install"), ("start", "start_ru"), ("update", "cancel")):
        assert bitmaps[BUTTONS[a][0]].rows != bitmaps[BUTTONS[b][0]].rows, f"{a} looks like {b}"


def ink_pixels(pic):
    """Solid pixels in the face's middle that stand out from the face colour beside them."""
    w, h = pic.size
    count = 0
    for y in range(h // 4, h * 3 // 4):
        reference = pic.rgb(w // 8 + 4, y)
        for x in range(w // 4, w * 3 // 4):
            if pic.alpha(x, y) == 255:
                count += sum(abs(c - r) for c, r in zip(pic.rgb(x, y), reference)) > 90
    return count


def check_progress(bitmaps, background_width):
    back, fill = bitmaps[1029], bitmaps[1030]
    assert back.size == fill.size, f"progress back {back.size} and fill {fill.size} differ"
    w, h = back.size
    assert PROGRESS_POS[0] + w <= background_width - 16, "the progress bar leaves the window"
    # The fill is a whole bar, so any left part of it shows progress.
    y = h // 2
    differing = sum(back.rgb(x, y) != fill.rgb(x, y) for x in range(4, w - 4))
    assert differing >= (w - 8) * 0.95, f"the fill covers only {differing} of {w - 8} columns"


def main():
    source, binary = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    binary.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="skin-", dir=binary) as scratch:
        out = pathlib.Path(scratch)
        generate(source, out)
        check_rc(out)
        bitmaps = {n: Bitmap(out / f"{n}.bmp") for n in BITMAPS}
        check_formats(bitmaps)
        width = bitmaps[1013].size[0]
        check_background(bitmaps)
        check_close(bitmaps)
        check_buttons(bitmaps, width)
        check_progress(bitmaps, width)
        for number, sides in ICONS.items():
            got = icon_sizes(out / f"{number}.ico")
            assert got == sides, f"{number}.ico holds {got}, wants {sides}"
        assert (out / "preview.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", "no preview"
    print("skin checked: formats, sizes, alpha edges, labels, outline")
    return 0


if __name__ == "__main__":
    sys.exit(main())
