#pragma once

#include "foundation/Event.h"
#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "foundation/WinTypes.h"
#include "ui/Graphics.h"

#include <cstdint>

class ProgressForm;

// A light-weight control of the skinned window: no window of its own, painted by its form
// onto the form's off-screen picture and hit-tested by the form.
class GrapthicControl {
public:
    explicit GrapthicControl(ProgressForm* owner) : owner(owner) {}
    GrapthicControl(const GrapthicControl&) = delete;
    GrapthicControl& operator=(const GrapthicControl&) = delete;
    virtual void Paint(HDC dc) = 0;
    virtual ~GrapthicControl() {}

    bool Contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }

    ProgressForm* owner;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = true;
};

// One line of text at the control's place.
class Text : public GrapthicControl {
public:
    using GrapthicControl::GrapthicControl;
    void Paint(HDC dc) override;

    slib::string caption;
    bool transparent = false;
    uint32_t backColor = 0;
    slib::ScopedFont font;
    uint32_t textColor = 0;
};

// An optional picture (black is transparent) with a caption centred above its bottom edge.
class Panel : public GrapthicControl {
public:
    using GrapthicControl::GrapthicControl;
    void Paint(HDC dc) override;

    BitmapSlot picture;
    slib::string caption;
    slib::ScopedFont font;
    uint32_t textColor = 0;
};

// A bar drawn from two pictures: the empty track, and as much of the full one as the
// position has reached; optionally a percentage in the middle.
class ProgressLine : public GrapthicControl {
public:
    using GrapthicControl::GrapthicControl;
    void Paint(HDC dc) override;

    // How many pixels of the fill the position covers, within [0, fill width].
    int FillWidth() const;
    // The position as a whole percentage of the range; 0 for an empty range.
    int Percent() const;

    BitmapSlot back;
    BitmapSlot fill;
    slib::ScopedFont font;
    uint32_t textColor = 0;
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    slib::string percentFormat;
};

// A button drawn from four pictures (normal, hover, pressed, disabled).
class ImageButton : public GrapthicControl {
public:
    enum State { Normal = 0, Hover = 1, Pressed = 2 };

    using GrapthicControl::GrapthicControl;
    void Paint(HDC dc) override;

    // The picture for the current state and enabled flag; null when that slot is empty.
    const BitmapSlot* CurrentPicture() const;

    int state = Normal;
    BitmapSlot normalPicture;
    BitmapSlot hoverPicture;
    BitmapSlot pressedPicture;
    BitmapSlot disabledPicture;
    slib::Event OnClick;
    bool enabled = true;
    bool alphaPictures = false;
};
