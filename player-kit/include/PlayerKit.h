#pragma once

// The player kit: loads the player module from memory, creates player windows and defines
// the messages a host sends to them and the notifications it receives from them.
//
// Threads: a player window belongs to the thread that created it; send it messages from
// that thread or with SendMessage from another one. Load and unload the module on the
// thread that creates the windows.

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

// ---- Loading the module ---------------------------------------------------------------

// Loads the player module from its bytes (the DLL image). The bytes are written to a
// private temporary file that only this load uses, loaded with the system loader and
// deleted again by PlayerUnloadModule; leftovers of runs that ended without unloading are
// removed here. The caller may free the bytes as soon as this returns.
// Returns null on failure (GetLastError tells why where the system said so).
HMODULE PlayerLoadModule(const void* bytes, size_t size);

// Destroys the module's remaining player windows, unloads it and deletes its file.
// Null or a handle that PlayerLoadModule did not return is ignored.
void PlayerUnloadModule(HMODULE module);

// Creates a player window: the arguments are those of CreateWindowExA, with the module
// handle first; the window class is the module's own. A child window (WS_CHILD) sends its
// notifications to its parent, a pop-up window to its owner. Null on failure.
HWND PlayerCreateWindow(HMODULE module, DWORD exStyle, const char* title, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, void* param);

// ---- Messages to a player window ------------------------------------------------------

// Puts a movie: lParam points to a PlayerMovie. The player copies the bytes before the
// message returns and starts the movie after it has returned; wParam is unused.
// Returns non-zero when the bytes were taken.
const UINT PLAYER_PUT_MOVIE = 5122;

struct PlayerMovie {
    const void* bytes;
    uint32_t size;
};

// Sets a movie variable: lParam points to a PlayerVariable; both texts are 8-bit
// (Windows-1251) and copied by the player. wParam is unused. Returns non-zero.
const UINT PLAYER_SET_VARIABLE = 5405;

struct PlayerVariable {
    const char* name;
    const char* value;
};

// Takes a picture of what the player shows: wParam 0, lParam points to an HBITMAP that
// receives a new screen-compatible bitmap of the window's client size (the caller owns it
// and deletes it with DeleteObject). Returns non-zero on success.
const UINT PLAYER_SNAPSHOT = 5124;

// ---- Notifications ---------------------------------------------------------------------
// Sent as WM_NOTIFY (SendMessage) to the player's parent window. NMHDR.hwndFrom is the
// player window, NMHDR.idFrom its control identifier. Texts belong to the player and are
// valid only while the notification is being handled. The host may destroy the player
// window while it handles a notification.

// The movie sends a command: lParam points to a PlayerCommandNotify. args is null when the
// movie gave no arguments.
const UINT PLAYER_NOTIFY_COMMAND = 4862;

struct PlayerCommandNotify {
    NMHDR header;
    const char* command;
    const char* args;
};

// The movie is loaded (after PLAYER_PUT_MOVIE, once the movie and the files it asked for
// are in). lParam points to an NMHDR.
const UINT PLAYER_NOTIFY_READY_STATE = 4863;

// Loading goes on: sent while a movie loads the files it needs, and once when it is
// loaded. lParam points to an NMHDR.
const UINT PLAYER_NOTIFY_PROGRESS = 4864;

// The movie asks for a file: lParam points to a PlayerResourceNotify. The host writes the
// file's bytes into the stream with IStream::Write (and leaves it empty when it has no such
// file); the player reads them from the start once the notification returns.
const UINT PLAYER_NOTIFY_LOAD_RESOURCE = 5117;

struct PlayerResourceNotify {
    NMHDR header;
    const char* path;
    IStream* stream;
};
