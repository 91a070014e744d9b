#pragma once

// The interface of the sample games library (SampleGames.dll), as a host program sees it.
//
// A host loads the library, calls RegisterPlugin, reads the window class and the game list,
// and starts a game by creating a window of that class with GameLaunchParams as the creation
// parameter and the game's name as the window text. Every export uses the __stdcall
// convention and is exported under its plain name on 32-bit and 64-bit Windows alike.

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the host hands the game window as lpCreateParams of WM_CREATE. It lives only while the
// window is being created: the window copies what it needs.
struct GameLaunchParams {
    const char* ip;      // game server address (dotted IPv4 or a host name), NUL-terminated
    int32_t port;        // game server TCP port
    const char* session; // game session to resume; empty asks the server for a new one
};

// Registers the game window class (application-global, so that a window can be created from
// it with a null instance handle). Returns a non-zero handle on success, 0 on failure.
int32_t WINAPI RegisterPlugin(void);

// The name of the registered window class; null for a handle that RegisterPlugin did not give.
const char* WINAPI GetPluginClassName(int32_t handle);

// The games of this library, one name per line, "\r\n" between names: "dice\r\nroulette".
// Null for a handle that RegisterPlugin did not give.
const char* WINAPI GetPluginGameList(int32_t handle);

// Ends a registration. The class stays registered while game windows of it still exist.
void WINAPI UnregisterPlugin(int32_t handle);

// Process-wide announcements from the host; every open game window shows them at once.
void WINAPI SetMouseVisible(int32_t visible); // 1 shown, 0 hidden
void WINAPI SetSoundEnabled(int32_t enabled); // 1 on, 0 off
void WINAPI SetLanguage(int32_t language);    // 0 Russian, 1 English

#ifdef __cplusplus
}
#endif

// Messages between the game window and its host.
enum SampleGameMessages {
    // Host -> game window: the host's main window became active / inactive (wParam, lParam 0).
    SAMPLE_GAME_HOST_ACTIVE = WM_USER + 10,
    SAMPLE_GAME_HOST_INACTIVE = WM_USER + 11,
    // Game window -> parent, when the player presses the sound button: wParam 1 on, 0 off.
    SAMPLE_GAME_SOUND = WM_USER + 257,
    // Game window -> parent, as WM_NOTIFY (NMHDR: hwndFrom = game window, idFrom 0) when the
    // player leaves the table. The game window closes itself right after.
    SAMPLE_GAME_NOTIFY_ENDED = 2,
};

// Identifiers of the game window's child controls, for automation and accessibility tools.
// Every text the window shows is the window text of one of these controls.
enum SampleGameControls {
    SAMPLE_GAME_TITLE = 100,        // the game's name
    SAMPLE_GAME_ACTIVITY = 101,     // "Table active" / "Table inactive"
    SAMPLE_GAME_SESSION = 102,      // "Session: ..."
    SAMPLE_GAME_SERVER = 103,       // "Server: address:port"
    SAMPLE_GAME_STATUS = 104,       // connection state, or what went wrong and what to do
    SAMPLE_GAME_ROUND = 105,        // the last round: bet and outcome
    SAMPLE_GAME_ANSWER = 106,       // the server's last answer, as it came
    SAMPLE_GAME_MOUSE = 107,        // the mouse announcement
    SAMPLE_GAME_SOUND_STATE = 108,  // the sound announcement
    SAMPLE_GAME_LANGUAGE = 109,     // the language announcement
    SAMPLE_GAME_BET_BUTTON = 110,   // plays a round; after a failure, reconnects first
    SAMPLE_GAME_SOUND_BUTTON = 111, // toggles sound and tells the parent
    SAMPLE_GAME_LEAVE_BUTTON = 112, // tells the parent the game ended, then closes
};
