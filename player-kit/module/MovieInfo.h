#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace player {

enum class MovieKind {
    Flash,     // "FWS" or "CWS": the header is read
    FlashLzma, // "ZWS": named, not read
    Scene,     // our own text format (Scene.h)
    Unknown,
};

MovieKind ClassifyMovie(const uint8_t* bytes, size_t size);

// What the header of a Flash movie says. Fields that the bytes do not reach stay unset
// (their flags false); what is wrong with the movie is listed in `problems`.
struct FlashFacts {
    std::string signature; // "FWS", "CWS" or "ZWS"
    bool hasVersion = false;
    int version = 0;
    bool hasLength = false;
    uint32_t declaredLength = 0; // the whole movie, uncompressed, header included
    size_t givenSize = 0;        // bytes handed to the player
    bool hasFrame = false;       // frame size, rate and count were read
    int32_t xMinTwips = 0, xMaxTwips = 0, yMinTwips = 0, yMaxTwips = 0;
    uint16_t frameRate = 0; // 8.8 fixed point
    uint16_t frameCount = 0;
    // For "CWS": how many bytes the compressed body gave when it was checked, and whether
    // the check stopped at the limit before the body's end.
    uint64_t inflatedLength = 0;
    bool checkStoppedAtLimit = false;
    std::vector<std::string> problems;

    double WidthPixels() const { return (static_cast<double>(xMaxTwips) - xMinTwips) / 20.0; }
    double HeightPixels() const { return (static_cast<double>(yMaxTwips) - yMinTwips) / 20.0; }
    double FramesPerSecond() const { return frameRate / 256.0; }
};

// The most body a "CWS" check inflates; beyond it the length is not verified. Inflating goes
// through a small buffer, so no memory grows with the length a movie claims.
const uint64_t kInflateCheckLimit = 64ull * 1024 * 1024;

FlashFacts ReadFlashFacts(const uint8_t* bytes, size_t size);

// A number as people write it: no trailing zeros, at most two decimals ("24", "29.97").
std::string FormatDecimal(double value);

} // namespace player
