/*
 * Paints each skinned control onto the form's context. Captions go through helpers that select the
 * font and restore the previous one. Pictures are copied from a temporary memory context, either
 * plainly, with one colour keyed out, or alpha-blended. ProgressLine draws its track, then only
 * the covered part of the fill, then the percentage centred on the track.
 */
#include "ui/GraphicControls.h"

#include "foundation/WideText.h"

#include <windows.h>

#include <string>

namespace {

// Draws the text with its top-left corner at (left, top) in the colour, over a transparent
// background unless a background colour is given.
void DrawTextLine(HDC dc, int left, int top, const std::wstring& text, HFONT font,
                  COLORREF colour) {
    // The previous font is put back afterwards; the background mode is left to the caller.
    HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, colour);
    TextOutW(dc, left, top, text.c_str(), static_cast<int>(text.size()));
    if (previous != nullptr)
        SelectObject(dc, previous);
}

SIZE TextSize(HDC dc, const std::wstring& text, HFONT font) {
    HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (previous != nullptr)
        SelectObject(dc, previous);
    return size;
}

// Copies only `width` columns from the picture's left edge, which is how ProgressLine shows part
// of its fill.
void CopyPicture(HDC dc, int x, int y, const BitmapSlot& picture, int width) {
    slib::ScopedMemoryDC source(CreateCompatibleDC(dc));
    slib::ScopedSelectObject selected(source.Get(), picture.Get());
    BitBlt(dc, x, y, width, picture.Height(), source.Get(), 0, 0, SRCCOPY);
}

// Pixels of the colour `clear` are skipped, so the form's picture shows through them.
void CopyPictureTransparent(HDC dc, int x, int y, const BitmapSlot& picture, COLORREF clear) {
    slib::ScopedMemoryDC source(CreateCompatibleDC(dc));
    slib::ScopedSelectObject selected(source.Get(), picture.Get());
    TransparentBlt(dc, x, y, picture.Width(), picture.Height(), source.Get(), 0, 0, picture.Width(),
                   picture.Height(), clear);
}

} // namespace

void Text::Paint(HDC dc) {
    if (transparent) {
        SetBkMode(dc, TRANSPARENT);
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, backColor);
    }
    DrawTextLine(dc, x, y, slib::WideFromText(caption), font.Get(), textColor);
}

void Panel::Paint(HDC dc) {
    if (picture.IsSet()) {
        CopyPictureTransparent(dc, x, y, picture, RGB(0, 0, 0));
        // The panel takes the picture's size, so the caption is centred on the picture and
        // Contains tests against it.
        width = picture.Width();
        height = picture.Height();
    }
    if (caption.IsEmpty())
        return;
    const std::wstring line = slib::WideFromText(caption);
    const SIZE size = TextSize(dc, line, font.Get());
    SetBkMode(dc, TRANSPARENT);
    // E.g. width 200, a 60×14 text, y 10 and height 100 give left x+70 and top 88.
    DrawTextLine(dc, (width - size.cx) / 2 + x, y + height - size.cy - 8, line, font.Get(),
                 textColor);
}

void ProgressLine::Paint(HDC dc) {
    if (back.IsSet())
        CopyPicture(dc, x, y, back, back.Width());
    const int filled = FillWidth();
    if (fill.IsSet() && filled > 0)
        CopyPicture(dc, x, y, fill, filled);
    if (percentFormat.IsEmpty() || !font)
        return;
    const int percent = Percent();
    // Nothing is drawn at 0% or at 100% and beyond, only while the bar is partly filled.
    if (percent < 1 || percent > 99)
        return;
    const std::wstring line =
        slib::WideFromText(slib::string::Format(percentFormat.CStr(), percent));
    const SIZE size = TextSize(dc, line, font.Get());
    SetBkMode(dc, TRANSPARENT);
    // Centred on the track picture, not on the control's own width and height.
    DrawTextLine(dc, x + (back.Width() - size.cx) / 2, y + (back.Height() - size.cy) / 2, line,
                 font.Get(), textColor);
}

void ImageButton::Paint(HDC dc) {
    const BitmapSlot* picture = CurrentPicture();
    if (picture == nullptr)
        return;
    // Alpha pictures are blended pixel by pixel; the others key out pure white.
    if (alphaPictures)
        DrawBitmapAlpha(dc, x, y, picture->Get(), picture->Width(), picture->Height());
    else
        CopyPictureTransparent(dc, x, y, *picture, RGB(255, 255, 255));
}
