#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

namespace testing_support {

// The client side of the player's automation (player-kit/README.md): whole-program tests use
// it to read back what the movie received, and to act as the movie. The player answers only
// when the process that loaded it had PLAYER_AUTOMATION=1.

// The first player window of the process (top-level or child), waiting up to `timeoutMs`;
// null when none appears.
HWND FindPlayerWindow(DWORD processId, DWORD timeoutMs = 10000);

struct PlayerAnswer {
    bool accepted = false; // the player took the request
    bool arrived = false;  // its answer came back in time
    bool ok = false;       // the answer was "ok"
    std::string text;      // the answer's lines (ok), or the player's reason (error)

    // The answer's lines, unescaped.
    std::vector<std::string> Lines() const;
    // The value of the first "key=value" line with that key; empty when there is none.
    std::string Value(const std::string& key) const;
};

// Sends one request ("command launch game=...", "variables", ...; the id is added here) and
// pumps this thread's messages until the answer arrives or `timeoutMs` has passed.
PlayerAnswer AskPlayer(HWND player, const std::string& request, DWORD timeoutMs = 10000);

// Every variable the player received, in order, repeats included.
std::vector<std::pair<std::string, std::string>> PlayerVariables(HWND player);

struct PlayerFile {
    std::string path;
    uint64_t size = 0;
    std::string md5;
};
// Every file the movie asked the host for, in order.
std::vector<PlayerFile> PlayerFiles(HWND player);

// The XML socket's history: "connect host:port", "connected", "sent ...", "received ...",
// "closed ...", "failed ...".
std::vector<std::string> PlayerTraffic(HWND player);

} // namespace testing_support
