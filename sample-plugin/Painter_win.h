#pragma once

// GDI drawing of the game table: the felt and its panels, the game's emblem, the labels and
// the buttons. Every control is drawn over a copy of the table behind it, in an off-screen
// bitmap, so that nothing flickers and the controls look transparent.

#include <string>
#include <vector>
#include <windows.h>

namespace sample_games {

enum class GameKind { Dice, Roulette };

// How a label is drawn.
enum class LabelStyle {
    Title,       // large, gold
    Plain,       // body text, cream
    Small,       // smaller, muted
    ActivityOn,  // lamp lit
    ActivityOff, // lamp dark
    StatusOk,    // banner: at the table
    StatusBusy,  // banner: connecting, waiting
    StatusError, // banner: something went wrong
};

enum class ButtonStyle { Primary, Secondary };

// Fonts for one scale of the window.
class Fonts {
public:
    Fonts() = default;
    ~Fonts() { Release(); }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    void Create(double scale);
    HFONT title() const { return title_; }
    HFONT body() const { return body_; }
    HFONT small() const { return small_; }
    HFONT button() const { return button_; }

private:
    void Release();
    HFONT title_ = nullptr;
    HFONT body_ = nullptr;
    HFONT small_ = nullptr;
    HFONT button_ = nullptr;
};

// What the table shows behind the controls, in client coordinates of the game window.
struct TableScene {
    RECT client = {};
    std::vector<RECT> panels;
    RECT emblem = {};
    GameKind game = GameKind::Dice;
    double scale = 1.0;
};

// Paints the whole table into dc (the window's client area).
void PaintTable(HDC dc, const TableScene& scene);

// Draws an owner-drawn label or button. `where` is the control's rectangle in the game
// window's client coordinates, for the table behind it.
void PaintLabel(const DRAWITEMSTRUCT& item, const TableScene& scene, const RECT& where,
                LabelStyle style, HFONT font);
void PaintButton(const DRAWITEMSTRUCT& item, const TableScene& scene, const RECT& where,
                 ButtonStyle style, HFONT font);

// Colours the tests and the README speak of.
const COLORREF kLampOn = RGB(72, 214, 104);
const COLORREF kLampOff = RGB(96, 104, 100);
const COLORREF kBannerError = RGB(150, 32, 38);

} // namespace sample_games
