/*
 * Checks how a loaded player handles movies. Each test builds movie bytes with Plain, Compressed
 * or FlashHeader and hands them to a PlayerHost with PutAndWait. It then checks what the player
 * reports for AskPlayer "movie" and what a Snapshot of its window shows. The panel test puts
 * several movies into one host, so each movie must replace what the previous one left. The other
 * tests check how scenes are scaled, that the put buffer is copied, that damaged bytes are
 * survived, and how the variables panel shows values.
 */
#include "PlayerKit.h"
#include "shell/PlayerTestSupport.h"
#include "support/PlayerAutomation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace player_tests;
using testing_support::AskPlayer;
using testing_support::PlayerAnswer;

namespace {

// Colours sampled in the middle column: kCard is the card itself, and a card shows either kAccent
// or kWarning but never both, the warning colour marking a reported problem.
const COLORREF kCard = RGB(36, 49, 63);
const COLORREF kAccent = RGB(58, 160, 160);
const COLORREF kWarning = RGB(240, 176, 64);

// Builds an uncompressed FWS movie whose header length is 8 plus the body, the 8 counting the
// header itself; the trailing "tags" only puts bytes after the frame fields.
std::string Plain(int version, int32_t widthTwips, int32_t heightTwips, uint16_t rate,
                  uint16_t frames) {
    const std::string body = FrameFields(widthTwips, heightTwips, rate, frames) + "tags";
    return FlashHeader("FWS", version, static_cast<uint32_t>(8 + body.size())) + body;
}

// Only the body is deflated and the header keeps the uncompressed length; for (15, 16000, 12000,
// ...) the panel expects length 2021, that is 8 header bytes + 13 frame-field bytes + 2000 filler
// bytes.
std::string Compressed(int version, int32_t widthTwips, int32_t heightTwips, uint16_t rate,
                       uint16_t frames) {
    const std::string body =
        FrameFields(widthTwips, heightTwips, rate, frames) + std::string(2000, 'b');
    return FlashHeader("CWS", version, static_cast<uint32_t>(8 + body.size())) + Deflate(body);
}

// The column through the middle of the picture, where the information card sits.
RECT MiddleColumn(const Snapshot& snapshot) {
    // A strip 4 pixels wide, centred across the width and spanning the full height; for the
    // 800-pixel snapshot it runs from x 398 to 402.
    return RECT{snapshot.Width() / 2 - 2, 0, snapshot.Width() / 2 + 2, snapshot.Height()};
}

// One movie and what the player must report for it; facts are key and expected-value pairs, each
// looked up in the "movie" answer, and an expected empty string is compared like any other.
struct PanelCase {
    const char* name;
    std::string movie;
    std::vector<std::pair<std::string, std::string>> facts;
    bool warns; // the card carries the warning colour
};

} // namespace

TEST(PlayerMovies, EachKindShowsItsPanel) {
    // Sizes are in twips, twenty to a pixel, so 11000 x 8000 is reported as 550 x 400; the rate is
    // 8.8 fixed point, so 0x1800 is 24 and 0x1DF8 is 29 + 248/256, shown as 29.97.
    const std::vector<PanelCase> cases = {
        {"plain Flash movie",
         Plain(10, 11000, 8000, 0x1800, 120),
         {{"kind", "flash"},
          {"signature", "FWS"},
          {"version", "10"},
          {"width", "550"},
          {"height", "400"},
          {"rate", "24"},
          {"frames", "120"},
          {"problem", ""}},
         false},
        {"compressed Flash movie",
         Compressed(15, 16000, 12000, 0x1DF8, 1),
         {{"kind", "flash"},
          {"signature", "CWS"},
          {"version", "15"},
          {"length", "2021"},
          {"width", "800"},
          {"height", "600"},
          {"rate", "29.97"},
          {"frames", "1"},
          {"problem", ""}},
         false},
        {"LZMA Flash movie",
         FlashHeader("ZWS", 13, 90000) + std::string(40, '\x5d'),
         {{"kind", "flash-lzma"},
          {"signature", "ZWS"},
          {"version", "13"},
          {"length", "90000"},
          {"problem", "LZMA-compressed movies (ZWS) are not supported."}},
         true},
        {"something else", "GIF89a and more", {{"kind", "unknown"}, {"size", "15"}}, false},
        {"nothing at all", "", {{"kind", "unknown"}, {"size", "0"}}, false},
        {"scene with a mistake",
         "PLAYER-SCENE 1\ntext 10 10\n",
         {{"kind", "scene-error"}, {"problem", "Line 2: text needs 3 values, 2 given"}},
         true},
    };
    // One host serves every case, so each put must fully replace the previous case's answer and
    // picture.
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    for (const PanelCase& panel : cases) {
        SCOPED_TRACE(panel.name);
        // Counted before the put, so the check below proves this movie raised at least one new
        // progress notification.
        const size_t progressBefore = host.Count(PLAYER_NOTIFY_PROGRESS);
        ASSERT_TRUE(host.PutAndWait(panel.movie));
        EXPECT_GT(host.Count(PLAYER_NOTIFY_PROGRESS), progressBefore);

        const PlayerAnswer answer = AskPlayer(host.Player(), "movie");
        ASSERT_TRUE(answer.ok) << answer.text;
        for (const auto& fact : panel.facts)
            EXPECT_EQ(fact.second, answer.Value(fact.first)) << fact.first << " in\n"
                                                             << answer.text;
        EXPECT_EQ("1", answer.Value("loaded"));

        // Whatever the movie's own size, the card is drawn into the 800 x 600 window at 24 bits or
        // more, and warning cases must show kWarning without kAccent, the others the reverse.
        const Snapshot snapshot(host.Player());
        ASSERT_TRUE(snapshot.Valid());
        EXPECT_EQ(800, snapshot.Width());
        EXPECT_EQ(600, snapshot.Height());
        EXPECT_GE(snapshot.BitsPerPixel(), 24);
        EXPECT_TRUE(snapshot.Contains(MiddleColumn(snapshot), kCard));
        EXPECT_TRUE(snapshot.Contains(MiddleColumn(snapshot), panel.warns ? kWarning : kAccent));
        EXPECT_FALSE(snapshot.Contains(MiddleColumn(snapshot), panel.warns ? kAccent : kWarning));
    }
}

TEST(PlayerMovies, SceneIsShownInsteadOfAPanel) {
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    // A scene is drawn instead of the card, so the middle column must lack kCard; pixels 3 in from
    // opposite corners show the background reaches both ends.
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\nsize 400 300\nbackground #336699\n"));
    const PlayerAnswer answer = AskPlayer(host.Player(), "movie");
    EXPECT_EQ("scene", answer.Value("kind"));
    const Snapshot snapshot(host.Player());
    ASSERT_TRUE(snapshot.Valid());
    // 400 x 300 scaled to 800 x 600 fills the window.
    EXPECT_EQ(RGB(0x33, 0x66, 0x99), snapshot.At(3, 3));
    EXPECT_EQ(RGB(0x33, 0x66, 0x99), snapshot.At(796, 596));
    EXPECT_FALSE(snapshot.Contains(MiddleColumn(snapshot), kCard));
}

// A scene of another shape keeps its proportions: the rest of the window is a darker border.
TEST(PlayerMovies, SceneKeepsItsProportions) {
    PlayerHost host;
    // A 400 x 400 scene fitted to the 600-pixel height becomes 600 x 600, centred between bands at
    // x 0 to 100 and 700 to 800: (101, 1) lies just inside, (98, 300) and (702, 300) just outside.
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\nsize 400 400\nbackground #808080\n"));
    const Snapshot snapshot(host.Player());
    ASSERT_TRUE(snapshot.Valid());
    EXPECT_EQ(RGB(0x80, 0x80, 0x80), snapshot.At(400, 300));
    EXPECT_EQ(RGB(0x80, 0x80, 0x80), snapshot.At(101, 1));
    EXPECT_NE(RGB(0x80, 0x80, 0x80), snapshot.At(98, 300));
    EXPECT_NE(RGB(0x80, 0x80, 0x80), snapshot.At(702, 300));
}

TEST(PlayerMovies, PutMovieCopiesTheBytes) {
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    const std::string movie = Plain(9, 11000, 8000, 0x0C00, 77);
    // The heap buffer is overwritten with 'Z' and freed as soon as the send returns, then 64
    // strings of the same size are allocated, which may take the freed memory; had the player kept
    // the pointer, the signature, frames and rate (0x0C00 is 12) would come out wrong.
    char* buffer = new char[movie.size()];
    memcpy(buffer, movie.data(), movie.size());
    PlayerMovie put = {buffer, static_cast<uint32_t>(movie.size())};
    EXPECT_NE(0, SendMessageA(host.Player(), PLAYER_PUT_MOVIE, 0, reinterpret_cast<LPARAM>(&put)));
    memset(buffer, 'Z', movie.size());
    delete[] buffer;
    std::vector<std::string> reuse(64, std::string(movie.size(), 'Q'));

    // The movie is only asked about after the ready-state notification has arrived.
    ASSERT_TRUE(host.PumpUntil([&] { return host.Count(PLAYER_NOTIFY_READY_STATE) > 0; }));
    const PlayerAnswer answer = AskPlayer(host.Player(), "movie");
    EXPECT_EQ("FWS", answer.Value("signature"));
    EXPECT_EQ("77", answer.Value("frames"));
    EXPECT_EQ("12", answer.Value("rate"));
}

TEST(PlayerMovies, HostileBytesNeverCrashThePlayer) {
    // One deflated body feeds four broken CWS headers: a declared length of 0xFFFFFFFF, one of 64
    // that is smaller than what inflates, one whose stream is cut after 9 bytes and one with 300
    // repeated bytes in place of a stream.
    const std::string body = FrameFields(11000, 8000, 0x1800, 10) + std::string(3000, 'z');
    const std::string deflated = Deflate(body);
    const std::vector<std::pair<std::string, const char*>> hostile = {
        {"FWS", "truncated"},
        {FlashHeader("FWS", 6, 8), "ends before the frame"},
        {FlashHeader("CWS", 9, 0xFFFFFFFFu) + deflated, "ends early"},
        {FlashHeader("CWS", 9, 64) + deflated, "longer than the header"},
        {FlashHeader("CWS", 9, 4000) + deflated.substr(0, 9), "cut off"},
        {FlashHeader("CWS", 9, 4000) + std::string(300, '\xEE'), "damaged"},
    };
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    for (const auto& movie : hostile) {
        SCOPED_TRACE(movie.second);
        ASSERT_TRUE(host.PutAndWait(movie.first));
        const PlayerAnswer answer = AskPlayer(host.Player(), "movie");
        // Each answer must have a problem entry that names the case's label, and the player must
        // still give a valid snapshot.
        EXPECT_NE(std::string::npos, answer.text.find("problem=")) << answer.text;
        EXPECT_NE(std::string::npos, answer.text.find(movie.second)) << answer.text;
        EXPECT_TRUE(Snapshot(host.Player()).Valid());
    }
    // The fixed seed 7 lets a failing round be replayed; rounds cycle through three prefixes, add
    // up to 299 bytes, and every byte from index 3 on is random.
    std::mt19937 random(7);
    for (int round = 0; round < 150; ++round) {
        std::string bytes = round % 3 == 0 ? "CWS" : round % 3 == 1 ? "FWS" : "PLAYER-SCENE 1\n";
        bytes.resize(bytes.size() + random() % 300);
        for (size_t i = 3; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(random());
        ASSERT_TRUE(host.PutAndWait(bytes)) << "round " << round;
        ASSERT_TRUE(Snapshot(host.Player()).Valid()) << "round " << round;
    }
    // After every round the player window must still exist.
    EXPECT_TRUE(IsWindow(host.Player()));
}

// Every variable call arrives, in order, repeats and line breaks included, and the scene's
// variables panel shows them.
TEST(PlayerVariables, ArriveInOrderAndAreShown) {
    PlayerHost host;
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\nbackground #202020\n"
                                "variables 20 20 500 300 size=16\n"));
    // The panel's rectangle from the layout is where the repaint must happen, and the snapshot
    // taken before any variable is sent is the baseline for counting changed pixels.
    const auto panel = FindItem(Layout(host.Player()), "variables", "");
    ASSERT_TRUE(panel);
    const Snapshot before(host.Player());

    // Beyond repeats and line breaks, the player must keep the byte string, the empty value, the
    // backslash and the tab unchanged, so the list read back equals these seven pairs.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"GUID", "machine-1"},
        {"LANG", "RU"},
        {"GUID", "machine-2"},
        {"_LAUNCHER_", "GUID=machine-1\nLANG=RU\nGUID=machine-2"},
        {"CAPTION", "\xC3\xEE\xF2\xEE\xE2\xEE"}, // "Готово" in Windows-1251
        {"EMPTY", ""},
        {"PATH", "a\\b\tc"},
    };
    for (const auto& variable : sent)
        host.SetVariable(variable.first, variable.second);
    EXPECT_EQ(sent, testing_support::PlayerVariables(host.Player()));

    // After 100 ms of pumping the panel must differ from the baseline in more than 200 pixels,
    // while the 180 x 180 area at the lower right must not change at all.
    host.Pump(100);
    const Snapshot after(host.Player());
    EXPECT_GT(after.Differences(before, panel->rect), 200);
    const RECT outside = {600, 400, 780, 580};
    EXPECT_EQ(0, after.Differences(before, outside));

    // A new movie starts with no variables.
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\n"));
    EXPECT_TRUE(testing_support::PlayerVariables(host.Player()).empty());
}
