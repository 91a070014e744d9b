/*
 * Paints the player window with GDI, either as a scene or as a MoviePanel card. A scene's items
 * are placed through a SceneLayout that scales the scene uniformly and centres it. PaintPlayer is
 * the entry point; it makes one Fonts cache that lives for that paint only, and each drawing
 * helper restores the pens, brushes and fonts it replaced before returning. LoadedPicture turns a
 * premultiplied Image into a top-down 32-bit DIB section for AlphaBlend. ItemRect serves both
 * painting and ButtonAt, so hit testing sees the same rectangles as the screen, and all text
 * passes through FromCodePage1251.
 */
#include "Painter_win.h"

#include "PlayerAutomationProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace player {

namespace {

COLORREF Ref(Color color) {
    return RGB(color.red, color.green, color.blue);
}

// Linear per channel, where 0 keeps from and 1 gives to. Lightening 100 by 0.5 gives 100 + 155 ×
// 0.5 = 177.5, rounded to 178. The difference is computed as int, so darkening steps work too.
Color Mix(Color from, Color to, double amount) {
    auto channel = [amount](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * amount));
    };
    return Color{channel(from.red, to.red), channel(from.green, to.green),
                 channel(from.blue, to.blue)};
}

Color Lighten(Color color, double amount) {
    return Mix(color, Color{255, 255, 255}, amount);
}
Color Darken(Color color, double amount) {
    return Mix(color, Color{0, 0, 0}, amount);
}

const Color kGold{212, 175, 55};
const Color kBrightGold{255, 215, 90};
const Color kDeepGold{138, 109, 26};

int Scaled(double units, double scale, int minimum = 1) {
    return std::max(minimum, static_cast<int>(std::lround(units * scale)));
}

// Any match sets the flag, and returning 0 ends the enumeration at the first one.
int CALLBACK NoteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM flag) {
    *reinterpret_cast<bool*>(flag) = true;
    return 0;
}

// The first face of a short list that the system has; fonts that cover Cyrillic and the
// card suits on both Windows and Wine.
const wchar_t* FaceName() {
    // The static lambda runs once, on first use, and its choice holds for the rest of the process.
    // When no candidate is present the result is empty.
    static const wchar_t* chosen = [] {
        static const wchar_t* const candidates[] = {L"Tahoma", L"DejaVu Sans", L"Arial"};
        HDC screen = GetDC(nullptr);
        const wchar_t* result = L"";
        for (const wchar_t* candidate : candidates) {
            LOGFONTW wanted = {};
            wanted.lfCharSet = DEFAULT_CHARSET;
            wcsncpy(wanted.lfFaceName, candidate, LF_FACESIZE - 1);
            bool found = false;
            EnumFontFamiliesExW(screen, &wanted, NoteFontFound, reinterpret_cast<LPARAM>(&found),
                                0);
            if (found) {
                result = candidate;
                break;
            }
        }
        ReleaseDC(nullptr, screen);
        return result;
    }();
    return chosen;
}

// Caches one font per pixel height and weight for a single paint and deletes them all when
// destroyed. No font from it may still be selected into a DC by then, so the helpers below restore
// the previous font each time.
class Fonts {
public:
    ~Fonts() {
        for (auto& entry : fonts_)
            DeleteObject(entry.second);
    }
    HFONT Get(int pixelHeight, bool bold) {
        // Heights are clamped to 4–2000 before lookup, so out-of-range requests share the clamped
        // entry.
        pixelHeight = std::max(4, std::min(pixelHeight, 2000));
        const auto key = std::make_pair(pixelHeight, bold);
        auto found = fonts_.find(key);
        if (found != fonts_.end())
            return found->second;
        // A negative height asks for that character height in pixels.
        HFONT font = CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                                 FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, FaceName());
        fonts_[key] = font;
        return font;
    }

private:
    std::map<std::pair<int, bool>, HFONT> fonts_;
};

void FillSolid(HDC dc, const RECT& rect, Color color) {
    SetBkColor(dc, Ref(color));
    // With ETO_OPAQUE and no text, ExtTextOutW only fills the rectangle with the background
    // colour, which stays set on the DC afterwards.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void VerticalGradient(HDC dc, const RECT& rect, Color top, Color bottom) {
    TRIVERTEX vertices[2] = {};
    vertices[0].x = rect.left;
    vertices[0].y = rect.top;
    // TRIVERTEX channels are 16-bit, so each 8-bit value moves to the high byte: 212 becomes
    // 0xD400.
    vertices[0].Red = static_cast<COLOR16>(top.red << 8);
    vertices[0].Green = static_cast<COLOR16>(top.green << 8);
    vertices[0].Blue = static_cast<COLOR16>(top.blue << 8);
    vertices[1].x = rect.right;
    vertices[1].y = rect.bottom;
    vertices[1].Red = static_cast<COLOR16>(bottom.red << 8);
    vertices[1].Green = static_cast<COLOR16>(bottom.green << 8);
    vertices[1].Blue = static_cast<COLOR16>(bottom.blue << 8);
    GRADIENT_RECT mesh = {0, 1};
    GradientFill(dc, vertices, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

void FillRound(HDC dc, const RECT& rect, int radius, Color fill, Color border, int borderWidth) {
    HBRUSH brush = CreateSolidBrush(Ref(fill));
    // Without a border the stock null pen is used; stock objects must not be deleted, hence the
    // check below.
    HPEN pen = borderWidth > 0 ? CreatePen(PS_SOLID, borderWidth, Ref(border))
                               : static_cast<HPEN>(GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // RoundRect takes the width and height of the corner ellipse, twice the radius.
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, radius * 2, radius * 2);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    if (borderWidth > 0)
        DeleteObject(pen);
}

void OutlineRound(HDC dc, const RECT& rect, int radius, Color border, int width) {
    HPEN pen = CreatePen(PS_SOLID, width, Ref(border));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush leaves the interior as it was.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, radius * 2, radius * 2);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void GradientRound(HDC dc, const RECT& rect, int radius, Color top, Color bottom) {
    // The clip region is the rounded shape, one pixel larger to the right and bottom. RestoreDC
    // drops it again after the gradient.
    HRGN region = CreateRoundRectRgn(rect.left, rect.top, rect.right + 1, rect.bottom + 1,
                                     radius * 2, radius * 2);
    const int saved = SaveDC(dc);
    ExtSelectClipRgn(dc, region, RGN_AND);
    VerticalGradient(dc, rect, top, bottom);
    RestoreDC(dc, saved);
    DeleteObject(region);
}

// A translucent rectangle: one premultiplied pixel stretched over it.
void FillTranslucent(HDC dc, const RECT& rect, Color color, uint8_t alpha) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP pixel = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (pixel == nullptr)
        return;
    // The colour is premultiplied: red 200 at alpha 150 is stored as 200 × 150 / 255 = 117, as
    // AC_SRC_ALPHA expects.
    const uint32_t a = alpha;
    *static_cast<uint32_t*>(bits) = (a << 24) | ((color.red * a / 255) << 16) |
                                    ((color.green * a / 255) << 8) | (color.blue * a / 255);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, pixel);
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, source, 0,
               0, 1, 1, blend);
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(pixel);
}

void DrawLine(HDC dc, const std::wstring& text, RECT rect, UINT format, Color color, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, Ref(color));
    // DT_VCENTER works only with DT_SINGLELINE, and DT_NOPREFIX keeps "&" as written.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              format | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
}

// Measures with the same wrapping flags DrawWrapped uses, so the heights PaintPanel computes ahead
// match what is drawn.
int WrappedHeight(HDC dc, const std::wstring& text, int width, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    RECT rect = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    return rect.bottom;
}

int DrawWrapped(HDC dc, const std::wstring& text, RECT rect, Color color, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, Ref(color));
    const int height = DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                                 DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    return height;
}

// Stretches the whole picture into target, and its pixels must be premultiplied for AC_SRC_ALPHA.
// An empty target draws nothing.
void BlendPicture(HDC dc, const LoadedPicture& picture, const RECT& target) {
    const int width = target.right - target.left;
    const int height = target.bottom - target.top;
    if (width <= 0 || height <= 0)
        return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture.Bitmap());
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, target.left, target.top, width, height, source, 0, 0, picture.Width(),
               picture.Height(), blend);
    SelectObject(source, old);
    DeleteDC(source);
}

// ---- The information panel -------------------------------------------------------------

const Color kPanelTop{28, 38, 50};
const Color kPanelBottom{12, 17, 24};
const Color kCard{36, 49, 63};
const Color kCardBorder{70, 94, 118};
const Color kTitle{242, 245, 248};
const Color kMuted{159, 176, 192};
const Color kAccent{58, 160, 160};
const Color kWarning{240, 176, 64};

void PaintPanel(HDC dc, int width, int height, const MoviePanel& panel, Fonts& fonts) {
    VerticalGradient(dc, RECT{0, 0, width, height}, kPanelTop, kPanelBottom);
    // One scale serves the whole card, taken from the smaller of the two ratios and kept within
    // 0.45–3. A 1600 × 900 window gives min(2, 1.5) = 1.5.
    const double k = std::max(0.45, std::min(3.0, std::min(width / 800.0, height / 600.0)));
    const int pad = Scaled(28, k);
    // The card keeps at least 16 pixels on each side. If no text width is left, only the
    // background is painted.
    const int cardWidth = std::min(width - 32, Scaled(680, k));
    const int inner = cardWidth - 2 * pad;
    if (inner <= 0)
        return;
    HFONT title = fonts.Get(Scaled(30, k), true);
    HFONT subtitle = fonts.Get(Scaled(15, k), false);
    HFONT label = fonts.Get(Scaled(17, k), false);
    HFONT value = fonts.Get(Scaled(17, k), true);
    const int rowHeight = Scaled(27, k);
    const int gap = Scaled(14, k);

    const std::wstring titleText = FromCodePage1251(panel.title);
    const std::wstring subtitleText = FromCodePage1251(panel.subtitle);
    std::vector<std::wstring> problems;
    int problemsHeight = 0;
    // Each problem gets a leading symbol, and its wrapped height is measured before drawing so the
    // card can be sized to fit.
    for (const std::string& problem : panel.problems) {
        problems.push_back(L"\x26A0 " + FromCodePage1251(problem));
        problemsHeight += WrappedHeight(dc, problems.back(), inner, label) + Scaled(6, k);
    }
    const int titleHeight = WrappedHeight(dc, titleText, inner, title);
    const int subtitleHeight = WrappedHeight(dc, subtitleText, inner, subtitle);
    // This sum must follow the same steps as the drawing below, in the same order; a change to one
    // needs the same change to the other.
    const int contentHeight = titleHeight + gap / 2 + subtitleHeight + gap +
                              static_cast<int>(panel.rows.size()) * rowHeight +
                              (problems.empty() ? 0 : gap + problemsHeight);
    // The card is at most the window height less 16, and content that does not fit is cut off by
    // the clip set below.
    const int cardHeight = std::min(height - 16, contentHeight + 2 * pad);
    RECT card = {(width - cardWidth) / 2, (height - cardHeight) / 2, 0, 0};
    card.right = card.left + cardWidth;
    card.bottom = card.top + cardHeight;
    FillRound(dc, card, Scaled(14, k), kCard, kCardBorder, 1);
    const RECT accent = {card.left + Scaled(14, k), card.top, card.right - Scaled(14, k),
                         card.top + Scaled(5, k)};
    // The strip along the card's top takes the warning colour whenever there are problems.
    FillSolid(dc, accent, panel.problems.empty() ? kAccent : kWarning);

    const int saved = SaveDC(dc);
    IntersectClipRect(dc, card.left, card.top, card.right, card.bottom);
    int y = card.top + pad;
    const int left = card.left + pad;
    y += DrawWrapped(dc, titleText, RECT{left, y, left + inner, y + titleHeight}, kTitle, title);
    y += gap / 2;
    y += DrawWrapped(dc, subtitleText, RECT{left, y, left + inner, y + subtitleHeight}, kMuted,
                     subtitle);
    y += gap;
    // Labels take the left 34% of the text width and values the rest, each cut with an ellipsis.
    const int labelWidth = inner * 34 / 100;
    for (const auto& row : panel.rows) {
        DrawLine(dc, FromCodePage1251(row.first), RECT{left, y, left + labelWidth, y + rowHeight},
                 DT_VCENTER | DT_END_ELLIPSIS, kMuted, label);
        DrawLine(dc, FromCodePage1251(row.second),
                 RECT{left + labelWidth, y, left + inner, y + rowHeight},
                 DT_VCENTER | DT_END_ELLIPSIS, kTitle, value);
        y += rowHeight;
    }
    if (!problems.empty())
        y += gap;
    for (const std::wstring& problem : problems) {
        // Problems wrap freely down to the card's bottom edge, and the clip hides any that go
        // beyond it.
        y += DrawWrapped(dc, problem, RECT{left, y, left + inner, card.bottom}, kWarning, label);
        y += Scaled(6, k);
    }
    RestoreDC(dc, saved);
}

// ---- Scenes -----------------------------------------------------------------------------

struct SceneContext {
    HDC dc;
    const PlayerView& view;
    const Scene& scene;
    const SceneLayout& layout;
    Fonts& fonts;
    bool lobby;
};

void PaintLobbyBackdrop(const SceneContext& context, const RECT& area) {
    HDC dc = context.dc;
    const double scale = context.layout.Scale();
    const Color background = context.scene.background;
    // The cloth runs from 22% lighter at the top to 55% darker at the bottom of the scene area.
    VerticalGradient(dc, area, Lighten(background, 0.22), Darken(background, 0.55));

    // Card suits in a loose grid, barely lighter than the cloth.
    HFONT suits = context.fonts.Get(Scaled(44, scale, 4), false);
    const Color faint = Lighten(background, 0.09);
    const wchar_t symbols[] = L"\x2660\x2665\x2666\x2663";
    const int step = Scaled(120, scale, 8);
    int row = 0;
    // Odd rows shift by half a step, and the symbol cycles with row + column, so neighbours differ
    // in both directions.
    for (int y = area.top + step / 3; y < area.bottom; y += step, ++row) {
        int column = 0;
        for (int x = area.left + (row % 2 ? step / 2 : 0); x < area.right; x += step, ++column) {
            const std::wstring symbol(1, symbols[(row + column) % 4]);
            DrawLine(dc, symbol, RECT{x, y, x + step, y + step}, DT_LEFT | DT_TOP | DT_NOCLIP,
                     faint, suits);
        }
    }

    // A gold frame around the table.
    const int outer = Scaled(10, scale);
    // Two outlines are drawn: a gold frame inset 10 units from the scene edge, and a thin darker
    // one 7 units inside it.
    RECT frame = {area.left + outer, area.top + outer, area.right - outer, area.bottom - outer};
    OutlineRound(dc, frame, Scaled(18, scale), kGold, Scaled(3, scale));
    const int innerInset = Scaled(7, scale);
    InflateRect(&frame, -innerInset, -innerInset);
    OutlineRound(dc, frame, Scaled(13, scale), kDeepGold, 1);
}

void PaintText(const SceneContext& context, const SceneItem& item) {
    const double scale = context.layout.Scale();
    // The item's own colour wins when given; otherwise the default depends on the style.
    const Color defaultColor = context.lobby ? Color{245, 230, 184} : Color{235, 240, 245};
    const Color color = item.hasColor ? item.color : defaultColor;
    HFONT font = context.fonts.Get(Scaled(item.fontSize, scale, 4), item.bold);
    const std::wstring text = FromCodePage1251(ExpandVariables(item.text, *context.view.variables));
    // The anchor has no width, so the rectangle is widened by 100000 pixels to one or both sides
    // of x to let DrawTextW align on that point. Left-aligned text starts there, right-aligned
    // text ends there, and centred text is centred on it.
    const RECT anchor = context.layout.ToClient(item.x, item.y, 0, item.fontSize * 2);
    RECT rect = anchor;
    UINT format = DT_TOP | DT_NOCLIP;
    const int wide = 100000;
    if (item.align == Align::Center) {
        rect.left = anchor.left - wide;
        rect.right = anchor.left + wide;
        format |= DT_CENTER;
    } else if (item.align == Align::Right) {
        rect.right = anchor.left;
        rect.left = anchor.left - wide;
        format |= DT_RIGHT;
    } else {
        rect.right = anchor.left + wide;
        format |= DT_LEFT;
    }
    // The lobby style first draws a black copy 2 units down and to the right, under the text.
    if (context.lobby) {
        RECT shadow = rect;
        const int offset = Scaled(2, scale);
        OffsetRect(&shadow, offset, offset);
        DrawLine(context.dc, text, shadow, format, Color{0, 0, 0}, font);
    }
    DrawLine(context.dc, text, rect, format, color, font);
}

void PaintPlaceholder(const SceneContext& context, const RECT& rect, const std::string& path,
                      const std::string& reason) {
    const double scale = context.layout.Scale();
    FillRound(context.dc, rect, Scaled(6, scale), Darken(context.scene.background, 0.4),
              Color{120, 120, 120}, 1);
    RECT inside = rect;
    InflateRect(&inside, -Scaled(6, scale), -Scaled(6, scale));
    DrawWrapped(context.dc, FromCodePage1251(path + ": " + reason), inside, Color{200, 200, 200},
                context.fonts.Get(Scaled(12, scale, 4), false));
}

void PaintPicture(const SceneContext& context, const SceneItem& item, const RECT& rect) {
    // A picture missing from the map is painted as "loading"; one that is present but not shown is
    // painted with its own error.
    const auto found = context.view.pictures->find(item.picture);
    if (found == context.view.pictures->end()) {
        PaintPlaceholder(context, rect, item.picture, "loading");
        return;
    }
    const LoadedPicture& picture = *found->second;
    if (!picture.IsShown()) {
        PaintPlaceholder(context, rect, item.picture, picture.Error());
        return;
    }
    BlendPicture(context.dc, picture, rect);
}

void PaintButton(const SceneContext& context, const SceneItem& item, RECT rect, bool pressed,
                 bool hover) {
    HDC dc = context.dc;
    const double scale = context.layout.Scale();
    const Color defaultColor = context.lobby ? Color{128, 20, 32} : Color{46, 109, 164};
    Color base = item.hasColor ? item.color : defaultColor;
    const Color defaultText = context.lobby ? Color{255, 240, 190} : Color{255, 255, 255};
    const Color textColor = item.hasTextColor ? item.textColor : defaultText;
    // Pressed darkens the button by 25% and moves it 1 unit down and to the right. Hover only
    // lightens it by 12%, and pressed takes precedence.
    if (pressed) {
        base = Darken(base, 0.25);
        OffsetRect(&rect, Scaled(1, scale), Scaled(1, scale));
    } else if (hover) {
        base = Lighten(base, 0.12);
    }
    const int radius = Scaled(context.lobby ? 14 : 8, scale);
    // Lobby buttons stack a dark drop shadow, a vertical gradient and a gold outline, bright gold
    // on hover. Plain buttons are one filled rounded rectangle.
    if (context.lobby) {
        RECT shadow = rect;
        OffsetRect(&shadow, Scaled(3, scale), Scaled(4, scale));
        FillRound(dc, shadow, radius, Darken(context.scene.background, 0.75),
                  Darken(context.scene.background, 0.75), 0);
        GradientRound(dc, rect, radius, Lighten(base, 0.35), Darken(base, 0.3));
        OutlineRound(dc, rect, radius, hover ? kBrightGold : kGold, Scaled(2, scale));
    } else {
        FillRound(dc, rect, radius, base, Lighten(base, 0.3), 1);
    }

    HFONT font = context.fonts.Get(Scaled(item.fontSize, scale, 4), true);
    const std::wstring label =
        FromCodePage1251(ExpandVariables(item.text, *context.view.variables));
    RECT labelRect = rect;
    InflateRect(&labelRect, -Scaled(6, scale), -Scaled(4, scale));
    // With a picture, the label keeps a strip 1.5 font heights tall at the bottom, and the picture
    // fits in the space above it.
    if (!item.picture.empty()) {
        const int labelHeight = Scaled(item.fontSize * 1.5, scale);
        RECT pictureArea = labelRect;
        pictureArea.bottom = std::max(pictureArea.top, labelRect.bottom - labelHeight);
        labelRect.top = pictureArea.bottom;
        const auto found = context.view.pictures->find(item.picture);
        if (found != context.view.pictures->end() && found->second->IsShown()) {
            const LoadedPicture& picture = *found->second;
            const int areaWidth = pictureArea.right - pictureArea.left;
            const int areaHeight = pictureArea.bottom - pictureArea.top;
            // The picture is scaled by the tighter of the two ratios to keep its proportions, then
            // centred. A 200 × 50 picture in a 100 × 50 area gets fit 0.5 and becomes 100 × 25,
            // placed 12 pixels down.
            const double fit = std::min(areaWidth / static_cast<double>(picture.Width()),
                                        areaHeight / static_cast<double>(picture.Height()));
            const int w = static_cast<int>(picture.Width() * fit);
            const int h = static_cast<int>(picture.Height() * fit);
            const RECT target = {pictureArea.left + (areaWidth - w) / 2,
                                 pictureArea.top + (areaHeight - h) / 2, 0, 0};
            BlendPicture(dc, picture,
                         RECT{target.left, target.top, target.left + w, target.top + h});
        }
    }
    if (context.lobby) {
        RECT shadow = labelRect;
        OffsetRect(&shadow, 1, 1);
        DrawLine(dc, label, shadow, DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS, Color{0, 0, 0}, font);
    }
    DrawLine(dc, label, labelRect, DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS, textColor, font);
}

void PaintVariables(const SceneContext& context, const SceneItem& item, const RECT& rect) {
    HDC dc = context.dc;
    const double scale = context.layout.Scale();
    if (context.lobby) {
        FillTranslucent(dc, rect, Color{0, 0, 0}, 150);
        OutlineRound(dc, rect, Scaled(6, scale), kDeepGold, 1);
    } else {
        FillRound(dc, rect, Scaled(6, scale), Darken(context.scene.background, 0.4),
                  Lighten(context.scene.background, 0.25), 1);
    }
    const Color textColor = item.hasColor ? item.color : Color{225, 230, 235};
    const Color titleColor = context.lobby ? kGold : Color{140, 190, 230};
    const int fontHeight = Scaled(item.fontSize, scale, 4);
    // Lines are 135% of the font height, and the first line holds the title with the variable
    // count.
    const int lineHeight = fontHeight * 135 / 100;
    const int pad = Scaled(8, scale);
    const VariableList& variables = *context.view.variables;
    RECT line = {rect.left + pad, rect.top + pad / 2, rect.right - pad,
                 rect.top + pad / 2 + lineHeight};
    DrawLine(dc, L"Variables (" + std::to_wstring(variables.size()) + L")", line,
             DT_LEFT | DT_VCENTER, titleColor, context.fonts.Get(fontHeight, true));
    OffsetRect(&line, 0, lineHeight);

    // When the variables do not fit, the newest are kept. Room 5 with 8 variables gives first = 8
    // − 4 = 4, one "4 earlier" line and the last four. With room 0, nothing more is drawn.
    const int room = std::max(0, static_cast<int>((rect.bottom - pad / 2 - line.top) / lineHeight));
    size_t first = 0;
    if (variables.size() > static_cast<size_t>(room)) {
        first = variables.size() - static_cast<size_t>(std::max(room - 1, 0));
        if (room > 0) {
            DrawLine(dc, L"\x2026 " + std::to_wstring(first) + L" earlier", line,
                     DT_LEFT | DT_VCENTER, Color{150, 150, 150},
                     context.fonts.Get(fontHeight, false));
            OffsetRect(&line, 0, lineHeight);
        }
    }
    HFONT font = context.fonts.Get(fontHeight, false);
    for (size_t i = first; i < variables.size(); ++i) {
        // Only the value is escaped; the name is shown as it is.
        const std::string text =
            variables[i].first + " = " + EscapeAutomationText(variables[i].second);
        DrawLine(dc, FromCodePage1251(text), line, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS,
                 textColor, font);
        OffsetRect(&line, 0, lineHeight);
    }
}

void PaintSocketLine(const SceneContext& context, const SceneItem& item, const RECT& rect) {
    HDC dc = context.dc;
    const double scale = context.layout.Scale();
    FillTranslucent(dc, rect, Color{0, 0, 0}, 140);
    Color dot{140, 140, 140};
    // Any other state keeps the grey dot.
    switch (context.view.socketState) {
    case SocketState::Connected:
        dot = Color{60, 200, 90};
        break;
    case SocketState::Connecting:
        dot = Color{230, 180, 40};
        break;
    case SocketState::Failed:
        dot = Color{220, 60, 60};
        break;
    default:
        break;
    }
    const int height = rect.bottom - rect.top;
    // The dot is half the line's height, at least 4 pixels, and centred vertically.
    const int diameter = std::max(4, height / 2);
    const int left = rect.left + Scaled(8, scale);
    const RECT circle = {left, rect.top + (height - diameter) / 2, left + diameter,
                         rect.top + (height - diameter) / 2 + diameter};
    HBRUSH brush = CreateSolidBrush(Ref(dot));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, circle.left, circle.top, circle.right, circle.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    RECT text = {circle.right + Scaled(8, scale), rect.top, rect.right - Scaled(6, scale),
                 rect.bottom};
    DrawLine(dc, FromCodePage1251(context.view.socketText), text,
             DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS, Color{225, 230, 235},
             context.fonts.Get(Scaled(item.fontSize, scale, 4), false));
}

void PaintScene(HDC dc, int width, int height, const PlayerView& view, Fonts& fonts) {
    const Scene& scene = *view.scene;
    const SceneLayout layout(scene, width, height);
    const bool lobby = scene.style == SceneStyle::Lobby;
    // Outside the scene's rectangle, the window shows the background darkened by 60%.
    FillSolid(dc, RECT{0, 0, width, height}, Darken(scene.background, 0.6));
    const RECT area = layout.SceneRect();
    const int saved = SaveDC(dc);
    // Items are clipped to the scene rectangle, and RestoreDC at the end removes the clip.
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    const SceneContext context{dc, view, scene, layout, fonts, lobby};
    if (lobby)
        PaintLobbyBackdrop(context, area);
    else
        FillSolid(dc, area, scene.background);
    // Items are painted in list order, so later ones cover earlier ones. The item's index is what
    // pressedItem and hoverItem are compared with.
    for (size_t i = 0; i < scene.items.size(); ++i) {
        const SceneItem& item = scene.items[i];
        const RECT rect = ItemRect(item, layout, *view.pictures);
        switch (item.kind) {
        case ItemKind::Text:
            PaintText(context, item);
            break;
        case ItemKind::Picture:
            PaintPicture(context, item, rect);
            break;
        case ItemKind::Button:
            PaintButton(context, item, rect, static_cast<int>(i) == view.pressedItem,
                        static_cast<int>(i) == view.hoverItem);
            break;
        case ItemKind::Variables:
            PaintVariables(context, item, rect);
            break;
        case ItemKind::Socket:
            PaintSocketLine(context, item, rect);
            break;
        }
    }
    RestoreDC(dc, saved);
}

} // namespace

LoadedPicture::LoadedPicture(const Image& image, const std::string& error) : error_(error) {
    // A picture with no size keeps the given error and gets no bitmap.
    if (image.width <= 0 || image.height <= 0)
        return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height; // top-down, as the image is stored
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr) {
        // The given error is replaced when the bitmap cannot be made.
        error_ = "not enough memory for the picture";
        return;
    }
    // Copies pixels.size() values, so the image must hold width × height pixels. The 0xAARRGGBB
    // words lie in memory as the blue, green, red, alpha bytes a 32-bit DIB uses.
    memcpy(bits, image.pixels.data(), image.pixels.size() * sizeof(uint32_t));
    width_ = image.width;
    height_ = image.height;
    hasAlpha_ = image.hasAlpha;
}

LoadedPicture::~LoadedPicture() {
    if (bitmap_ != nullptr)
        DeleteObject(bitmap_);
}

SceneLayout::SceneLayout(const Scene& scene, int clientWidth, int clientHeight)
    : sceneWidth_(scene.width), sceneHeight_(scene.height) {
    // The smaller ratio fits the whole scene, and the leftover space is split evenly. An 800 × 600
    // scene in a 1000 × 600 client gets scale 1 and offsetX 100. Negative ratios clamp to 0.
    scale_ = std::max(0.0, std::min(clientWidth / static_cast<double>(scene.width),
                                    clientHeight / static_cast<double>(scene.height)));
    offsetX_ = (clientWidth - scene.width * scale_) / 2;
    offsetY_ = (clientHeight - scene.height * scale_) / 2;
}

RECT SceneLayout::ToClient(int x, int y, int width, int height) const {
    RECT rect;
    // Each edge is rounded from its own scene coordinate, so items that share an edge in the scene
    // share it on screen. The sums are done in double.
    rect.left = static_cast<LONG>(std::lround(offsetX_ + x * scale_));
    rect.top = static_cast<LONG>(std::lround(offsetY_ + y * scale_));
    rect.right =
        static_cast<LONG>(std::lround(offsetX_ + (static_cast<double>(x) + width) * scale_));
    rect.bottom =
        static_cast<LONG>(std::lround(offsetY_ + (static_cast<double>(y) + height) * scale_));
    return rect;
}

RECT ItemRect(const SceneItem& item, const SceneLayout& layout, const PictureMap& pictures) {
    int width = item.width;
    int height = item.height;
    switch (item.kind) {
    case ItemKind::Picture:
        // A picture with a missing side takes it from the loaded picture, or from 160 × 90 when
        // that is not shown, keeping proportions. Height 60 on a 160 × 90 picture gives width 60 ×
        // 160 / 90 = 106.
        if (width == 0 || height == 0) {
            const auto found = pictures.find(item.picture);
            const bool shown = found != pictures.end() && found->second->IsShown();
            const int ownWidth = shown ? found->second->Width() : 160;
            const int ownHeight = shown ? found->second->Height() : 90;
            if (width == 0 && height == 0) {
                width = ownWidth;
                height = ownHeight;
            } else if (width == 0) {
                width = std::max(1, height * ownWidth / ownHeight);
            } else {
                height = std::max(1, width * ownHeight / ownWidth);
            }
        }
        break;
    case ItemKind::Text:
        // Text gets a zero-width rectangle at its anchor, one font size tall; socket lines are two
        // font sizes tall.
        width = 0;
        height = item.fontSize;
        break;
    case ItemKind::Socket:
        height = item.fontSize * 2;
        break;
    default:
        break;
    }
    return layout.ToClient(item.x, item.y, width, height);
}

int ButtonAt(const Scene& scene, const SceneLayout& layout, const PictureMap& pictures,
             POINT point) {
    // Walks from the last item down, so the topmost button under the point wins; the result is -1
    // when there is none.
    for (size_t i = scene.items.size(); i-- > 0;) {
        const SceneItem& item = scene.items[i];
        if (item.kind != ItemKind::Button)
            continue;
        const RECT rect = ItemRect(item, layout, pictures);
        if (PtInRect(&rect, point))
            return static_cast<int>(i);
    }
    return -1;
}

void PaintPlayer(HDC dc, int width, int height, const PlayerView& view) {
    if (width <= 0 || height <= 0)
        return;
    // The font cache lives for this call only, and its fonts are deleted after RestoreDC has
    // deselected everything.
    Fonts fonts;
    const int saved = SaveDC(dc);
    // Transparent mode keeps text from painting its background. A scene takes precedence over a
    // panel, and with neither, nothing is drawn.
    SetBkMode(dc, TRANSPARENT);
    if (view.scene != nullptr)
        PaintScene(dc, width, height, view, fonts);
    else if (view.panel != nullptr)
        PaintPanel(dc, width, height, *view.panel, fonts);
    RestoreDC(dc, saved);
}

std::wstring FromCodePage1251(const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The first call only measures the wide length; the second converts into a string of that
    // size.
    const int length =
        MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

} // namespace player
