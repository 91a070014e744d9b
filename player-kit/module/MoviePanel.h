#pragma once

// The information panel the player shows for everything that is not a playable scene, and
// the same facts as key=value lines for automation.

#include "MovieInfo.h"
#include "Scene.h"

#include <string>
#include <utility>
#include <vector>

namespace player {

struct MoviePanel {
    std::string title;
    std::string subtitle;
    std::vector<std::pair<std::string, std::string>> rows; // label, value
    std::vector<std::string> problems;
    std::vector<std::string> facts; // key=value, for automation
};

MoviePanel NoMoviePanel();
MoviePanel FlashPanel(const FlashFacts& facts);
MoviePanel UnknownPanel(size_t size);
MoviePanel TooLargePanel(uint64_t size, uint64_t limit);
MoviePanel SceneErrorPanel(const std::vector<SceneError>& errors, size_t size);

// Facts of a scene that is shown, for automation.
std::vector<std::string> SceneFacts(const Scene& scene, size_t size);

// "12 345 678 bytes": byte counts with thin groups, as people read them.
std::string FormatBytes(uint64_t count);

} // namespace player
