#pragma once

// A scene: the player's own small movie format, a text of one directive per line after the
// signature line "PLAYER-SCENE 1". player-kit/README.md describes it for authors.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace player {

const char kSceneSignature[] = "PLAYER-SCENE";
const int kSceneVersion = 1;

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
};

enum class Align { Left, Center, Right };
enum class SceneStyle { Plain, Lobby };

enum class ItemKind { Text, Picture, Button, Variables, Socket };

// One drawn item, in scene units (the scene's own size, scaled to the window).
struct SceneItem {
    ItemKind kind = ItemKind::Text;
    int x = 0, y = 0, width = 0, height = 0; // pictures: 0 = the picture's own size
    std::string text;                        // text, button label
    std::string picture;                     // picture path; a button's picture
    int fontSize = 18;
    bool bold = false;
    Align align = Align::Left;
    bool hasColor = false;
    Color color;
    bool hasTextColor = false;
    Color textColor;
    // Buttons: the command sent through the host, and a message for the XML socket.
    std::string command;
    bool hasArgs = false;
    std::string args;
    bool sends = false;
    std::string message;
    // The socket line: where it connects, and what it sends once connected.
    std::string host;
    uint16_t port = 0;
};

struct Scene {
    int width = 800, height = 600;
    Color background{16, 32, 48};
    SceneStyle style = SceneStyle::Plain;
    std::vector<SceneItem> items;   // in drawing order
    std::vector<std::string> files; // requested without being drawn
    bool sendsReady = false;
    std::string readyArgs;

    // Every path the scene asks the host for, pictures first, each once, in file order.
    std::vector<std::string> RequestedPaths() const;
    const SceneItem* SocketItem() const;
};

struct SceneError {
    int line = 0;
    std::string message;
};

// Limits that keep a hostile scene from costing much: longer texts and more items are errors.
const size_t kSceneMaxBytes = 1024 * 1024;
const size_t kSceneMaxItems = 1000;
const size_t kSceneMaxPaths = 100;

// Reads a scene; false with at least one error when it cannot be shown as written.
bool ParseScene(const char* text, size_t size, Scene* scene, std::vector<SceneError>* errors);

// Splits "host:port" (port 1 to 65535); false when it is not of that form.
bool ParseEndpoint(const std::string& text, std::string* host, uint16_t* port);

// Replaces every ${NAME} with the latest value set for NAME (nothing when it was never set).
std::string ExpandVariables(const std::string& text,
                            const std::vector<std::pair<std::string, std::string>>& variables);

} // namespace player
