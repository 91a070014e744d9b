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

    // A client that sends no first message within this time is dropped ("client freeze").
    int freezeLimitMs = DefaultFreezeLimitMs;
    // A relaying session whose client has neither sent anything nor closed for this long is
    // ended and its link closed. No setting fills it: 0, no limit, keeps a player who simply
    // waits at a table in the game for as long as the server keeps the session.
    int idleLimitMs = 0;
    // How long a stopping gateway waits for its sessions and its keep-alive manager before it
    // ends them by force.
    int stopLimitMs = DefaultStopLimitMs;

    static const int DefaultFreezeLimitMs = 3600000;
    static const int DefaultStopLimitMs = 5000;
};
