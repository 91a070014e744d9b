// The test display as a user meets it: real mouse and keyboard (xdotool on the X display the
// tests run on), pictures of the whole screen with pixel probes, and the turn that keeps two
// tests from moving the one pointer at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The display's mouse and keyboard for one test at a time: tests that click or type hold the
// machine-wide mutex the other programs' real-input tests take too. The pointer goes back
// where the turn found it, so that the next test's key presses reach the window they reached
// before (without a window manager the keyboard follows the pointer).
class RealInputTurn {
public:
    RealInputTurn();
    ~RealInputTurn();
    RealInputTurn(const RealInputTurn&) = delete;
    RealInputTurn& operator=(const RealInputTurn&) = delete;

private:
    HANDLE mutex_;
    POINT pointer_ = {};
    bool pointerKnown_ = false;
};

// Runs xdotool with the arguments on the test display to its end; whether it succeeded.
bool Xdotool(const std::string& arguments);
// A real left click at a point of the screen.
void Click(int x, int y);
// Where the window's client area lies on the screen.
RECT ClientOnScreen(HWND window);
// A real left click in the middle of the window.
void ClickOn(HWND window);
void MoveMouse(int x, int y);
// Real key presses, xdotool's way of naming them ("ctrl+w", "Return").
void PressKeys(const std::string& keys);
// Real key presses that type the text into whatever has the keyboard focus.
void TypeText(const std::string& text);

// An RGB picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // CLR_INVALID, which matches no colour, outside the picture (or without one: a screenshot
    // that failed).
    COLORREF At(int x, int y) const {
        if (!Contains(x, y) || rgb.empty())
            return CLR_INVALID;
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return RGB(rgb[i], rgb[i + 1], rgb[i + 2]);
    }
};

// The whole display as the user sees it; an empty picture when none could be taken.
Picture Screenshot();
// How many pixels of `expected` the screen shows at (left, top), each colour channel within
// 3 levels, as a share of all of them (0 to 1).
double Match(const Picture& screen, int left, int top, const Picture& expected);
// Waits until the screen shows the picture at (left, top) to at least `share`.
bool WaitForPicture(int left, int top, const Picture& expected, double share, DWORD timeoutMs);

// Whether two colours differ by at most `tolerance` in each channel; never for CLR_INVALID.
bool NearColour(COLORREF actual, COLORREF expected, int tolerance = 24);
std::string DescribeColour(COLORREF colour);

} // namespace testing_support
