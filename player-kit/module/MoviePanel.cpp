/*
 * Builds the MoviePanel for each case that is not a playable scene: no movie, a Flash header, an
 * unknown or oversized file, or a scene with errors. Each visible row has a matching key=value
 * fact. Every problem goes both to the panel and to the facts as a "problem" fact, so the display
 * and automation report the same things.
 */
#include "MoviePanel.h"

namespace player {

namespace {

std::string Number(uint64_t value) {
    return std::to_string(value);
}

// Joins key and value with "="; neither is escaped.
std::string Fact(const std::string& key, const std::string& value) {
    return key + "=" + value;
}

} // namespace

// A space goes before each digit that starts a group of three counted from the right, so 1234567
// gives "1 234 567 bytes". Exactly 1 gives "1 byte", and 0 gives "0 bytes".
std::string FormatBytes(uint64_t count) {
    std::string digits = std::to_string(count);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += digits[i];
    }
    return grouped + (count == 1 ? " byte" : " bytes");
}

MoviePanel NoMoviePanel() {
    MoviePanel panel;
    panel.title = "No movie";
    panel.subtitle = "The player waits for a movie.";
    panel.facts.push_back(Fact("kind", "none"));
    return panel;
}

MoviePanel FlashPanel(const FlashFacts& facts) {
    MoviePanel panel;
    // Only "ZWS" changes the title and kind; every other signature keeps "Flash movie" and
    // "flash".
    const bool lzma = facts.signature == "ZWS";
    panel.title = lzma ? "Flash movie (LZMA): not supported" : "Flash movie";
    panel.subtitle = "This player reads the header of Flash movies; it does not play them.";
    panel.facts.push_back(Fact("kind", lzma ? "flash-lzma" : "flash"));
    panel.facts.push_back(Fact("signature", facts.signature));

    // The row names the compression for the three known signatures; any other signature is shown
    // bare.
    std::string format = facts.signature;
    if (facts.signature == "FWS")
        format += " (uncompressed)";
    else if (facts.signature == "CWS")
        format += " (zlib-compressed)";
    else if (lzma)
        format += " (LZMA-compressed)";
    panel.rows.push_back({"Format", format});
    // Version and length appear only when the header reached them, so a truncated header yields
    // fewer rows and facts.
    if (facts.hasVersion) {
        panel.rows.push_back({"Version", Number(facts.version)});
        panel.facts.push_back(Fact("version", Number(facts.version)));
    }
    if (facts.hasLength) {
        panel.rows.push_back({"File length", FormatBytes(facts.declaredLength)});
        panel.facts.push_back(Fact("length", Number(facts.declaredLength)));
    }
    // The given size is always listed, even for a header too short to read.
    panel.rows.push_back({"Bytes given", FormatBytes(facts.givenSize)});
    panel.facts.push_back(Fact("size", Number(facts.givenSize)));
    // Frame values go through FormatDecimal, so 11000 twips across reads as width 550 and a rate
    // of 0x1800 reads as 24.
    if (facts.hasFrame) {
        const std::string width = FormatDecimal(facts.WidthPixels());
        const std::string height = FormatDecimal(facts.HeightPixels());
        const std::string rate = FormatDecimal(facts.FramesPerSecond());
        panel.rows.push_back({"Frame size", width + " x " + height + " pixels"});
        panel.rows.push_back({"Frame rate", rate + " frames per second"});
        panel.rows.push_back({"Frame count", Number(facts.frameCount)});
        panel.facts.push_back(Fact("width", width));
        panel.facts.push_back(Fact("height", height));
        panel.facts.push_back(Fact("rate", rate));
        panel.facts.push_back(Fact("frames", Number(facts.frameCount)));
    }
    // Shown only when the inflate check stopped at its limit, telling how much of the body was
    // verified.
    if (facts.signature == "CWS" && facts.checkStoppedAtLimit)
        panel.rows.push_back({"Checked", "the first " + FormatBytes(facts.inflatedLength) +
                                             " of the compressed body"});
    for (const std::string& problem : facts.problems) {
        panel.problems.push_back(problem);
        panel.facts.push_back(Fact("problem", problem));
    }
    return panel;
}

MoviePanel UnknownPanel(size_t size) {
    MoviePanel panel;
    panel.title = "Unknown movie format";
    panel.subtitle = "The bytes are neither a Flash movie nor a scene.";
    panel.rows.push_back({"Size", FormatBytes(size)});
    panel.facts.push_back(Fact("kind", "unknown"));
    panel.facts.push_back(Fact("size", Number(size)));
    return panel;
}

MoviePanel TooLargePanel(uint64_t size, uint64_t limit) {
    MoviePanel panel;
    panel.title = "Movie too large";
    panel.subtitle = "The player takes movies of up to " + FormatBytes(limit) + ".";
    panel.rows.push_back({"Size", FormatBytes(size)});
    panel.facts.push_back(Fact("kind", "too-large"));
    panel.facts.push_back(Fact("size", Number(size)));
    return panel;
}

MoviePanel SceneErrorPanel(const std::vector<SceneError>& errors, size_t size) {
    MoviePanel panel;
    panel.title = "Scene cannot be shown";
    panel.subtitle = "The scene has mistakes; nothing of it is shown until they are mended.";
    panel.rows.push_back({"Size", FormatBytes(size)});
    panel.facts.push_back(Fact("kind", "scene-error"));
    panel.facts.push_back(Fact("size", Number(size)));
    for (const SceneError& error : errors) {
        // Errors with a line number above 0 get a "Line N: " prefix; others show the message
        // alone.
        const std::string text =
            (error.line > 0 ? "Line " + Number(error.line) + ": " : std::string()) + error.message;
        panel.problems.push_back(text);
        panel.facts.push_back(Fact("problem", text));
    }
    return panel;
}

// Only facts are built here and no panel, since a scene that parses is painted instead.
std::vector<std::string> SceneFacts(const Scene& scene, size_t size) {
    std::vector<std::string> facts;
    facts.push_back(Fact("kind", "scene"));
    facts.push_back(Fact("size", Number(size)));
    facts.push_back(Fact("width", Number(scene.width)));
    facts.push_back(Fact("height", Number(scene.height)));
    facts.push_back(Fact("style", scene.style == SceneStyle::Lobby ? "lobby" : "plain"));
    facts.push_back(Fact("items", Number(scene.items.size())));
    return facts;
}

} // namespace player
