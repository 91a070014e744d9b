/*
 * Checks scenes: text that starts with "PLAYER-SCENE 1" and whose lines place pictures, files,
 * buttons, variables and socket lines. Tests serve resources with Serve before they put a scene.
 * They then read back the host's notification log (Events, Commands) and the player's layout, file
 * list and traffic log, along with snapshots or real screen pixels. Tests that click with the real
 * mouse hold a RealInputTurn for their length. Other tests destroy or unload the player partway
 * through and check that nothing arrives afterwards. The last test loads the demonstration lobby
 * with pictures made by a script.
 */
#include "PlayerKit.h"
#include "shell/PlayerTestSupport.h"
#include "support/HostCommand.h"
#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace player_tests;
using testing_support::AskPlayer;
using testing_support::PlayerAnswer;

namespace {

// Integer midpoint of a rectangle; layout rectangles are in the player's client coordinates, so
// callers convert with ClientToScreen before clicking for real.
POINT Centre(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Reads a whole file as bytes; if the file cannot be opened nothing is read and the result is
// empty, which callers check with ASSERT_FALSE(empty()).
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The red picture has no size, the glass picture is scaled to 80 x 60, and the missing one is
// never served, so it loads empty and must show as a placeholder; the ready line must produce a
// command only after everything has loaded.
const char kPictureScene[] = "PLAYER-SCENE 1\n"
                             "size 800 600\n"
                             "background #204060\n"
                             "picture 100 100 'pics/red.bmp'\n"
                             "picture 300 100 'pics/glass.bmp' width=80 height=60\n"
                             "picture 500 100 'pics/missing.bmp' width=100 height=100\n"
                             "file 'data/config.xml'\n"
                             "ready 'pictures in'\n";

} // namespace

TEST(PlayerScene, PicturesAndFilesComeFromTheHostAndReadyFollows) {
    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    // The red picture is 40 x 30 and opaque at 24 bits; the glass picture is half-transparent blue
    // at 32 bits, and over #204060 it blends to about (0x20/2, 0x40/2, (0x60+0xFF)/2) = (16, 32,
    // 175), checked within 4.
    const std::string red = MakeBmp(40, 30, 24, [](int, int) { return 0xFF0000u; });
    const std::string glass = MakeBmp(8, 6, 32, [](int, int) { return 0x800000FFu; });
    const std::string config = "<config><server port=\"31434\"/></config>";
    host.Serve("pics/red.bmp", red);
    host.Serve("pics/glass.bmp", glass);
    host.Serve("data/config.xml", config);
    ASSERT_TRUE(host.PutAndWait(kPictureScene));
    // The ready command is the last event expected, so waiting for the first command means every
    // earlier notification has already arrived.
    ASSERT_TRUE(host.PumpUntil([&] { return !host.Commands().empty(); }));

    // Files in the scene's order, each followed by progress; then the movie is loaded; then
    // the scene's ready command.
    std::vector<std::string> order;
    // Only the four notification kinds under test are kept, so the list holds just their order.
    for (const HostEvent& event : host.Events()) {
        if (event.code == PLAYER_NOTIFY_LOAD_RESOURCE)
            order.push_back(event.path);
        else if (event.code == PLAYER_NOTIFY_PROGRESS)
            order.push_back("progress");
        else if (event.code == PLAYER_NOTIFY_READY_STATE)
            order.push_back("loaded");
        else if (event.code == PLAYER_NOTIFY_COMMAND)
            order.push_back(event.command + "(" + event.args + ")");
    }
    EXPECT_EQ((std::vector<std::string>{"pics/red.bmp", "progress", "pics/glass.bmp", "progress",
                                        "pics/missing.bmp", "progress", "data/config.xml",
                                        "progress", "loaded", "ready(pictures in)"}),
              order);

    const std::vector<testing_support::PlayerFile> files =
        testing_support::PlayerFiles(host.Player());
    // One entry for each picture and file in scene order; the missing picture stays in the list
    // with size 0 and the digest of empty data.
    ASSERT_EQ(4u, files.size());
    EXPECT_EQ(red.size(), files[0].size);
    EXPECT_EQ(Md5Hex(red), files[0].md5);
    EXPECT_EQ(0u, files[2].size);
    EXPECT_EQ(Md5Hex(""), files[2].md5);
    EXPECT_EQ("data/config.xml", files[3].path);
    EXPECT_EQ(Md5Hex(config), files[3].md5);

    const std::vector<LayoutItem> layout = Layout(host.Player());
    const auto redItem = FindItem(layout, "picture", "pics/red.bmp");
    const auto glassItem = FindItem(layout, "picture", "pics/glass.bmp");
    const auto missingItem = FindItem(layout, "picture", "pics/missing.bmp");
    ASSERT_TRUE(redItem && glassItem && missingItem);
    // A picture without a size takes its own.
    EXPECT_EQ(40, redItem->rect.right - redItem->rect.left);
    EXPECT_EQ(30, redItem->rect.bottom - redItem->rect.top);

    const Snapshot snapshot(host.Player());
    ASSERT_TRUE(snapshot.Valid());
    const POINT redCentre = Centre(redItem->rect);
    EXPECT_EQ(RGB(255, 0, 0), snapshot.At(redCentre.x, redCentre.y))
        << DescribeColour(snapshot.At(redCentre.x, redCentre.y));
    // Two pixels to the right of the red picture must already be background, which bounds its
    // drawn width.
    EXPECT_EQ(RGB(0x20, 0x40, 0x60), snapshot.At(redItem->rect.right + 2, redCentre.y));
    // Half-transparent blue over the background: both show through.
    const POINT glassCentre = Centre(glassItem->rect);
    EXPECT_TRUE(NearColour(snapshot.At(glassCentre.x, glassCentre.y), RGB(16, 32, 175), 4))
        << DescribeColour(snapshot.At(glassCentre.x, glassCentre.y));
    // The missing picture is a visible placeholder, not the background.
    const POINT missingCorner = {missingItem->rect.left + 3, missingItem->rect.bottom - 3};
    EXPECT_NE(RGB(0x20, 0x40, 0x60), snapshot.At(missingCorner.x, missingCorner.y));
}

// A button clicked with the mouse sends its command and arguments to the host.
TEST(PlayerScene, ButtonClickedWithTheMouseSendsItsCommand) {
    // The test moves the real mouse and reads pixels from the screen, so it holds a RealInputTurn
    // throughout; the window sits at (100, 80) and is topmost so the screen shows the player where
    // the buttons are.
    RealInputTurn turn;
    PlayerHost::Options options;
    options.x = 100;
    options.y = 80;
    options.topmost = true;
    PlayerHost host(options);
    ASSERT_TRUE(host.Loaded());
    ASSERT_TRUE(host.PutAndWait(
        "PLAYER-SCENE 1\nbackground #101010\n"
        "button 40 40 240 80 'Roulette' command=launch "
        "args='game=roulette&session=S1&ip=127.0.0.1&port=31434' color=#2a7a2a\n"
        "button 40 160 240 80 'Quit' command=quit color=#7a2a2a\n"
        "button 40 280 240 80 'Report' command=error args='cannot deal cards' color=#2a2a7a\n"));
    // Brought to the foreground and pumped for 200 ms so it is painted before the screen is read.
    SetForegroundWindow(host.Window());
    host.Pump(200);
    const std::vector<LayoutItem> layout = Layout(host.Player());
    const auto roulette = FindItem(layout, "button", "Roulette");
    const auto quit = FindItem(layout, "button", "Quit");
    const auto report = FindItem(layout, "button", "Report");
    ASSERT_TRUE(roulette && quit && report);

    // What the screen shows there is the button.
    POINT probe = {roulette->rect.left + 6, Centre(roulette->rect).y};
    ClientToScreen(host.Player(), &probe);
    HDC screen = GetDC(nullptr);
    const COLORREF shown = GetPixel(screen, probe.x, probe.y);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(RGB(0x2a, 0x7a, 0x2a), shown) << DescribeColour(shown);

    struct Expected {
        const LayoutItem* button;
        const char* command;
        bool hasArgs;
        const char* args;
    };
    // hasArgs tells quit, which has no args attribute, apart from a command whose arguments are
    // present; the expected strings repeat the scene's args character for character.
    const Expected clicks[] = {
        {&*roulette, "launch", true, "game=roulette&session=S1&ip=127.0.0.1&port=31434"},
        {&*quit, "quit", false, ""},
        {&*report, "error", true, "cannot deal cards"},
    };
    for (const Expected& click : clicks) {
        SCOPED_TRACE(click.command);
        // Commands are counted before each click and the test waits up to 5000 ms for one more, so
        // back() is the command from this click.
        const size_t before = host.Commands().size();
        POINT point = Centre(click.button->rect);
        ClientToScreen(host.Player(), &point);
        Click(point.x, point.y);
        ASSERT_TRUE(host.PumpUntil([&] { return host.Commands().size() > before; }, 5000));
        const HostEvent command = host.Commands().back();
        EXPECT_EQ(click.command, command.command);
        EXPECT_EQ(click.hasArgs, command.hasArgs);
        EXPECT_EQ(click.args, command.args);
    }
    // A click beside the buttons sends nothing.
    const size_t before = host.Commands().size();
    // A client point away from all three buttons; 300 ms of pumping gives a stray command time to
    // arrive before the count is compared.
    POINT beside = {600, 500};
    ClientToScreen(host.Player(), &beside);
    Click(beside.x, beside.y);
    host.Pump(300);
    EXPECT_EQ(before, host.Commands().size());
}

TEST(PlayerAutomation, ActsAsTheMovie) {
    PlayerHost host;
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\n"));
    const std::string picture = MakeBmp(3, 3, 24, [](int, int) { return 0x123456u; });
    host.Serve("images/logo.bmp", picture);

    // A "command" request makes the player send that command to the host as the movie would, so
    // each one shows up in Commands.
    PlayerAnswer answer =
        AskPlayer(host.Player(), "command launch game=slots&session=S9&ip=127.0.0.1&port=31500");
    ASSERT_TRUE(answer.ok) << answer.text;
    answer = AskPlayer(host.Player(), "command minimize");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The trailing space gives language arguments that are present but empty, unlike minimize,
    // which has none.
    answer = AskPlayer(host.Player(), "command language ");
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::vector<HostEvent> commands = host.Commands();
    ASSERT_EQ(3u, commands.size());
    EXPECT_EQ("launch", commands[0].command);
    EXPECT_EQ("game=slots&session=S9&ip=127.0.0.1&port=31500", commands[0].args);
    EXPECT_EQ("minimize", commands[1].command);
    EXPECT_FALSE(commands[1].hasArgs);
    EXPECT_TRUE(commands[2].hasArgs);
    EXPECT_EQ("", commands[2].args);

    // Asking for a file makes the player request it from the host: the served picture comes back
    // with its size and digest, the unserved one with size 0, and the last two events name both
    // paths in request order.
    answer = AskPlayer(host.Player(), "file images/logo.bmp");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(std::to_string(picture.size()), answer.Value("size"));
    EXPECT_EQ(Md5Hex(picture), answer.Value("md5"));
    answer = AskPlayer(host.Player(), "file images/none.bmp");
    EXPECT_EQ("0", answer.Value("size"));
    EXPECT_EQ("images/logo.bmp", host.Events().at(host.Events().size() - 2).path);
    EXPECT_EQ("images/none.bmp", host.Events().back().path);
}

TEST(PlayerSocket, ExchangesMessagesWithAPeer) {
    EchoPeer peer;
    ASSERT_NE(0, peer.Port());
    PlayerHost host;
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\n"));
    const std::string endpoint = "127.0.0.1:" + std::to_string(peer.Port());

    // The peer sends each message back wrapped in an echo element and records what it received, so
    // the answer and the peer's list can both be checked.
    PlayerAnswer answer =
        AskPlayer(host.Player(), "socket " + endpoint + " <client command=\"ping\"/>");
    ASSERT_TRUE(answer.arrived);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ("<echo><client command=\"ping\"/></echo>", answer.text);
    EXPECT_EQ(std::vector<std::string>{"<client command=\"ping\"/>"}, peer.Received());

    // A second request opens a new connection for its message.
    answer = AskPlayer(host.Player(), "socket " + endpoint + " <bet amount=\"5\"/>");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ("<echo><bet amount=\"5\"/></echo>", answer.text);

    // The first connection's log ends with "closed by the player" before the second connects, and
    // no close is logged for the second.
    EXPECT_EQ((std::vector<std::string>{
                  "connect " + endpoint, "connected", "sent <client command=\"ping\"/>",
                  "received <echo><client command=\"ping\"/></echo>", "closed by the player",
                  "connect " + endpoint, "connected", "sent <bet amount=\"5\"/>",
                  "received <echo><bet amount=\"5\"/></echo>"}),
              testing_support::PlayerTraffic(host.Player()));
}

TEST(PlayerSocket, RefusedConnectionIsAnswered) {
    PlayerHost host;
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\n"));
    // "arrived" is true even on failure: a refused port gives ok false with a reason, and an
    // endpoint without ":port" gets the usage text.
    const PlayerAnswer answer =
        AskPlayer(host.Player(), "socket 127.0.0.1:" + std::to_string(kRefusingPort) + " <hello/>");
    ASSERT_TRUE(answer.arrived);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ("socket failed: connection refused", answer.text);
    const PlayerAnswer malformed = AskPlayer(host.Player(), "socket nowhere <hello/>");
    EXPECT_EQ("socket needs host:port and a message", malformed.text);
}

// The scene's socket line connects once the scene is loaded, sends the scene's message and
// shows what came back; a button sends another message over it.
TEST(PlayerSocket, SceneSocketLineShowsTheConnection) {
    EchoPeer peer;
    ASSERT_NE(0, peer.Port());
    PlayerHost host;
    const std::string scene = "PLAYER-SCENE 1\nbackground #000000\n"
                              "socket 20 540 760 127.0.0.1:" +
                              std::to_string(peer.Port()) + " send='<hello/>' size=16\n";
    ASSERT_TRUE(host.PutAndWait(scene));
    // Waits until the newest traffic entry is the echoed hello, then pumps 100 ms so the socket
    // line is repainted before the snapshot.
    ASSERT_TRUE(host.PumpUntil([&] {
        const std::vector<std::string> traffic = testing_support::PlayerTraffic(host.Player());
        return !traffic.empty() && traffic.back() == "received <echo><hello/></echo>";
    }));
    EXPECT_EQ(std::vector<std::string>{"<hello/>"}, peer.Received());
    host.Pump(100);
    // The socket line is found by its endpoint text in the layout.
    const auto line =
        FindItem(Layout(host.Player()), "socket", "127.0.0.1:" + std::to_string(peer.Port()));
    ASSERT_TRUE(line);
    // The state dot is green for a connection that stands.
    EXPECT_TRUE(Snapshot(host.Player()).Contains(line->rect, RGB(60, 200, 90)));
}

// The host may destroy the player while it handles any notification; the player must neither
// crash nor go on sending.
TEST(PlayerKitHost, MayDestroyThePlayerDuringAnyNotification) {
    EchoPeer peer;
    // Each code gets a fresh host, so the player is destroyed at a different point: while
    // requesting a resource, reporting progress, reporting ready or sending the scene's command;
    // the peer lets the scene's socket connect.
    const UINT codes[] = {PLAYER_NOTIFY_LOAD_RESOURCE, PLAYER_NOTIFY_PROGRESS,
                          PLAYER_NOTIFY_READY_STATE, PLAYER_NOTIFY_COMMAND};
    const std::string scene = "PLAYER-SCENE 1\n"
                              "picture 10 10 'a.bmp'\n"
                              "file 'b.xml'\n"
                              "socket 10 500 700 127.0.0.1:" +
                              std::to_string(peer.Port()) +
                              " send='<hello/>'\n"
                              "ready 'go'\n";
    for (UINT code : codes) {
        SCOPED_TRACE(code);
        PlayerHost host;
        ASSERT_TRUE(host.Loaded());
        host.Serve("a.bmp", MakeBmp(4, 4, 32, [](int, int) { return 0xFF00FF00u; }));
        HWND player = host.Player();
        bool destroyed = false;
        // The flag makes the destruction happen once, at the first notification with this code,
        // from inside the host's handler while the player is still delivering that notification.
        host.onNotify = [&](const HostEvent& event) {
            if (event.code == code && !destroyed) {
                destroyed = true;
                DestroyWindow(player);
            }
        };
        host.Put(scene);
        ASSERT_TRUE(host.PumpUntil([&] { return destroyed; }));
        // Events are counted at destruction and again after 500 ms of pumping; equal counts show
        // the destroyed player sent nothing more.
        const size_t eventsAtDestruction = host.Events().size();
        host.Pump(500);
        EXPECT_FALSE(IsWindow(player));
        EXPECT_EQ(eventsAtDestruction, host.Events().size());
    }
}

// While its connection stands, the window may go; socket events after that find nothing.
TEST(PlayerKitHost, UnloadingWithAnOpenSocketIsClean) {
    EchoPeer peer;
    PlayerHost host;
    ASSERT_TRUE(host.PutAndWait("PLAYER-SCENE 1\nsocket 10 500 700 127.0.0.1:" +
                                std::to_string(peer.Port()) + " send='<hello/>'\n"));
    // Waits until the peer has the hello, so the connection is open when the module is unloaded.
    ASSERT_TRUE(host.PumpUntil([&] { return !peer.Received().empty(); }));
    const std::string temp = host.TempFolder();
    HWND player = host.Player();
    // Unloading the module must also destroy the player window.
    PlayerUnloadModule(host.Module());
    EXPECT_FALSE(IsWindow(player));
    host.Pump(300); // socket events of the closed connection, if any, find no window
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((temp + "player-kit\\*.dll").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// The demonstration lobby: every picture arrives, the gold frame and the game buttons show.
TEST(PlayerScene, LobbyDemonstrationLooksTheWayItShould) {
    // Its buttons light up under the mouse: no other test may move it meanwhile.
    RealInputTurn turn;
    // The pictures are drawn by the demonstration's own script, into the build tree where
    // both sides of Wine see the same folder.
    const std::string folder =
        std::string(LAUNCHER_BINARY_DIR) + "/player-lobby-" + std::to_string(GetCurrentProcessId());
    // The folder name carries the process id so separate test processes do not share it; the
    // script gets 60000 ms and must exit with status 0.
    const std::string script =
        std::string(LAUNCHER_SOURCE_DIR) + "/player-kit/demo/make_pictures.py";
    // Starts at -1 so a run that never sets a status fails the check against 0.
    int status = -1;
    ASSERT_TRUE(testing_support::RunHostPython(script, folder, 60000, &status));
    ASSERT_EQ(0, status);
    const std::string scene = ReadFile(testing_support::WinePath(std::string(LAUNCHER_SOURCE_DIR) +
                                                                 "/player-kit/demo/lobby.scene"));
    ASSERT_FALSE(scene.empty());

    PlayerHost host;
    ASSERT_TRUE(host.Loaded());
    // Each picture is read and served under lobby/; an empty read stops the test and names the
    // picture, and the folder is removed only after all four are read.
    for (const char* name : {"roulette.bmp", "slots.bmp", "poker.bmp", "logo.bmp"}) {
        const std::string bytes = ReadFile(testing_support::WinePath(folder + "/" + name));
        ASSERT_FALSE(bytes.empty()) << name;
        host.Serve(std::string("lobby/") + name, bytes);
    }
    testing_support::RemoveTree(testing_support::WinePath(folder));
    ASSERT_TRUE(host.PutAndWait(scene));
    // Variables are set after the scene has loaded; the first command the host receives must be
    // ready.
    host.SetVariable("TVERSION_CURRENT", "41");
    host.SetVariable("LANG", "EN");
    const PlayerAnswer movie = AskPlayer(host.Player(), "movie");
    ASSERT_EQ("scene", movie.Value("kind")) << movie.text;
    ASSERT_TRUE(host.PumpUntil([&] { return !host.Commands().empty(); }));
    EXPECT_EQ("ready", host.Commands()[0].command);

    host.Pump(200);
    const Snapshot snapshot(host.Player());
    ASSERT_TRUE(snapshot.Valid());
    // The gold frame runs along the edges.
    EXPECT_TRUE(snapshot.Contains(RECT{0, 280, 40, 320}, RGB(212, 175, 55)));
    EXPECT_TRUE(snapshot.Contains(RECT{760, 280, 800, 320}, RGB(212, 175, 55)));
    const std::vector<LayoutItem> layout = Layout(host.Player());
    int buttons = 0;
    for (const LayoutItem& item : layout) {
        if (item.kind != "button")
            continue;
        ++buttons;
        EXPECT_TRUE(snapshot.Contains(item.rect, RGB(212, 175, 55))) << item.detail;
    }
    EXPECT_GE(buttons, 5);
    for (const testing_support::PlayerFile& file : testing_support::PlayerFiles(host.Player()))
        EXPECT_GT(file.size, 0u) << file.path;

    // For a person to look at: PLAYER_TEST_HOLD_MS keeps the lobby on the display.
    char hold[16] = {0};
    // The value is read with atoi, so a non-numeric setting gives a hold of 0 ms.
    if (GetEnvironmentVariableA("PLAYER_TEST_HOLD_MS", hold, sizeof(hold)) > 0)
        host.Pump(static_cast<DWORD>(atoi(hold)));
}
