/*
 * Draws the table with GDI. PaintTable lays a vertical felt gradient, a gold border, the scene's
 * panels and a dice or roulette emblem. The owner-draw painters first repaint that same table
 * behind their control, then draw a label's text or a button on top. Each control is drawn into an
 * off-screen Buffer that copies itself to the control's DC when it goes out of scope. Small
 * wrappers select GDI objects for one scope and delete pens and brushes afterwards, and Fonts
 * holds four fonts sized for the current scale.
 */
#include "Painter_win.h"

#include <algorithm>
#include <cmath>

namespace sample_games {

namespace {

const COLORREF kFeltTop = RGB(18, 92, 62);
const COLORREF kFeltBottom = RGB(8, 50, 34);
const COLORREF kGold = RGB(212, 175, 55);
const COLORREF kGoldDark = RGB(150, 118, 30);
const COLORREF kCream = RGB(246, 238, 214);
const COLORREF kMuted = RGB(190, 204, 190);
const COLORREF kPanel = RGB(9, 44, 30);
const COLORREF kBannerOk = RGB(20, 74, 88);
const COLORREF kBannerBusy = RGB(122, 92, 24);
const COLORREF kButtonDark = RGB(22, 96, 66);
const COLORREF kDisabled = RGB(84, 96, 90);
const COLORREF kDisabledText = RGB(150, 158, 154);
const COLORREF kRed = RGB(176, 30, 36);
const COLORREF kBlack = RGB(28, 28, 30);
const COLORREF kZero = RGB(20, 130, 70);

// Rounds to the nearest pixel and never returns less than 1. At scale 1.5, size 2 gives 3; at
// scale 0.6, size 2 gives 1.
int Scaled(double scale, int size) {
    return std::max(1, static_cast<int>(std::lround(size * scale)));
}

// Scales each channel down by the given percent. At 22 percent, a channel of 212 becomes 212 * 78
// / 100 = 165.
COLORREF Darker(COLORREF color, int percent) {
    auto part = [&](int value) { return static_cast<BYTE>(value * (100 - percent) / 100); };
    return RGB(part(GetRValue(color)), part(GetGValue(color)), part(GetBValue(color)));
}

// GDI objects selected into a DC for one scope.
class Selected {
public:
    // Restores the previous object when the scope ends. Declared after the brush or pen it
    // selects, it is destroyed first, so the object is deselected before it is deleted.
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, previous_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

class Brush {
public:
    explicit Brush(COLORREF color) : brush_(CreateSolidBrush(color)) {}
    ~Brush() { DeleteObject(brush_); }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    HBRUSH get() const { return brush_; }

private:
    HBRUSH brush_;
};

class Pen {
public:
    Pen(COLORREF color, int width) : pen_(CreatePen(PS_SOLID, width, color)) {}
    ~Pen() { DeleteObject(pen_); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    HPEN get() const { return pen_; }

private:
    HPEN pen_;
};

// An off-screen bitmap of one rectangle; copied to the target when it goes.
class Buffer {
public:
    // Member order matters: area_ is initialised before bitmap_, because Width and Height read it
    // while the bitmap is created.
    Buffer(HDC target, const RECT& area)
        : target_(target), area_(area), dc_(CreateCompatibleDC(target)),
          bitmap_(CreateCompatibleBitmap(target, Width(), Height())),
          previous_(SelectObject(dc_, bitmap_)) {
        // The negative origin lets callers draw in the target's coordinates while the bitmap
        // covers only the area.
        SetViewportOrgEx(dc_, -area.left, -area.top, nullptr);
    }
    // Resets the origin so the BitBlt reads from the bitmap's own corner, then restores and frees
    // the GDI objects.
    ~Buffer() {
        SetViewportOrgEx(dc_, 0, 0, nullptr);
        BitBlt(target_, area_.left, area_.top, Width(), Height(), dc_, 0, 0, SRCCOPY);
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    HDC dc() const { return dc_; }

private:
    // At least one pixel in each direction, so an empty item rectangle still gets a valid bitmap.
    int Width() const { return std::max<int>(1, area_.right - area_.left); }
    int Height() const { return std::max<int>(1, area_.bottom - area_.top); }

    HDC target_;
    RECT area_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_;
};

void Fill(HDC dc, const RECT& area, COLORREF color) {
    Brush brush(color);
    FillRect(dc, &area, brush.get());
}

void RoundBox(HDC dc, const RECT& box, int radius, COLORREF fill, COLORREF edge, int edgeWidth) {
    Brush brush(fill);
    Pen pen(edge, edgeWidth);
    Selected b(dc, brush.get());
    Selected p(dc, pen.get());
    RoundRect(dc, box.left, box.top, box.right, box.bottom, radius, radius);
}

// Splits the client into 64 strips whose edges come from integer division, so they meet without
// gaps. The colour runs from kFeltTop in strip 0 to kFeltBottom in strip 63; red goes 18 + (8 -
// 18) * 63 / 63 = 8 in the last strip.
void Felt(HDC dc, const RECT& client) {
    const int height = std::max<int>(1, client.bottom - client.top);
    const int bands = 64;
    for (int band = 0; band < bands; ++band) {
        RECT strip = client;
        strip.top = client.top + height * band / bands;
        strip.bottom = client.top + height * (band + 1) / bands;
        auto mix = [&](int top, int bottom) { return top + (bottom - top) * band / (bands - 1); };
        Fill(dc, strip,
             RGB(mix(GetRValue(kFeltTop), GetRValue(kFeltBottom)),
                 mix(GetGValue(kFeltTop), GetGValue(kFeltBottom)),
                 mix(GetBValue(kFeltTop), GetBValue(kFeltBottom))));
    }
}

void Die(HDC dc, int left, int top, int size, int face, double scale) {
    RECT box = {left, top, left + size, top + size};
    RoundBox(dc, box, size / 5, RGB(250, 248, 240), kGoldDark, Scaled(scale, 2));
    // Pip positions on a 3x3 grid, one row per face value. Row 0 is empty, and face must stay
    // within 0..6.
    static const int kPips[7][6][2] = {
        {},
        {{1, 1}},
        {{0, 0}, {2, 2}},
        {{0, 0}, {1, 1}, {2, 2}},
        {{0, 0}, {2, 0}, {0, 2}, {2, 2}},
        {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}},
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}},
    };
    Brush pip(kBlack);
    Pen none(kBlack, 1);
    Selected b(dc, pip.get());
    Selected p(dc, none.get());
    const int radius = std::max(2, size / 12);
    for (int i = 0; i < face; ++i) {
        // Grid cell c maps to size * (1 + 2c) / 6. For a 60-pixel die the pip centres fall at 10,
        // 30 and 50.
        const int x = left + size * (1 + 2 * kPips[face][i][0]) / 6;
        const int y = top + size * (1 + 2 * kPips[face][i][1]) / 6;
        Ellipse(dc, x - radius, y - radius, x + radius + 1, y + radius + 1);
    }
}

void Dice(HDC dc, const RECT& area, double scale) {
    // Each die is 11/20 of the emblem's shorter side. A 150-pixel emblem gives 82-pixel dice,
    // inset 10 pixels, with a five at top-left and a three at bottom-right.
    const int size = std::min(area.right - area.left, area.bottom - area.top) * 11 / 20;
    Die(dc, area.left + size / 8, area.top + size / 8, size, 5, scale);
    Die(dc, area.right - size - size / 8, area.bottom - size - size / 8, size, 3, scale);
}

void Wheel(HDC dc, const RECT& area, double scale) {
    const int diameter = std::min(area.right - area.left, area.bottom - area.top);
    const int cx = (area.left + area.right) / 2;
    const int cy = (area.top + area.bottom) / 2;
    const int outer = diameter / 2;
    RECT rim = {cx - outer, cy - outer, cx + outer, cy + outer};
    // A corner radius equal to the diameter makes RoundRect draw a full circle.
    RoundBox(dc, rim, diameter, RGB(92, 52, 22), kGold, Scaled(scale, 3));
    const int wheel = outer * 86 / 100;
    const int pockets = 18;
    const double pi = 3.14159265358979;
    Pen seam(kGoldDark, 1);
    Selected p(dc, seam.get());
    // The wheel has 18 equal slices: slice 0 uses the zero colour, odd slices red, and even slices
    // black.
    for (int pocket = 0; pocket < pockets; ++pocket) {
        const double from = 2 * pi * pocket / pockets;
        const double to = 2 * pi * (pocket + 1) / pockets;
        Brush brush(pocket == 0 ? kZero : (pocket % 2 ? kRed : kBlack));
        Selected b(dc, brush.get());
        // Pie runs counter-clockwise from the first radial to the second.
        Pie(dc, cx - wheel, cy - wheel, cx + wheel, cy + wheel,
            cx + static_cast<int>(wheel * std::cos(from)),
            cy - static_cast<int>(wheel * std::sin(from)),
            cx + static_cast<int>(wheel * std::cos(to)),
            cy - static_cast<int>(wheel * std::sin(to)));
    }
    // The hub covers 45 percent of the wheel radius, with a gold knob at least 3 pixels across in
    // its centre.
    const int hub = wheel * 45 / 100;
    RECT centre = {cx - hub, cy - hub, cx + hub, cy + hub};
    RoundBox(dc, centre, hub * 2, RGB(120, 72, 30), kGold, Scaled(scale, 2));
    const int knob = std::max(3, hub / 4);
    RECT top = {cx - knob, cy - knob, cx + knob, cy + knob};
    RoundBox(dc, top, knob * 2, kGold, kGoldDark, 1);
}

} // namespace

// Releases the previous set first, so repeated layouts do not pile up font handles. The negative
// height requests the character height rather than the cell height.
void Fonts::Create(double scale) {
    Release();
    auto make = [&](int height, int weight) {
        return CreateFontW(-Scaled(scale, height), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    };
    title_ = make(30, FW_BOLD);
    body_ = make(16, FW_NORMAL);
    small_ = make(13, FW_NORMAL);
    button_ = make(16, FW_BOLD);
}

void Fonts::Release() {
    // Deletes only the handles that exist and nulls every slot, so calling it twice is harmless.
    for (HFONT* font : {&title_, &body_, &small_, &button_}) {
        if (*font)
            DeleteObject(*font);
        *font = nullptr;
    }
}

// Draws in a fixed order: felt, gold border, panels, emblem. Later layers cover earlier ones.
void PaintTable(HDC dc, const TableScene& scene) {
    Felt(dc, scene.client);
    RECT border = scene.client;
    const int inset = Scaled(scene.scale, 6);
    InflateRect(&border, -inset, -inset);
    {
        Pen gold(kGold, Scaled(scene.scale, 2));
        Selected p(dc, gold.get());
        Selected b(dc, GetStockObject(NULL_BRUSH));
        const int radius = Scaled(scene.scale, 24);
        RoundRect(dc, border.left, border.top, border.right, border.bottom, radius, radius);
    }
    for (const RECT& panel : scene.panels)
        RoundBox(dc, panel, Scaled(scene.scale, 14), kPanel, kGoldDark, 1);
    if (scene.game == GameKind::Roulette)
        Wheel(dc, scene.emblem, scene.scale);
    else
        Dice(dc, scene.emblem, scene.scale);
}

namespace {

// The table behind a control, drawn into the control's buffer.
void TableBehind(HDC dc, const TableScene& scene, const RECT& where) {
    // The Buffer already set an origin; the control's offset is added to it, so the table lines up
    // with the parent's painting, and the origin is restored afterwards.
    POINT origin;
    GetViewportOrgEx(dc, &origin);
    SetViewportOrgEx(dc, origin.x - where.left, origin.y - where.top, nullptr);
    PaintTable(dc, scene);
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
}

// Reads the control's text with room for the terminator, cut back to the length actually copied.
std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

// Transparent background lets the felt show through. DT_NOPREFIX shows '&' literally, and
// DT_END_ELLIPSIS shortens text that does not fit.
void Write(HDC dc, const std::wstring& text, RECT area, HFONT font, COLORREF color, UINT format) {
    Selected f(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              format | DT_NOPREFIX | DT_END_ELLIPSIS);
}

} // namespace

void PaintLabel(const DRAWITEMSTRUCT& item, const TableScene& scene, const RECT& where,
                LabelStyle style, HFONT font) {
    // The background is painted first, so the label needs no erase and shows the table behind its
    // text.
    Buffer buffer(item.hDC, item.rcItem);
    HDC dc = buffer.dc();
    TableBehind(dc, scene, where);
    RECT area = item.rcItem;
    const std::wstring text = WindowText(item.hwndItem);
    const int height = area.bottom - area.top;
    switch (style) {
    case LabelStyle::Title:
        Write(dc, text, area, font, kGold, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        break;
    case LabelStyle::Plain:
        Write(dc, text, area, font, kCream, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        break;
    case LabelStyle::Small:
        Write(dc, text, area, font, kMuted, DT_WORDBREAK | DT_LEFT);
        break;
    case LabelStyle::ActivityOn:
    case LabelStyle::ActivityOff: {
        // The lamp is 3/5 of the label height, centred vertically. At a height of 28 it is 16
        // pixels with a 6-pixel gap above, and the text starts one and a half lamps to its right.
        const int lamp = height * 3 / 5;
        const int top = area.top + (height - lamp) / 2;
        RECT bulb = {area.left, top, area.left + lamp, top + lamp};
        const bool on = style == LabelStyle::ActivityOn;
        RoundBox(dc, bulb, lamp, on ? kLampOn : kLampOff, kGoldDark, 1);
        area.left += lamp + lamp / 2;
        Write(dc, text, area, font, on ? kCream : kMuted, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        break;
    }
    case LabelStyle::StatusOk:
    case LabelStyle::StatusBusy:
    case LabelStyle::StatusError: {
        const COLORREF fill = style == LabelStyle::StatusError  ? kBannerError
                              : style == LabelStyle::StatusBusy ? kBannerBusy
                                                                : kBannerOk;
        // The banner fills the whole item; its text is inset 12 scaled units horizontally and 4
        // vertically.
        RoundBox(dc, area, Scaled(scene.scale, 12), fill, kGold, 1);
        InflateRect(&area, -Scaled(scene.scale, 12), -Scaled(scene.scale, 4));
        // Centre one or two lines vertically.
        RECT measure = area;
        {
            Selected f(dc, font);
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure,
                      DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        }
        // Example: in a 42-pixel text area, one 19-pixel line moves down 11 pixels. Text taller
        // than the area stays at its top.
        const int used = measure.bottom - measure.top;
        if (used < area.bottom - area.top)
            area.top += (area.bottom - area.top - used) / 2;
        Write(dc, text, area, font, kCream, DT_WORDBREAK | DT_LEFT);
        break;
    }
    }
}

void PaintButton(const DRAWITEMSTRUCT& item, const TableScene& scene, const RECT& where,
                 ButtonStyle style, HFONT font) {
    Buffer buffer(item.hDC, item.rcItem);
    HDC dc = buffer.dc();
    TableBehind(dc, scene, where);
    // The button colour comes from its style, then its state: disabled replaces both fill and text
    // colour, and pressed darkens the fill by 22 percent.
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;
    COLORREF fill = style == ButtonStyle::Primary ? kGold : kButtonDark;
    COLORREF text = style == ButtonStyle::Primary ? RGB(44, 30, 4) : kCream;
    if (disabled) {
        fill = kDisabled;
        text = kDisabledText;
    } else if (pressed) {
        fill = Darker(fill, 22);
    }
    RECT box = item.rcItem;
    const int radius = Scaled(scene.scale, 16);
    RoundBox(dc, box, radius, fill, disabled ? kDisabled : kGold, Scaled(scene.scale, 2));
    // A focused button gets an inner ring 4 scaled units inside its edge. Disabled buttons never
    // show one.
    if (focused && !disabled) {
        RECT ring = box;
        InflateRect(&ring, -Scaled(scene.scale, 4), -Scaled(scene.scale, 4));
        Pen pen(style == ButtonStyle::Primary ? kGoldDark : kGold, 1);
        Selected p(dc, pen.get());
        Selected b(dc, GetStockObject(NULL_BRUSH));
        RoundRect(dc, ring.left, ring.top, ring.right, ring.bottom, radius, radius);
    }
    // A pressed button's text moves one pixel down and right, so it looks pushed in.
    if (pressed)
        OffsetRect(&box, 1, 1);
    Write(dc, WindowText(item.hwndItem), box, font, text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

} // namespace sample_games
