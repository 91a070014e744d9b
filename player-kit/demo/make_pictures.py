#!/usr/bin/env python3
"""Draws the pictures of the demonstration lobby (lobby.scene) as 32-bit BMP files with
alpha: roulette.bmp, slots.bmp, poker.bmp and logo.bmp, into the folder given.

    python3 make_pictures.py OUTPUT_FOLDER

Standard library only; each picture is drawn from shapes with 4 x 4 samples per pixel, so
that its edges are smooth over any background.
"""
import math
import os
import struct
import sys

SIZE = 128
SAMPLES = 4


def write_bmp(path, width, height, pixels):
    """pixels: rows top first of (r, g, b, a) tuples, not premultiplied."""
    rows = []
    for row in reversed(pixels):
        rows.append(b"".join(struct.pack("<BBBB", b, g, r, a) for (r, g, b, a) in row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(data), 2835, 2835, 0, 0)
    # Written under another name first, so that a reader never finds half a picture.
    with open(path + ".part", "wb") as out:
        out.write(header + info + data)
    os.replace(path + ".part", path)


def render(shade, width=SIZE, height=SIZE):
    """shade(x, y) -> (r, g, b) or None, with x and y from -1 to 1 (y up)."""
    pixels = []
    for py in range(height):
        row = []
        for px in range(width):
            total = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = ((px + (sx + 0.5) / SAMPLES) / width) * 2 - 1
                    y = 1 - ((py + (sy + 0.5) / SAMPLES) / height) * 2
                    colour = shade(x, y)
                    if colour is not None:
                        hits += 1
                        for i in range(3):
                            total[i] += colour[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(c / hits) for c in total) + (255 * hits // SAMPLES ** 2,))
        pixels.append(row)
    return pixels


GOLD = (212, 175, 55)
DARK_GOLD = (150, 115, 30)


def roulette(x, y):
    r = math.hypot(x, y)
    if r > 0.97:
        return None
    if r > 0.86:
        return GOLD
    if r > 0.46:
        sector = int(((math.atan2(y, x) + math.pi) / (2 * math.pi)) * 37) % 37
        if sector == 0:
            return (20, 140, 60)
        return (190, 25, 30) if sector % 2 else (25, 25, 25)
    if r > 0.42:
        return DARK_GOLD
    if r > 0.14:
        # Spokes of the turret over the wooden cone.
        angle = math.atan2(y, x) % (math.pi / 2)
        if abs(angle - math.pi / 4) < 0.08:
            return GOLD
        return (110, 62, 30)
    return GOLD


def heart(x, y):
    return (x * x + y * y - 1) ** 3 - x * x * y ** 3 <= 0


def poker(x, y):
    # A card, 0.72 wide, with round corners and a red heart in the middle.
    half_width, half_height, corner = 0.72, 0.97, 0.14
    dx = max(abs(x) - (half_width - corner), 0)
    dy = max(abs(y) - (half_height - corner), 0)
    if math.hypot(dx, dy) > corner:
        return None
    if math.hypot(dx, dy) > corner - 0.03 or abs(x) > half_width - 0.03 or abs(y) > half_height - 0.03:
        return (180, 180, 180)
    if heart(x / 0.45, (y + 0.05) / 0.45):
        return (200, 20, 40)
    return (250, 250, 245)


def slots(x, y):
    # A machine front with three windows: cherry, lemon, plum.
    if abs(x) > 0.95 or abs(y) > 0.8:
        return None
    if abs(x) > 0.88 or abs(y) > 0.72:
        return GOLD
    for index, colour in enumerate([(210, 20, 40), (240, 210, 40), (120, 40, 150)]):
        cx = -0.56 + index * 0.56
        if abs(x - cx) < 0.24 and abs(y) < 0.38:
            if math.hypot(x - cx, y + 0.05) < 0.17:
                return colour
            if index == 0 and abs(x - cx - 0.05) < 0.02 and 0.1 < y < 0.3:
                return (40, 130, 40)
            return (250, 248, 240)
    return (140, 20, 30)


def logo(x, y):
    # A casino chip: red with white insets, a gold inner disc and a black spade.
    r = math.hypot(x, y)
    if r > 0.97:
        return None
    if r > 0.62:
        sector = int(((math.atan2(y, x) + math.pi) / (2 * math.pi)) * 16)
        if r > 0.72 and sector % 2 == 0:
            return (245, 245, 240)
        return (175, 20, 30)
    if r > 0.56:
        return DARK_GOLD
    # A spade is a heart upside down over a small stem.
    if heart(x / 0.3, -(y - 0.02) / 0.3):
        return (20, 20, 20)
    if -0.4 < y < -0.05 and abs(x) < 0.03 + (-0.05 - y) * 0.35:
        return (20, 20, 20)
    return GOLD


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, shade in [("roulette", roulette), ("slots", slots), ("poker", poker), ("logo", logo)]:
        write_bmp(os.path.join(folder, name + ".bmp"), SIZE, SIZE, render(shade))


if __name__ == "__main__":
    main()
