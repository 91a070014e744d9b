/*
 * Computes the figures that the skinned controls paint from: how far a bar is filled, its
 * percentage, and which button picture applies.
 */
#include "ui/GraphicControls.h"

int ProgressLine::FillWidth() const {
    const int range = maximum - minimum;
    if (range <= 0)
        return 0;
    // 64-bit so that the product cannot overflow; e.g. range 0..100, position 50 and a 200-pixel
    // fill give 100 pixels.
    long long filled = static_cast<long long>(position - minimum) * fill.Width() / range;
    if (filled < 0)
        filled = 0;
    if (filled > fill.Width())
        filled = fill.Width();
    return static_cast<int>(filled);
}

int ProgressLine::Percent() const {
    const int range = maximum - minimum;
    if (range <= 0)
        return 0;
    return static_cast<int>(static_cast<long long>(position - minimum) * 100 / range);
}

const BitmapSlot* ImageButton::CurrentPicture() const {
    const BitmapSlot* picture = &normalPicture;
    // Disabled wins over hover and pressed.
    if (!enabled)
        picture = &disabledPicture;
    else if (state == Hover)
        picture = &hoverPicture;
    else if (state == Pressed)
        picture = &pressedPicture;
    return picture->IsSet() ? picture : nullptr;
}
