#pragma once

#include "foundation/String.h"

#include <cstdint>

// What one "gateway.N" section configures, plus the limits tests shorten.
struct GatewaySettings {
    slib::string connectHost;
    int connectPort = 0;
    slib::string connectUrl;
    slib::string listenHost;
    uint16_t listenPort = 0;
    int minSessions = 0;
    // 0: no limit.
    int maxSessions = 0;
    bool ssl = false;
    bool httpAuth = false;

    // The movie and the plug-in games run inside this program, so by default only connections
    // made by this very process are served; operators and tests may let other processes in.
    bool allowOtherProcesses = false;
    // Listening on an address other than a loopback one opens the relay to the network. Only a
    // setting from this computer (the files beside the program, the command line) allows it,
    // never one that came with downloaded content.
    bool allowNetworkListen = false;

    // A client whose first message has not arrived within this time is dropped ("client
    // freeze"). The movie speaks at once; until then a connection costs no thread.
    int freezeLimitMs = DefaultFreezeLimitMs;
    // A relaying session whose client has neither sent anything nor closed for this long is
    // ended and its link closed. No setting fills it: 0, no limit, keeps a player who simply
    // waits at a table in the game for as long as the server keeps the session.
    int idleLimitMs = 0;
    // How long a stopping gateway waits for its sessions and its keep-alive manager before it
    // ends them by force. A session inside a server request sees the stop within a second.
    int stopLimitMs = DefaultStopLimitMs;
    // Most links the keep-alive manager holds for clients that went away; the oldest goes first.
    int maxHeldLinks = DefaultMaxHeldLinks;

    static constexpr int DefaultFreezeLimitMs = 10000;
    static constexpr int DefaultStopLimitMs = 1200;
    static constexpr int DefaultMaxHeldLinks = 16;
};
