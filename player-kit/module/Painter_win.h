#pragma once

#include "Bitmap.h"
#include "MoviePanel.h"
#include "Scene.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace player {

// A picture the host sent, ready to draw: its pixels in a 32-bit DIB section.
class LoadedPicture {
public:
    LoadedPicture() = default;
    LoadedPicture(const Image& image, const std::string& error);
    ~LoadedPicture();
    LoadedPicture(const LoadedPicture&) = delete;
    LoadedPicture& operator=(const LoadedPicture&) = delete;

    bool IsShown() const { return bitmap_ != nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool HasAlpha() const { return hasAlpha_; }
    HBITMAP Bitmap() const { return bitmap_; }
    const std::string& Error() const { return error_; }

private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
    std::string error_;
};

using PictureMap = std::map<std::string, std::unique_ptr<LoadedPicture>>;
using VariableList = std::vector<std::pair<std::string, std::string>>;

enum class SocketState { None, Connecting, Connected, Closed, Failed };

// Everything the player shows, as the painter needs it.
struct PlayerView {
    const MoviePanel* panel = nullptr; // shown when there is no scene
    const Scene* scene = nullptr;
    const VariableList* variables = nullptr;
    const PictureMap* pictures = nullptr;
    SocketState socketState = SocketState::None;
    std::string socketText;
    int pressedItem = -1;
    int hoverItem = -1;
};

// Scene units to window pixels: the scene keeps its proportions and is centred.
class SceneLayout {
public:
    SceneLayout(const Scene& scene, int clientWidth, int clientHeight);
    RECT ToClient(int x, int y, int width, int height) const;
    double Scale() const { return scale_; }
    RECT SceneRect() const { return ToClient(0, 0, sceneWidth_, sceneHeight_); }

private:
    double scale_;
    double offsetX_;
    double offsetY_;
    int sceneWidth_;
    int sceneHeight_;
};

// Where an item is drawn, in window pixels. A picture without a given size takes its own.
RECT ItemRect(const SceneItem& item, const SceneLayout& layout, const PictureMap& pictures);

// The topmost button at a window point, or -1.
int ButtonAt(const Scene& scene, const SceneLayout& layout, const PictureMap& pictures,
             POINT point);

void PaintPlayer(HDC dc, int width, int height, const PlayerView& view);

// Texts of the program are Windows-1251; the wide calls show them whatever the system's
// code page.
std::wstring FromCodePage1251(const std::string& text);

} // namespace player
