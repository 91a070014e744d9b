/*
 * Checks the player's readers of untrusted bytes: the Flash header reader with its problem list
 * and panel, the scene text parser, and the BMP decoder. Helpers build movie bytes from
 * FlashHeader, FrameFields and Deflate and pass them to ReadFlashFacts. Hostile and randomly
 * mutated inputs must end in named problems or refusals rather than crashes, and a compression
 * bomb must not raise peak memory by 8 MiB. Scene tests cover every directive, one error per bad
 * line with its line number, the signature, the item limit and variable expansion. Picture tests
 * cover 24- and 32-bit BMP, row order, premultiplied alpha and refusal reasons.
 */
#include "Bitmap.h"
#include "MovieInfo.h"
#include "MoviePanel.h"
#include "Scene.h"
#include "shell/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace player;
using namespace player_tests;

namespace {

FlashFacts Facts(const std::string& bytes) {
    // Views the string's bytes as unsigned data of the same length, so embedded zero bytes are
    // kept.
    return ReadFlashFacts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string AllProblems(const FlashFacts& facts) {
    // Joins every problem with " | ", so a test can search one string for a fragment and print all
    // problems when it fails.
    std::string all;
    for (const std::string& problem : facts.problems)
        all += problem + " | ";
    return all;
}

std::string PlainMovie(int version, int32_t widthTwips, int32_t heightTwips, uint16_t rate,
                       uint16_t frames, const std::string& tags = std::string()) {
    // The declared length is 8 plus the body size, the whole file for an uncompressed movie; a
    // 40-byte body declares 48.
    const std::string body = FrameFields(widthTwips, heightTwips, rate, frames) + tags;
    return FlashHeader("FWS", version, static_cast<uint32_t>(8 + body.size())) + body;
}

std::string CompressedMovie(int version, const std::string& body, uint32_t declared) {
    // The declared length is passed apart from the body, so hostile cases can make it disagree
    // with what actually inflates.
    return FlashHeader("CWS", version, declared) + Deflate(body);
}

size_t PeakMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    // A peak only grows, so the difference between two readings shows how far the code in between
    // pushed the peak above its earlier value.
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

// The prefix followed by `zeros` zero bytes, compressed through a small buffer, so that
// building it costs no memory of its own size.
std::string DeflateWithZeros(const std::string& prefix, size_t zeros) {
    z_stream stream = {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string out;
    unsigned char buffer[64 * 1024];
    const std::vector<unsigned char> chunk(256 * 1024, 0);
    // Each call feeds one input block and keeps draining into the 64 KiB buffer until a round
    // leaves room unused, which means deflate has no more output pending for that input.
    auto pump = [&](const unsigned char* input, size_t size, int flush) {
        stream.next_in = const_cast<unsigned char*>(input);
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof(buffer);
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof(buffer) - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    pump(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(), Z_NO_FLUSH);
    // Zeros are fed in 256 KiB pieces from one shared chunk, so the whole run of zeros never
    // exists in memory at once.
    for (size_t left = zeros; left > 0;) {
        const size_t size = std::min(left, chunk.size());
        pump(chunk.data(), size, Z_NO_FLUSH);
        left -= size;
    }
    // The last call has no input and uses Z_FINISH, which writes the end of the stream.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(FlashHeader, PlainMovieGivesItsFrameFacts) {
    // 11000 and 8000 twips divided by 20 give 550 and 400 pixels.
    const FlashFacts facts = Facts(PlainMovie(10, 11000, 8000, 0x1800, 120, std::string(40, 'x')));
    EXPECT_EQ("FWS", facts.signature);
    EXPECT_EQ(10, facts.version);
    ASSERT_TRUE(facts.hasFrame);
    EXPECT_EQ(550.0, facts.WidthPixels());
    EXPECT_EQ(400.0, facts.HeightPixels());
    EXPECT_EQ("24", FormatDecimal(facts.FramesPerSecond()));
    EXPECT_EQ(120, facts.frameCount);
    EXPECT_TRUE(facts.problems.empty()) << AllProblems(facts);
}

TEST(FlashHeader, CompressedMovieIsInflatedForItsFrameFacts) {
    const std::string body = FrameFields(16000, 12000, 0x1DF8, 1) + std::string(5000, 'y');
    const FlashFacts facts =
        Facts(CompressedMovie(15, body, static_cast<uint32_t>(8 + body.size())));
    EXPECT_EQ("CWS", facts.signature);
    EXPECT_EQ(15, facts.version);
    ASSERT_TRUE(facts.hasFrame);
    EXPECT_EQ("800", FormatDecimal(facts.WidthPixels()));
    EXPECT_EQ("600", FormatDecimal(facts.HeightPixels()));
    EXPECT_EQ("29.97", FormatDecimal(facts.FramesPerSecond()));
    EXPECT_EQ(1, facts.frameCount);
    // inflatedLength counts only what follows the 8-byte header, so it equals body.size() rather
    // than the declared total.
    EXPECT_EQ(body.size(), facts.inflatedLength);
    EXPECT_TRUE(facts.problems.empty()) << AllProblems(facts);
}

// A twip is a twentieth of a pixel: odd sizes keep their fraction.
TEST(FlashHeader, FractionalPixelSizesAreShownWithTheirFraction) {
    // Read as 8.8 fixed point, the rate 0x0C80 is 12 plus 128/256, giving 12.5; 10010 and 7 twips
    // give 500.5 and 0.35 pixels.
    const FlashFacts facts = Facts(PlainMovie(8, 10010, 7, 0x0C80, 2));
    EXPECT_EQ("500.5", FormatDecimal(facts.WidthPixels()));
    EXPECT_EQ("0.35", FormatDecimal(facts.HeightPixels()));
    EXPECT_EQ("12.5", FormatDecimal(facts.FramesPerSecond()));
}

// One malformed input: its name for the trace, its bytes, and a fragment that must appear in some
// reported problem.
struct HostileCase {
    const char* name;
    std::string bytes;
    const char* expectedProblem; // part of one problem's text
};

std::vector<HostileCase> HostileCases() {
    const std::string body = FrameFields(11000, 8000, 0x1800, 10) + std::string(3000, 'z');
    const std::string deflated = Deflate(body);
    std::string damaged = FlashHeader("CWS", 9, static_cast<uint32_t>(8 + body.size())) + deflated;
    // Flips bits in every seventh byte from offset 20 on, leaving the 8-byte header intact so that
    // only the compressed stream is damaged.
    for (size_t i = 20; i < damaged.size(); i += 7)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    // "plain length lies" expects 48 given bytes, 8 of header plus 40 of body, against a claimed
    // 0xFFFFFFF0, which is 4294967280.
    return {
        {"three bytes", "FWS", "truncated: 3 of its 8"},
        {"six bytes", std::string("CWS\x0a\x10\x00", 6), "truncated: 6 of its 8"},
        {"header without frame", FlashHeader("FWS", 6, 8), "ends before the frame"},
        {"rectangle cut short", FlashHeader("FWS", 6, 30) + std::string("\xF8\xFF\xFF", 3),
         "ends before the frame"},
        {"plain length lies", FlashHeader("FWS", 6, 0xFFFFFFF0u) + body.substr(0, 40),
         "4294967280 bytes; 48 were given"},
        {"length below the header", FlashHeader("FWS", 6, 3) + body.substr(0, 40),
         "fewer than the header"},
        {"compressed length too large", CompressedMovie(9, body, 0xFFFFFFFFu), "ends early"},
        {"compressed length too small", CompressedMovie(9, body, 100), "longer than the header"},
        {"compressed body damaged", damaged, "damaged"},
        {"compressed body cut off",
         FlashHeader("CWS", 9, static_cast<uint32_t>(8 + body.size())) +
             deflated.substr(0, deflated.size() / 2),
         "cut off"},
        {"compressed body not zlib", FlashHeader("CWS", 9, 4000) + std::string(100, '\x07'),
         "damaged"},
        {"compressed body empty", FlashHeader("CWS", 9, 4000), "cut off"},
        {"lzma", FlashHeader("ZWS", 13, 5000) + std::string(30, '\0'), "LZMA"},
    };
}

TEST(FlashHeader, HostileBytesAreNamedNotTrusted) {
    for (const HostileCase& hostile : HostileCases()) {
        SCOPED_TRACE(hostile.name);
        const FlashFacts facts = Facts(hostile.bytes);
        EXPECT_NE(std::string::npos, AllProblems(facts).find(hostile.expectedProblem))
            << AllProblems(facts);
        // Building the panel from each case's facts must also succeed and carry at least one
        // problem into it.
        const MoviePanel panel = FlashPanel(facts);
        EXPECT_FALSE(panel.problems.empty());
    }
}

// A small body that inflates far beyond the check's limit, with a header claiming 4 GB: the
// check stops at the limit, through a small buffer.
TEST(FlashHeader, HugeClaimsCostNoHugeAllocation) {
    // 96 << 20 is 96 MiB of zeros after the frame fields, which compress to a small body.
    const std::string bomb = FlashHeader("CWS", 10, 0xFFFFFFFFu) +
                             DeflateWithZeros(FrameFields(11000, 8000, 0x1800, 10), 96 << 20);
    const size_t before = PeakMemory();
    const FlashFacts facts = Facts(bomb);
    EXPECT_TRUE(facts.checkStoppedAtLimit);
    // The inflated count stops exactly at kInflateCheckLimit, yet the frame facts at the start of
    // the stream are still read.
    EXPECT_EQ(kInflateCheckLimit, facts.inflatedLength);
    EXPECT_TRUE(facts.hasFrame);

    Image image;
    std::string error;
    const std::string bmpClaim = MakeBmp(1, 1, 32, [](int, int) { return 0xFF000000u; });
    std::string giant = bmpClaim;
    // Bytes 18 to 21 and 22 to 25 are the little-endian width and height of the BMP info header.
    // Setting their low two bytes to 0x0FA0 makes each 4000.
    giant[18] = '\xA0'; // 4000 x 4000 claimed, a few bytes given
    giant[19] = 0x0F;
    giant[22] = '\xA0';
    giant[23] = 0x0F;
    EXPECT_FALSE(
        DecodeBmp(reinterpret_cast<const uint8_t*>(giant.data()), giant.size(), &image, &error));
    // 4000 × 4000 pixels at four bytes each would need 64 MB, so the peak check that follows also
    // shows the refusal comes before any allocation of the claimed size.
    EXPECT_EQ("the BMP picture is truncated", error);
    EXPECT_LT(PeakMemory() - before, size_t(8) << 20);
}

TEST(FlashHeader, RandomAndMutatedBytesNeverCrash) {
    // A fixed seed makes every run mutate the bytes the same way, so a crash can be reproduced.
    std::mt19937 random(20240611);
    const std::string body = FrameFields(11000, 8000, 0x1800, 10) + std::string(200, 'q');
    const std::vector<std::string> seeds = {PlainMovie(10, 11000, 8000, 0x1800, 10, "abc"),
                                            CompressedMovie(10, body, 8 + 210),
                                            FlashHeader("ZWS", 13, 100)};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = seeds[round % seeds.size()];
        // Each round applies 1 to 8 edits, each one overwriting a byte, cutting the tail or
        // inserting a byte.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < edits; ++i) {
            switch (random() % 3) {
            case 0:
                bytes[random() % bytes.size()] = static_cast<char>(random());
                break;
            case 1:
                bytes.resize(random() % (bytes.size() + 1));
                break;
            default:
                bytes.insert(random() % (bytes.size() + 1), 1, static_cast<char>(random()));
                break;
            }
            // An empty string would make the next random() % bytes.size() divide by zero, so it is
            // refilled with one byte.
            if (bytes.empty())
                bytes = "F";
        }
        // Every fifth round replaces the bytes with up to 63 random bytes, possibly none at all.
        if (round % 5 == 0) {
            bytes.resize(random() % 64);
            for (char& c : bytes)
                c = static_cast<char>(random());
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The header reader and panel see only data classified as Flash, while the scene parser
        // and BMP decoder see every input. Nothing but the absence of a crash is checked.
        if (ClassifyMovie(data, bytes.size()) == MovieKind::Flash)
            FlashPanel(ReadFlashFacts(data, bytes.size()));
        Scene scene;
        std::vector<SceneError> errors;
        ParseScene(bytes.data(), bytes.size(), &scene, &errors);
        Image image;
        std::string error;
        DecodeBmp(data, bytes.size(), &image, &error);
    }
}

// ---- Scenes ------------------------------------------------------------------------------

TEST(SceneFormat, ReadsEveryDirective) {
    // Covers a CRLF signature line, a comment and each directive. size, background, style, file
    // and ready set scene fields rather than adding items, which leaves six items.
    const std::string text =
        "PLAYER-SCENE 1\r\n"
        "# a comment\n"
        "size 1024 768\n"
        "background #10281c\n"
        "style lobby\n"
        "text 512 40 'Kestrelon Casino' size=40 color=#ffd700 bold align=center\n"
        "picture 20 100 \"pics/roulette.bmp\" width=200\n"
        "file \"data/config.xml\"\n"
        "button 40 600 200 60 \"Roulette\" command=launch "
        "args=\"game=roulette&session=S1&ip=127.0.0.1&port=31434\" picture=\"pics/roulette.bmp\"\n"
        "button 260 600 200 60 'Ping' send='<client command=\"ping\"/>' color=#225588\n"
        "variables 700 100 300 400 size=12\n"
        "socket 20 720 980 127.0.0.1:31434 send='<hello/>'\n"
        "ready \"lobby loaded\"\n";
    Scene scene;
    std::vector<SceneError> errors;
    ASSERT_TRUE(ParseScene(text.data(), text.size(), &scene, &errors))
        << (errors.empty() ? "" : errors[0].message);
    EXPECT_EQ(1024, scene.width);
    EXPECT_EQ(768, scene.height);
    EXPECT_EQ(SceneStyle::Lobby, scene.style);
    EXPECT_EQ(0x10, scene.background.red);
    EXPECT_EQ(0x28, scene.background.green);
    EXPECT_EQ(0x1c, scene.background.blue);
    ASSERT_EQ(6u, scene.items.size());

    const SceneItem& title = scene.items[0];
    EXPECT_EQ(ItemKind::Text, title.kind);
    EXPECT_EQ("Kestrelon Casino", title.text);
    EXPECT_EQ(40, title.fontSize);
    EXPECT_TRUE(title.bold);
    EXPECT_EQ(Align::Center, title.align);
    EXPECT_EQ(0xd7, title.color.green);

    // The picture gives only a width, so its height stays 0.
    EXPECT_EQ(200, scene.items[1].width);
    EXPECT_EQ(0, scene.items[1].height);

    const SceneItem& roulette = scene.items[2];
    EXPECT_EQ("launch", roulette.command);
    EXPECT_TRUE(roulette.hasArgs);
    EXPECT_EQ("game=roulette&session=S1&ip=127.0.0.1&port=31434", roulette.args);
    // A command button carries no message to send, and the send button below carries no command.
    EXPECT_FALSE(roulette.sends);

    const SceneItem& ping = scene.items[3];
    EXPECT_TRUE(ping.sends);
    EXPECT_EQ("<client command=\"ping\"/>", ping.message);
    EXPECT_TRUE(ping.command.empty());

    // SocketItem finds the socket directive among the items, and its address is split at the colon
    // into host and port.
    const SceneItem* socket = scene.SocketItem();
    ASSERT_NE(nullptr, socket);
    EXPECT_EQ("127.0.0.1", socket->host);
    EXPECT_EQ(31434, socket->port);
    EXPECT_EQ("<hello/>", socket->message);

    EXPECT_TRUE(scene.sendsReady);
    EXPECT_EQ("lobby loaded", scene.readyArgs);
    // Each path once: pictures first, then plain files.
    EXPECT_EQ((std::vector<std::string>{"pics/roulette.bmp", "data/config.xml"}),
              scene.RequestedPaths());
}

TEST(SceneFormat, MistakesAreReportedWithTheirLines) {
    struct Case {
        const char* line;
        const char* message;
    };
    // 70000 fails as host:port because it is above the largest port, 65535.
    const Case cases[] = {
        {"sparkle 1 2", "unknown directive 'sparkle'"},
        {"text 10 20", "text needs 3 values, 2 given"},
        {"text ten 20 'x'", "'ten' is not a number"},
        {"text 10 20 'x' size=0", "size='0' is not a number from 4"},
        {"text 10 20 'unclosed", "not closed"},
        {"button 1 2 3 4 'x'", "needs command=... or send=..."},
        {"button 1 2 3 4 'x' command=quit colour=#ffffff", "unknown option 'colour'"},
        {"background green", "not a colour"},
        {"socket 1 2 3 localhost", "not host:port"},
        {"socket 1 2 3 localhost:70000", "not host:port"},
        {"style neon", "unknown style 'neon'"},
        {"file ''", "the path is empty"},
    };
    for (const Case& mistake : cases) {
        SCOPED_TRACE(mistake.line);
        const std::string text =
            std::string("PLAYER-SCENE 1\nsize 800 600\n") + mistake.line + "\n";
        Scene scene;
        std::vector<SceneError> errors;
        EXPECT_FALSE(ParseScene(text.data(), text.size(), &scene, &errors));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(3, errors[0].line);
        EXPECT_NE(std::string::npos, errors[0].message.find(mistake.message)) << errors[0].message;
    }
}

TEST(SceneFormat, SignatureAndLimitsAreChecked) {
    Scene scene;
    std::vector<SceneError> errors;
    // A version other than 1 is refused on the signature line itself.
    const std::string wrongVersion = "PLAYER-SCENE 2\ntext 1 1 'x'\n";
    EXPECT_FALSE(ParseScene(wrongVersion.data(), wrongVersion.size(), &scene, &errors));
    EXPECT_EQ(1, errors.at(0).line);

    std::string many = "PLAYER-SCENE 1\n";
    // The loop runs kSceneMaxItems + 1 times, one item over the limit.
    for (size_t i = 0; i <= kSceneMaxItems; ++i)
        many += "text 1 1 'x'\n";
    EXPECT_FALSE(ParseScene(many.data(), many.size(), &scene, &errors));
    EXPECT_NE(std::string::npos, errors.at(0).message.find("at most"));

    // The explicit length 30 keeps the zero byte inside the quoted text; without it the string
    // would end at the zero.
    const std::string zero = std::string("PLAYER-SCENE 1\ntext 1 1 'a\0b'\n", 30);
    EXPECT_FALSE(ParseScene(zero.data(), zero.size(), &scene, &errors));
}

TEST(SceneFormat, VariablesAreExpandedWithTheirLatestValue) {
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"LANG", "EN"}, {"TVERSION_CURRENT", "41"}, {"LANG", "RU"}};
    EXPECT_EQ("Version 41, RU", ExpandVariables("Version ${TVERSION_CURRENT}, ${LANG}", variables));
    EXPECT_EQ("[] and ${open", ExpandVariables("[${MISSING}] and ${open", variables));
}

// ---- Pictures ----------------------------------------------------------------------------

TEST(BmpPicture, TwentyFourBitPictureIsOpaque) {
    const std::string bmp = MakeBmp(3, 2, 24, [](int x, int y) {
        // The callback gives 0xRRGGBB per pixel. At x 2, y 1 that is red 160 (0xA0), green 100
        // (0x64) and blue 7, found at index 1 * 3 + 2 with full alpha added.
        return static_cast<uint32_t>((x * 80) << 16 | (y * 100) << 8 | 7);
    });
    Image image;
    std::string error;
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), &image, &error))
        << error;
    EXPECT_EQ(3, image.width);
    EXPECT_EQ(2, image.height);
    EXPECT_FALSE(image.hasAlpha);
    // Rows come out top first although BMP stores them bottom first.
    EXPECT_EQ(0xFF000007u, image.pixels[0]);
    EXPECT_EQ(0xFFA06407u, image.pixels[1 * 3 + 2]);
}

TEST(BmpPicture, ThirtyTwoBitAlphaIsPremultiplied) {
    const std::string bmp =
        MakeBmp(2, 1, 32, [](int x, int) { return x == 0 ? 0x80FF0000u : 0xFF00FF00u; });
    Image image;
    std::string error;
    ASSERT_TRUE(
        DecodeBmp(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), &image, &error));
    EXPECT_TRUE(image.hasAlpha);
    // Red 0xFF under alpha 0x80 scales to 0xFF * 0x80 / 0xFF = 0x80, giving 0x80800000, while the
    // fully opaque green pixel is unchanged.
    EXPECT_EQ(0x80800000u, image.pixels[0]);
    EXPECT_EQ(0xFF00FF00u, image.pixels[1]);
}

TEST(BmpPicture, ThirtyTwoBitWithoutAlphaIsOpaque) {
    // Every alpha byte is zero, so the picture counts as having no alpha and its pixels become
    // opaque rather than invisible.
    const std::string bmp = MakeBmp(2, 2, 32, [](int, int) { return 0x00123456u; });
    Image image;
    std::string error;
    ASSERT_TRUE(
        DecodeBmp(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), &image, &error));
    EXPECT_FALSE(image.hasAlpha);
    EXPECT_EQ(0xFF123456u, image.pixels[3]);
}

TEST(BmpPicture, OtherPicturesAreRefusedWithAReason) {
    std::string eightBit = MakeBmp(2, 2, 24, [](int, int) { return 0u; });
    // Byte 28 is the bit count, here set to 8. Byte 21 is the top byte of the width, so 0xFF there
    // makes it negative, and the truncated copy loses its last 10 bytes.
    eightBit[28] = 8;
    std::string truncated = MakeBmp(20, 20, 24, [](int, int) { return 0u; });
    truncated.resize(truncated.size() - 10);
    std::string negativeWidth = MakeBmp(2, 2, 24, [](int, int) { return 0u; });
    negativeWidth[21] = '\xFF';
    const std::pair<std::string, const char*> cases[] = {
        {"GIF89a....", "not a BMP picture"},
        {eightBit, "only 24- and 32-bit"},
        {truncated, "truncated"},
        {negativeWidth, "is not shown"},
    };
    for (const auto& picture : cases) {
        Image image;
        std::string error;
        EXPECT_FALSE(DecodeBmp(reinterpret_cast<const uint8_t*>(picture.first.data()),
                               picture.first.size(), &image, &error));
        EXPECT_NE(std::string::npos, error.find(picture.second)) << error;
    }
}
