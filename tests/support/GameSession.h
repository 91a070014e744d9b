#pragma once

#include <string>

namespace testing_support {

// A game session of the game server simulator on the loopback port, opened the way a casino
// client opens one, for a game's table to resume; empty when the server does not answer.
std::string OpenGameSession(int port);

} // namespace testing_support
