#!/usr/bin/python3
"""Draws the skin of the start-up update window and writes it as Windows resources.

    make_skin.py OUTPUT_DIR

Writes into OUTPUT_DIR the bitmaps the window loads by number (background, close button,
image buttons, progress bar), the program's icons, `skin.rc` that names them for the
resource compiler, and `preview.png`, a picture of the finished window for review.

Needs Pillow (Debian's python3-pil) and the DejaVu fonts (fonts-dejavu-core). Everything is
drawn from code, so the same script always writes the same bytes.
"""

import os
import struct
import sys

try:
    from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont
except ImportError:
    sys.exit(f"make_skin: {sys.executable} has no Pillow; run it with Debian's /usr/bin/python3 "
             "(package python3-pil)")

# --- Where the window puts things (client coordinates) ------------------------------------
# The controls sit at fixed places in the program; the background is drawn around them.

WIDTH, HEIGHT = 576, 344
INNER = (16, 24, WIDTH - 16, HEIGHT - 16)  # always part of the window, whatever its pixels
CLOSE_POS = (540, 0)
VERSION_POS = (21, 320)
NOTICE_POS = (437, 320)
FOOTER_TEXT_HEIGHT = 13  # the 8-pixel bold font may come out as a 13-pixel bitmap font
STATUS_RECT = (266, 184, 260, 22)
PROGRESS_POS = (266, 136)
LEFT_BUTTON_POS = (266, 242)  # Update / Cancel
RIGHT_BUTTON_POS = (403, 242)  # Start / Install

CLOSE_SIZE = (24, 24)
BUTTON_SIZE = (128, 42)
PROGRESS_SIZE = (264, 14)

# Shape of the window: a brand column and a small shoulder for the close button rise to
# the top edge; the content panel between them starts a little lower.
EDGE = 6  # the outline's distance from the bitmap's left, right and bottom sides
PANEL_TOP = 14
BRAND_RIGHT = 248
SHOULDER_LEFT = 528
CORNER = 14
STEP = 6  # radius where a raised part turns down towards the panel
FILLET = 8  # PANEL_TOP - STEP: the concave turn onto the panel's top edge
FOOTER_TOP = 306

# The right-hand column that the two button faces and the progress bar span.
COLUMN_LEFT, COLUMN_RIGHT = 268, 529

WHITE = (255, 255, 255)
OFF_WHITE = (254, 254, 254)
TEXT_BLUE = (0xA7, 0xD1, 0xEC)  # the program's colour for status, version and notice

SS = 4  # supersampling factor for anti-aliased shapes

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


class SkinError(Exception):
    pass


# --- Small drawing helpers ----------------------------------------------------------------


def rgb(hex_text):
    value = int(hex_text.lstrip("#"), 16)
    return (value >> 16 & 255, value >> 8 & 255, value & 255)


def font(name, size):
    path = os.path.join(FONT_DIR, name)
    if not os.path.exists(path):
        raise SkinError(f"font {path} is missing (package fonts-dejavu-core)")
    return ImageFont.truetype(path, size)


def scale_box(box):
    """A box in pixels (right and bottom exclusive) as ImageDraw's inclusive hi-res box."""
    x0, y0, x1, y1 = box
    return (x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1)


def hires(size):
    return Image.new("L", (size[0] * SS, size[1] * SS), 0)


def down(mask_hi):
    return mask_hi.resize((mask_hi.width // SS, mask_hi.height // SS), Image.BOX)


def rounded_mask(size, box, radius):
    """Coverage of a rounded rectangle, anti-aliased."""
    mask = hires(size)
    ImageDraw.Draw(mask).rounded_rectangle(scale_box(box), radius * SS, fill=255)
    return down(mask)


def fade(mask, opacity):
    return mask.point(lambda v: round(v * opacity))


def paint(image, colour, mask, opacity=1.0):
    """Paints a solid colour or an image of the same size over `image` through `mask`."""
    if opacity != 1.0:
        mask = fade(mask, opacity)
    layer = colour if isinstance(colour, Image.Image) else Image.new("RGB", image.size, colour)
    image.paste(layer, (0, 0), mask)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def vertical_gradient(size, stops):
    """`stops`: (position 0..1, colour) pairs in order."""
    w, h = size
    column = Image.new("RGB", (1, h))
    column.putdata([_gradient_at(stops, y / max(1, h - 1)) for y in range(h)])
    return column.resize((w, h), Image.NEAREST)


def horizontal_gradient(size, stops):
    w, h = size
    row = Image.new("RGB", (w, 1))
    row.putdata([_gradient_at(stops, x / max(1, w - 1)) for x in range(w)])
    return row.resize((w, h), Image.NEAREST)


def _gradient_at(stops, t):
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return mix(c0, c1, 0.0 if p1 == p0 else (t - p0) / (p1 - p0))
    return stops[-1][1]


def glow_mask(size, centre, radii, strength):
    """A soft elliptical light: full `strength` at the centre, fading smoothly to nothing."""
    w, h = size
    cx, cy = centre
    rx, ry = radii
    data = []
    for y in range(h):
        dy = (y + 0.5 - cy) / ry
        for x in range(w):
            dx = (x + 0.5 - cx) / rx
            d = dx * dx + dy * dy
            data.append(0 if d >= 1 else round(255 * strength * (1 - d) ** 2))
    mask = Image.new("L", size)
    mask.putdata(data)
    return mask


def text_width(text, face, spacing=0):
    return sum(face.getlength(ch) for ch in text) + spacing * (len(text) - 1)


def text_mask(size, text, face, origin, spacing=0):
    """Coverage of a text line whose top-left is `origin`, with extra letter spacing."""
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    x, y = origin
    if spacing == 0:
        draw.text((x, y), text, font=face, fill=255)
        return mask
    for ch in text:
        draw.text((x, y), ch, font=face, fill=255)
        x += face.getlength(ch) + spacing
    return mask


def centred_text_mask(size, text, face, centre_x, top, spacing=0):
    left = round(centre_x - text_width(text, face, spacing) / 2)
    return text_mask(size, text, face, (left, top), spacing)


def erode(mask, pixels):
    return mask.filter(ImageFilter.MinFilter(2 * pixels + 1))


# --- The mark ------------------------------------------------------------------------------

# A geometric "K" in a unit square: stem, upper arm and lower leg.
K_STEM = [(0.20, 0.14), (0.38, 0.14), (0.38, 0.86), (0.20, 0.86)]
K_ARM = [(0.43, 0.52), (0.70, 0.14), (0.91, 0.14), (0.43, 0.815)]
K_LEG = [(0.55, 0.56), (0.66, 0.42), (0.92, 0.86), (0.71, 0.86)]


def k_mask(size, box, gap=True):
    """Coverage of the mark's letter inside `box` (x, y, side) at the given image size.
    Without `gap` the arms touch the stem, which keeps the letter whole at 16 pixels."""
    bx, by, side = box
    mask = hires(size)
    draw = ImageDraw.Draw(mask)
    shift = 0.0 if gap else -0.05
    for poly, dx in ((K_STEM, 0.0), (K_ARM, shift), (K_LEG, shift)):
        draw.polygon([((bx + (px + dx) * side) * SS, (by + py * side) * SS) for px, py in poly],
                     fill=255)
    return down(mask)


GOLD_STOPS = [(0.0, rgb("#F6E0A0")), (0.45, rgb("#E2B95E")), (1.0, rgb("#B5852C"))]


def emblem(image, centre, radius):
    """The brand medallion: a dark disc with a gold ring and the gold letter."""
    size = image.size
    cx, cy = centre
    disc_box = (cx - radius, cy - radius, cx + radius, cy + radius)

    def disc(inset):
        mask = hires(size)
        x0, y0, x1, y1 = disc_box
        ImageDraw.Draw(mask).ellipse(scale_box((x0 + inset, y0 + inset, x1 - inset, y1 - inset)),
                                     fill=255)
        return down(mask)

    gold = vertical_gradient(size, [(0.0, GOLD_STOPS[0][1]),
                                    ((cy - radius) / size[1], GOLD_STOPS[0][1]),
                                    ((cy + radius) / size[1], GOLD_STOPS[2][1]),
                                    (1.0, GOLD_STOPS[2][1])])
    shadow = disc(0).filter(ImageFilter.GaussianBlur(6))
    paint(image, (0, 0, 0), ImageChops.offset(shadow, 0, 4), 0.55)
    paint(image, gold, disc(0))
    inner = vertical_gradient(size, [(0.0, rgb("#16303F")),
                                     ((cy - radius) / size[1], rgb("#16303F")),
                                     ((cy + radius) / size[1], rgb("#0A1822")),
                                     (1.0, rgb("#0A1822"))])
    paint(image, inner, disc(3))
    paint(image, gold, ImageChops.subtract(disc(6), disc(7)), 0.35)
    paint(image, gold, k_mask(size, (cx - radius * 0.62, cy - radius * 0.62, radius * 1.24)))


# --- Background (1013) ---------------------------------------------------------------------


def rounded_box_hi(size, box, radii):
    """Hi-res coverage of a rectangle with its own radius per corner (tl, tr, br, bl)."""
    mask = hires(size)
    draw = ImageDraw.Draw(mask)
    x0, y0, x1, y1 = box
    draw.rectangle(scale_box(box), fill=255)
    corners = ((x0, y0, 1, 1), (x1, y0, -1, 1), (x1, y1, -1, -1), (x0, y1, 1, -1))
    for (cx, cy, dx, dy), r in zip(corners, radii):
        if r == 0:
            continue
        square = (min(cx, cx + dx * r), min(cy, cy + dy * r), max(cx, cx + dx * r),
                  max(cy, cy + dy * r))
        draw.rectangle(scale_box(square), fill=0)
        ox, oy = cx + dx * r, cy + dy * r
        draw.ellipse(scale_box((ox - r, oy - r, ox + r, oy + r)), fill=255)
    return mask


def outline_mask():
    """Coverage of the window's shape at SS times the resolution."""
    size = (WIDTH, HEIGHT)
    parts = [
        rounded_box_hi(size, (EDGE, PANEL_TOP, WIDTH - EDGE, HEIGHT - EDGE), (CORNER,) * 4),
        # The raised brand column and the close button's shoulder: round on the outside,
        # a small radius then a concave fillet where they step down to the panel.
        rounded_box_hi(size, (EDGE, 0, BRAND_RIGHT, PANEL_TOP + CORNER), (CORNER, STEP, 0, 0)),
        rounded_box_hi(size, (SHOULDER_LEFT, 0, WIDTH - EDGE, PANEL_TOP + CORNER),
                       (STEP, CORNER, 0, 0)),
    ]
    for corner_x, direction in ((BRAND_RIGHT, 1), (SHOULDER_LEFT, -1)):
        fillet = hires(size)
        draw = ImageDraw.Draw(fillet)
        x_far = corner_x + direction * FILLET
        square = (min(corner_x, x_far), PANEL_TOP - FILLET, max(corner_x, x_far), PANEL_TOP)
        draw.rectangle(scale_box(square), fill=255)
        circle = (x_far - FILLET, PANEL_TOP - 2 * FILLET, x_far + FILLET, PANEL_TOP)
        draw.ellipse(scale_box(circle), fill=0)
        parts.append(fillet)
    shape = parts[0]
    for part in parts[1:]:
        shape = ImageChops.lighter(shape, part)
    return shape


def background():
    """Returns the background picture and the mask of its inside (255 = part of the window)."""
    size = (WIDTH, HEIGHT)
    shape_hi = outline_mask()
    coverage = down(shape_hi)
    inside = coverage.point(lambda v: 255 if v >= 128 else 0)

    image = vertical_gradient(size, [(0.0, rgb("#172A3D")), (0.55, rgb("#101F2E")),
                                     (1.0, rgb("#0B1620"))])
    paint(image, rgb("#2A7F8A"), glow_mask(size, (470, 30), (300, 190), 0.22))
    paint(image, rgb("#1B3F5A"), glow_mask(size, (400, 330), (260, 120), 0.25))

    # Brand column: deeper teal, a warm light behind the medallion, a hairline edge.
    brand = Image.new("L", size, 0)
    ImageDraw.Draw(brand).rectangle((0, 0, BRAND_RIGHT - 1, FOOTER_TOP - 1), fill=255)
    paint(image, vertical_gradient(size, [(0.0, rgb("#0F3442")), (0.9, rgb("#0A1E29")),
                                          (1.0, rgb("#0A1C26"))]), brand)
    paint(image, rgb("#1F6C77"), glow_mask(size, (127, 40), (240, 170), 0.30))
    paint(image, rgb("#C99A3C"), glow_mask(size, (127, 112), (120, 100), 0.13))
    divider = Image.new("L", size, 0)
    ImageDraw.Draw(divider).line((BRAND_RIGHT - 1, 0, BRAND_RIGHT - 1, FOOTER_TOP - 1), fill=255)
    divider = ImageChops.multiply(divider, glow_mask(size, (BRAND_RIGHT, 160), (4, 190), 1.0))
    paint(image, rgb("#D8B46A"), divider, 0.55)

    emblem(image, (127, 104), 46)
    wordmark_face = font("DejaVuSans-Bold.ttf", 19)
    gold = vertical_gradient(size, [(0.0, rgb("#F3DC9A")), (0.52, rgb("#F3DC9A")),
                                    (0.6, rgb("#C89A40")), (1.0, rgb("#C89A40"))])
    word = centred_text_mask(size, "KESTRELON", wordmark_face, 127, 170, spacing=3)
    paint(image, (0, 0, 0), ImageChops.offset(word, 0, 1), 0.6)
    paint(image, gold, word)
    rule = Image.new("L", size, 0)
    ImageDraw.Draw(rule).line((97, 203, 157, 203), fill=255)
    rule = ImageChops.multiply(rule, glow_mask(size, (127, 203), (34, 3), 1.0))
    paint(image, rgb("#D8B46A"), rule, 0.9)
    tagline = centred_text_mask(size, "ONLINE CASINO", font("DejaVuSans.ttf", 10), 127, 212,
                                spacing=3)
    paint(image, rgb("#7CC6C8"), tagline)

    # Content column: a welcome line above the progress bar.
    centre = (COLUMN_LEFT + COLUMN_RIGHT) / 2
    heading = centred_text_mask(size, "Welcome to Kestrelon", font("DejaVuSans-Bold.ttf", 18),
                                centre, 62)
    paint(image, (0, 0, 0), ImageChops.offset(heading, 0, 1), 0.5)
    paint(image, rgb("#EEF3F7"), heading)
    sub = centred_text_mask(size, "Your games are being prepared", font("DejaVuSans.ttf", 11),
                            centre, 92)
    paint(image, rgb("#8FA8BA"), sub)

    # Footer band for the version and the notice, with a fading gold hairline above it.
    footer = Image.new("L", size, 0)
    ImageDraw.Draw(footer).rectangle((0, FOOTER_TOP, WIDTH, HEIGHT), fill=255)
    paint(image, rgb("#070E15"), footer, 0.55)
    hairline = Image.new("L", size, 0)
    ImageDraw.Draw(hairline).line((0, FOOTER_TOP, WIDTH, FOOTER_TOP), fill=255)
    hairline = ImageChops.multiply(hairline, glow_mask(size, (WIDTH / 2, FOOTER_TOP),
                                                       (WIDTH / 2, 2), 1.0))
    paint(image, rgb("#D8B46A"), hairline, 0.6)
    responsible_face = font("DejaVuSans.ttf", 9)
    badge_x, badge_y = 246, 317
    badge = rounded_box_hi(size, (badge_x, badge_y, badge_x + 22, badge_y + 13), (4,) * 4)
    badge = ImageChops.subtract(down(badge), down(erode(badge, SS)))
    paint(image, rgb("#6F8A9C"), badge)
    paint(image, rgb("#8AA3B4"), centred_text_mask(size, "18+", font("DejaVuSans-Bold.ttf", 8),
                                                   badge_x + 11, badge_y + 2))
    paint(image, rgb("#6F8A9C"), text_mask(size, "Play responsibly", responsible_face,
                                           (badge_x + 28, badge_y + 1)))

    # A fine inner edge light, then the outline's edge blends into a dark rim.
    rim = ImageChops.subtract(coverage, down(erode(shape_hi, SS)))
    paint(image, rgb("#5E7F99"), rim, 0.35)
    edged = Image.new("RGB", size, rgb("#05080C"))
    edged.paste(image, (0, 0), coverage)
    return cut_out(edged, inside), inside


def cut_out(image, inside):
    """Pure white marks what the window region leaves out, so it appears nowhere inside."""
    pixels = image.load()
    mask = inside.load()
    for y in range(image.height):
        for x in range(image.width):
            if mask[x, y] == 0:
                pixels[x, y] = WHITE
            elif pixels[x, y] == WHITE:
                pixels[x, y] = OFF_WHITE
    return image


# --- Close button (1014 normal, 1015 hover, 1016 pressed) -----------------------------------


def close_button(back, state):
    """The round close button over the background it sits on; white where it is clear."""
    size = CLOSE_SIZE
    under = back.crop((CLOSE_POS[0], CLOSE_POS[1], CLOSE_POS[0] + size[0],
                       CLOSE_POS[1] + size[1]))
    disc_hi = hires(size)
    ImageDraw.Draw(disc_hi).ellipse(scale_box((2, 2, 22, 22)), fill=255)
    disc = down(disc_hi)
    ring = ImageChops.subtract(disc, down(erode(disc_hi, SS)))
    cross_hi = hires(size)
    draw = ImageDraw.Draw(cross_hi)
    for (x0, y0), (x1, y1) in (((8.5, 8.5), (15.5, 15.5)), ((15.5, 8.5), (8.5, 15.5))):
        draw.line((x0 * SS, y0 * SS, x1 * SS, y1 * SS), fill=255, width=round(1.7 * SS))
    cross = down(cross_hi)

    image = under.copy()
    if state == "pressed":
        paint(image, rgb("#04080C"), disc, 0.55)
        paint(image, rgb("#D8B46A"), ring, 0.8)
        paint(image, rgb("#E9C877"), cross)
    elif state == "hover":
        paint(image, rgb("#0F2230"), disc, 0.6)
        paint(image, rgb("#D8B46A"), ring, 0.55)
        paint(image, rgb("#F4E7C4"), cross)
    else:
        paint(image, rgb("#0A141D"), disc, 0.45)
        paint(image, rgb("#8FA8BA"), ring, 0.45)
        paint(image, rgb("#C9D6E0"), cross)
    pixels, cover = image.load(), disc.load()
    for y in range(size[1]):
        for x in range(size[0]):
            if cover[x, y] == 0:
                pixels[x, y] = WHITE
            elif pixels[x, y] == WHITE:
                pixels[x, y] = OFF_WHITE
    return image


# --- Image buttons (per-pixel alpha) -------------------------------------------------------

FACE = (2, 3, 126, 35)  # the button's face inside its picture; the rest is shadow
FACE_RADIUS = 8

STYLES = {
    # top, bottom, border, label, label shadow (colour, dy), top light
    "gold": (rgb("#F5DC95"), rgb("#C4932F"), rgb("#7D5A17"), rgb("#2B1D05"),
             (rgb("#FBEBC0"), 1), rgb("#FFF6D8")),
    "teal": (rgb("#2E8F98"), rgb("#175A64"), rgb("#0C3940"), rgb("#F3FAFB"),
             (rgb("#082A30"), -1), rgb("#8ADCE2")),
    "slate": (rgb("#415468"), rgb("#273646"), rgb("#141D27"), rgb("#E6EDF2"),
              (rgb("#0C131A"), -1), rgb("#90A6B8")),
}
DISABLED = (rgb("#334250"), rgb("#26323E"), rgb("#18212A"), rgb("#7B8B99"),
            (rgb("#141B22"), -1), rgb("#4E6072"))

BUTTONS = [
    # normal, disabled, pressed ids; label; style; row
    ((1023, 1024, 1025), "UPDATE", "teal", "left"),
    ((1035, 1036, 1037), "CANCEL", "slate", "left"),
    ((1026, 1027, 1028), "START", "gold", "right"),
    ((1038, 1039, 1040), "INSTALL", "gold", "right"),
    ((1041, 1042, 1043), "ИГРАТЬ", "gold", "right"),
]
STATES = ("normal", "disabled", "pressed")
# The picture each button shows while the mouse is over it, by the button's normal picture.
HOVER = {1023: 1044, 1035: 1045, 1026: 1046, 1038: 1047, 1041: 1048}


def layer(colour, mask):
    """An RGBA layer of one colour whose alpha is `mask`."""
    result = Image.new("RGBA", mask.size, colour + (0,))
    result.putalpha(mask)
    return result


def button(label, style, state):
    size = BUTTON_SIZE
    top, bottom, border, ink, (shade, shade_dy), light = (
        DISABLED if state == "disabled" else STYLES[style])
    pressed = state == "pressed"
    if state == "hover":
        # Lit up: the face a little brighter from top to bottom.
        top, bottom = mix(top, WHITE, 0.18), mix(bottom, WHITE, 0.12)
    if pressed:
        top, bottom = mix(top, (0, 0, 0), 0.22), mix(bottom, (0, 0, 0), 0.12)
        top, bottom = bottom, top  # lit from below: pushed in
    sink = 1 if pressed else 0
    face_box = (FACE[0], FACE[1] + sink, FACE[2], FACE[3] + sink)

    face_hi = hires(size)
    ImageDraw.Draw(face_hi).rounded_rectangle(scale_box(face_box), FACE_RADIUS * SS, fill=255)
    face = down(face_hi)
    inner = down(erode(face_hi, SS))

    # A soft shadow under the face; narrower than the face, so that it stays inside the
    # picture rather than being cut off at its sides.
    shadow_drop, shadow_blur, shadow_alpha = (1, 1.0, 0.45) if pressed else (2, 1.6, 0.65)
    if state == "disabled":
        shadow_alpha = 0.35
    shadow = rounded_mask(size, (face_box[0] + 3, face_box[1] + shadow_drop, face_box[2] - 3,
                                 face_box[3] + shadow_drop), FACE_RADIUS)
    shadow = shadow.filter(ImageFilter.GaussianBlur(shadow_blur))
    picture = Image.new("RGBA", size, (0, 0, 0, 0))
    picture = Image.alpha_composite(picture, layer((0, 0, 0), fade(shadow, shadow_alpha)))

    fill = vertical_gradient(size, [(0.0, top), (face_box[1] / size[1], top),
                                    (face_box[3] / size[1], bottom), (1.0, bottom)])
    body = Image.new("RGB", size, border)
    body.paste(fill, (0, 0), inner)
    if not pressed and state != "disabled":
        # A light along the upper edge of the face.
        upper = ImageChops.subtract(inner, ImageChops.offset(inner, 0, 1))
        paint(body, light, upper, 0.7)
    face_face = font("DejaVuSans-Bold.ttf", 12)
    text_top = face_box[1] + (face_box[3] - face_box[1]) / 2 - 7.5
    centre_x = (face_box[0] + face_box[2]) / 2
    text = centred_text_mask(size, label, face_face, centre_x, round(text_top), spacing=1.2)
    paint(body, shade, ImageChops.offset(text, 0, shade_dy), 0.7 if state != "disabled" else 0.4)
    paint(body, ink, text)
    body_layer = body.convert("RGBA")
    body_layer.putalpha(face)
    picture = Image.alpha_composite(picture, body_layer)
    # Colour under fully clear pixels carries no meaning; keep it black.
    clear = picture.getchannel("A").point(lambda a: 255 if a == 0 else 0)
    picture.paste((0, 0, 0, 0), (0, 0), clear)
    return picture


# --- Progress bar (1029, 1030) -------------------------------------------------------------

TRACK = (2, 3, 262, 11)


def progress_pictures(back):
    size = PROGRESS_SIZE
    under = back.crop((PROGRESS_POS[0], PROGRESS_POS[1], PROGRESS_POS[0] + size[0],
                       PROGRESS_POS[1] + size[1]))
    track_hi = hires(size)
    ImageDraw.Draw(track_hi).rounded_rectangle(scale_box(TRACK), 4 * SS, fill=255)
    track = down(track_hi)
    inner = down(erode(track_hi, SS))
    rim = ImageChops.subtract(track, inner)
    lower_rim = ImageChops.multiply(rim, vertical_gradient(size, [(0, (0, 0, 0)), (0.5, (0, 0, 0)),
                                                                  (1, WHITE)]).convert("L"))

    empty = under.copy()
    paint(empty, rgb("#060C12"), track, 0.85)
    paint(empty, rgb("#6F8FA8"), lower_rim, 0.35)

    full = under.copy()
    glow = track.filter(ImageFilter.GaussianBlur(2.5))
    paint(full, rgb("#E2B95E"), glow, 0.35)
    paint(full, rgb("#3A2A0A"), track)
    gold = horizontal_gradient(size, [(0.0, rgb("#B07E26")), (0.6, rgb("#DDB257")),
                                      (1.0, rgb("#F4D88E"))])
    paint(full, gold, inner)
    upper = ImageChops.subtract(inner, ImageChops.offset(inner, 0, 1))
    paint(full, rgb("#FFF1C4"), upper, 0.6)
    return empty, full


# --- Icons (107, 108) ----------------------------------------------------------------------


def icon_image(side):
    """The mark as an app icon: a dark rounded tile with a gold letter."""
    size = (side, side)
    small = side <= 16
    inset = 0 if small else max(1, side // 16)
    radius = max(3, round(side * 0.22))
    tile = rounded_mask(size, (inset, inset, side - inset, side - inset), radius)
    colour = vertical_gradient(size, [(0.0, rgb("#1A4150")), (1.0, rgb("#0A1A24"))])
    gold = vertical_gradient(size, GOLD_STOPS)
    inner_side = side - 2 * inset
    letter_side = inner_side * (0.80 if small else 0.70)
    offset = inset + (inner_side - letter_side) / 2
    paint(colour, gold, k_mask(size, (offset, offset, letter_side), gap=not small))
    if not small:
        ring = ImageChops.subtract(tile, rounded_mask(size, (inset + 1, inset + 1, side - inset - 1,
                                                             side - inset - 1), radius - 1))
        paint(colour, gold, ring, 0.55)
    picture = colour.convert("RGBA")
    picture.putalpha(tile)
    return picture


def write_ico(path, images):
    """An icon file of 32-bit images with alpha (and the AND mask older systems read)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        w, h = image.size
        header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = image.load()
        xor = bytearray()
        for y in range(h - 1, -1, -1):
            for x in range(w):
                r, g, b, a = pixels[x, y]
                xor += bytes((b, g, r, a))
        mask_stride = ((w + 31) // 32) * 4
        and_mask = bytearray()
        for y in range(h - 1, -1, -1):
            row = bytearray(mask_stride)
            for x in range(w):
                if pixels[x, y][3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            and_mask += row
        blob = header + bytes(xor) + bytes(and_mask)
        entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(images)))
        for entry in entries:
            out.write(entry)
        for blob in blobs:
            out.write(blob)


# --- BMP files -----------------------------------------------------------------------------


def write_bmp(path, image):
    """An uncompressed bottom-up BMP: 24-bit for RGB images, 32-bit straight alpha for RGBA."""
    bits = 32 if image.mode == "RGBA" else 24
    if image.mode not in ("RGB", "RGBA"):
        raise SkinError(f"{path}: unexpected image mode {image.mode}")
    w, h = image.size
    stride = (w * bits // 8 + 3) & ~3
    pixels = image.load()
    data = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            p = pixels[x, y]
            row += bytes((p[2], p[1], p[0], p[3])) if bits == 32 else bytes((p[2], p[1], p[0]))
        row += bytes(stride - len(row))
        data += row
    file_header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(file_header + info + data)


def read_bmp(path):
    """Reads back a BMP as written above; returns (width, height, bits, rows top-down)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, file_size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    header_size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    problems = []
    if magic != b"BM" or file_size != len(data):
        problems.append("not a complete BMP file")
    if header_size != 40 or planes != 1:
        problems.append(f"header size {header_size}, planes {planes}")
    if compression != 0:
        problems.append(f"compression {compression}, not BI_RGB")
    if h <= 0:
        problems.append("rows are not stored bottom-up")
    if bits not in (24, 32):
        problems.append(f"{bits} bits per pixel")
    if problems:
        raise SkinError(f"{path}: " + "; ".join(problems))
    step = bits // 8
    stride = (w * step + 3) & ~3
    if offset + stride * h != len(data):
        raise SkinError(f"{path}: pixel data has the wrong length")
    rows = []
    for y in range(h):
        start = offset + (h - 1 - y) * stride
        row = data[start:start + w * step]
        rows.append([tuple(row[i:i + step]) for i in range(0, len(row), step)])
    return w, h, bits, rows


# --- Checks on what was written ------------------------------------------------------------


def check(condition, message):
    if not condition:
        raise SkinError(message)


def verify(out_dir, inside):
    def bmp(number, bits, size=None):
        path = os.path.join(out_dir, f"{number}.bmp")
        w, h, got_bits, rows = read_bmp(path)
        check(got_bits == bits, f"{number}.bmp has {got_bits} bits per pixel, needs {bits}")
        if size:
            check((w, h) == size, f"{number}.bmp is {w}x{h}, needs {size[0]}x{size[1]}")
        return w, h, rows

    white = (255, 255, 255)
    w, h, back = bmp(1013, 24, (WIDTH, HEIGHT))
    check(w >= CLOSE_POS[0] + CLOSE_SIZE[0], "the background leaves no room for the close button")
    region = inside.load()
    for y in range(h):
        for x in range(w):
            is_white = back[y][x][:3] == white
            in_inner = INNER[0] <= x < INNER[2] and INNER[1] <= y < INNER[3]
            check(not (is_white and in_inner), f"1013.bmp: pure white inside at ({x}, {y})")
            check(is_white == (region[x, y] == 0),
                  f"1013.bmp: pure white does not match the outline at ({x}, {y})")

    def in_window(x, y):
        return back[y][x][:3] != white or (INNER[0] <= x < INNER[2] and INNER[1] <= y < INNER[3])

    text_band = (VERSION_POS[0], VERSION_POS[1], INNER[2], VERSION_POS[1] + FOOTER_TEXT_HEIGHT)
    check(all(in_window(x, y) for x in range(text_band[0], text_band[2])
              for y in range(text_band[1], text_band[3])),
          "the footer texts would be cut off by the window's outline")

    for number in (1014, 1015, 1016):
        cw, ch, close = bmp(number, 24, CLOSE_SIZE)
        check(close[0][0] == white and close[ch - 1][cw - 1] == white,
              f"{number}.bmp: the corners must be white (transparent)")
        check(close[ch // 2][cw // 2] != white, f"{number}.bmp: the glyph is transparent")
        for y in range(ch):
            for x in range(cw):
                if close[y][x] != white:
                    check(in_window(CLOSE_POS[0] + x, CLOSE_POS[1] + y),
                          f"{number}.bmp: pixel ({x}, {y}) falls outside the window's shape")

    for ids, _, _, row in BUTTONS:
        left, top = LEFT_BUTTON_POS if row == "left" else RIGHT_BUTTON_POS
        check(left + BUTTON_SIZE[0] <= (RIGHT_BUTTON_POS[0] if row == "left" else INNER[2]),
              "the buttons of a row overlap the next one or leave the window")
        for number in ids + (HOVER[ids[0]],):
            _, _, rows = bmp(number, 32, BUTTON_SIZE)
            alphas = {p[3] for line in rows for p in line}
            check(0 in alphas and 255 in alphas and any(0 < a < 255 for a in alphas),
                  f"{number}.bmp: the alpha channel has no clear, solid and soft pixels")
            edge = rows[0] + rows[-1] + [line[0] for line in rows] + [line[-1] for line in rows]
            check(all(p[3] == 0 for p in edge),
                  f"{number}.bmp: the shadow is cut off at the picture's border")
        check(top + BUTTON_SIZE[1] <= INNER[3], "the buttons reach into the footer edge")

    _, _, empty = bmp(1029, 24, PROGRESS_SIZE)
    _, _, full = bmp(1030, 24, PROGRESS_SIZE)
    check(empty != full, "the progress fill looks like its back")
    check(PROGRESS_POS[0] + PROGRESS_SIZE[0] <= INNER[2], "the progress bar leaves the window")

    for name, sides in (("107.ico", [32, 48]), ("108.ico", [16])):
        with Image.open(os.path.join(out_dir, name)) as ico:
            got = sorted(s[0] for s in ico.info.get("sizes", ()))
            check(got == sides, f"{name} holds sizes {got}, needs {sides}")


# --- Preview -------------------------------------------------------------------------------


def checkerboard(size, cell=8):
    board = Image.new("RGB", size, rgb("#D9DDE1"))
    draw = ImageDraw.Draw(board)
    for y in range(0, size[1], cell):
        for x in range((y // cell % 2) * cell, size[0], 2 * cell):
            draw.rectangle((x, y, x + cell - 1, y + cell - 1), fill=rgb("#B9BFC6"))
    return board


def opaque_mask(image):
    """255 wherever a picture is not pure white (the colour TransparentBlt leaves out)."""
    r, g, b = (channel.point(lambda v: 255 if v == 255 else 0) for channel in image.split())
    return ImageChops.invert(ImageChops.multiply(ImageChops.multiply(r, g), b))


def region_mask(back):
    """The window's region: non-white pixels united with the inner rectangle."""
    mask = opaque_mask(back)
    ImageDraw.Draw(mask).rectangle((INNER[0], INNER[1], INNER[2] - 1, INNER[3] - 1), fill=255)
    return mask


def copyright_text():
    """The notice the built-in settings carry, so that the preview shows its real length."""
    ini = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "SETUP.INI")
    try:
        with open(ini, encoding="cp1251") as f:
            for line in f:
                if line.strip().lower().startswith("copyright="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "(c) Kestrelon"


def window_picture(back, pictures, status, percent, left, right):
    """The window as the program paints it. GDI texts are approximated with DejaVu Sans,
    which is what "MS Sans Serif" resolves to under Wine."""
    image = back.copy()
    draw = ImageDraw.Draw(image)
    close = pictures[1014]
    image.paste(close, CLOSE_POS, opaque_mask(close))
    small = font("DejaVuSans-Bold.ttf", 7)
    draw.text((VERSION_POS[0], VERSION_POS[1] + 1), "Version 12", font=small, fill=TEXT_BLUE)
    draw.text((NOTICE_POS[0], NOTICE_POS[1] + 1), copyright_text(), font=small, fill=TEXT_BLUE)
    status_face = font("DejaVuSans-Bold.ttf", 9)
    sx, sy, sw, sh = STATUS_RECT
    tw = draw.textlength(status, font=status_face)
    draw.text((sx + (sw - tw) // 2, sy + sh - 10 - 8 + 1), status, font=status_face, fill=TEXT_BLUE)
    image.paste(pictures[1029], PROGRESS_POS)
    fill_width = percent * PROGRESS_SIZE[0] // 100
    if fill_width:
        image.paste(pictures[1030].crop((0, 0, fill_width, PROGRESS_SIZE[1])), PROGRESS_POS)
    for number, pos in ((left, LEFT_BUTTON_POS), (right, RIGHT_BUTTON_POS)):
        if number:
            picture = pictures[number]
            image.paste(picture.convert("RGB"), pos, picture.getchannel("A"))
    return image


def preview(back, pictures):
    margin, gap, caption = 24, 36, 22
    windows = [
        ("Updating: Cancel, Start disabled, 40 %", "Checking for updates\u2026", 40, 1035, 1027),
        ("Ready: Update, Start", "Update was successful!", 100, 1023, 1026),
    ]
    sheet_cell = (BUTTON_SIZE[0] + 24, BUTTON_SIZE[1] + 34)
    sheet_rows = len(BUTTONS) + 1
    sheet_height = caption + sheet_rows * sheet_cell[1]
    total_w = margin * 2 + WIDTH * 2 + gap
    total_h = margin * 2 + caption + HEIGHT + gap + sheet_height
    canvas = Image.new("RGB", (total_w, total_h), rgb("#EEF0F2"))
    draw = ImageDraw.Draw(canvas)
    label_face = font("DejaVuSans.ttf", 12)
    region = region_mask(back)
    for i, (title, status, percent, left, right) in enumerate(windows):
        x = margin + i * (WIDTH + gap)
        y = margin + caption
        draw.text((x, margin), title, font=label_face, fill=rgb("#333A40"))
        board = checkerboard((WIDTH, HEIGHT))
        board.paste(window_picture(back, pictures, status, percent, left, right), (0, 0), region)
        canvas.paste(board, (x, y))

    top = margin + caption + HEIGHT + gap
    draw.text((margin, top), "Button states (normal, disabled, pressed, hover) on the background "
              "where they sit; close button normal, hover and pressed", font=label_face,
              fill=rgb("#333A40"))
    small_face = font("DejaVuSans.ttf", 10)
    for r, (ids, label, _, row) in enumerate(BUTTONS):
        ids = ids + (HOVER[ids[0]],)
        pos = LEFT_BUTTON_POS if row == "left" else RIGHT_BUTTON_POS
        under = back.crop((pos[0], pos[1], pos[0] + BUTTON_SIZE[0], pos[1] + BUTTON_SIZE[1]))
        for c, number in enumerate(ids):
            x = margin + c * sheet_cell[0]
            y = top + caption + r * sheet_cell[1]
            cell = under.copy()
            cell.paste(pictures[number].convert("RGB"), (0, 0), pictures[number].getchannel("A"))
            canvas.paste(cell, (x, y))
            draw.text((x, y + BUTTON_SIZE[1] + 3), f"{number} {label} {(STATES + ('hover',))[c]}",
                      font=small_face, fill=rgb("#555C63"))
        for c, number in enumerate(ids):
            x = margin + (4 + c) * sheet_cell[0] + 12
            y = top + caption + r * sheet_cell[1]
            board = checkerboard(BUTTON_SIZE, 4)
            board.paste(pictures[number].convert("RGB"), (0, 0), pictures[number].getchannel("A"))
            canvas.paste(board, (x, y))
    r = len(BUTTONS)
    for c, number in enumerate((1014, 1015, 1016)):
        x = margin + c * 60
        y = top + caption + r * sheet_cell[1]
        box = (CLOSE_POS[0], CLOSE_POS[1], CLOSE_POS[0] + CLOSE_SIZE[0],
               CLOSE_POS[1] + CLOSE_SIZE[1])
        under = back.crop(box)
        close = pictures[number]
        under.paste(close, (0, 0), opaque_mask(close))
        board = checkerboard(CLOSE_SIZE, 4)
        board.paste(under, (0, 0), region.crop(box))
        canvas.paste(board.resize((48, 48), Image.NEAREST), (x, y))
        draw.text((x, y + 50), str(number), font=small_face, fill=rgb("#555C63"))
    for c, (name, image) in enumerate((("107", pictures["107/48"]), ("107", pictures["107/32"]),
                                      ("108", pictures["108/16"]))):
        x = margin + 220 + c * 70
        y = top + caption + r * sheet_cell[1]
        board = checkerboard(image.size, 4)
        board.paste(image.convert("RGB"), (0, 0), image.getchannel("A"))
        canvas.paste(board, (x, y))
        draw.text((x, y + 50), f"{name} {image.width}px", font=small_face, fill=rgb("#555C63"))
    return canvas


# --- Main ----------------------------------------------------------------------------------


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    back, inside = background()
    pictures = {1013: back}
    pictures[1014] = close_button(back, "normal")
    pictures[1015] = close_button(back, "hover")
    pictures[1016] = close_button(back, "pressed")
    for ids, label, style, _ in BUTTONS:
        for number, state in zip(ids, STATES):
            pictures[number] = button(label, style, state)
        pictures[HOVER[ids[0]]] = button(label, style, "hover")
    pictures[1029], pictures[1030] = progress_pictures(back)

    for number, image in pictures.items():
        write_bmp(os.path.join(out_dir, f"{number}.bmp"), image)
    for number, sides in ((107, (32, 48)), (108, (16,))):
        images = [icon_image(side) for side in sides]
        for image in images:
            pictures[f"{number}/{image.width}"] = image
        write_ico(os.path.join(out_dir, f"{number}.ico"), images)

    lines = ["// Written by make_skin.py: the start-up window's skin and the program's icons."]
    lines += [f'{n} BITMAP "{n}.bmp"' for n in sorted(k for k in pictures if isinstance(k, int))]
    lines += ['107 ICON "107.ico"', '108 ICON "108.ico"']
    with open(os.path.join(out_dir, "skin.rc"), "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")

    verify(out_dir, inside)
    preview(back, pictures).save(os.path.join(out_dir, "preview.png"))


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        make(argv[1])
    except SkinError as error:
        print(f"make_skin: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
