#pragma once

#include <string>

namespace player {

// One automation request, "<id> <verb>[ <rest>]" (PlayerAutomationProtocol.h).
struct AutomationRequest {
    std::string id;
    std::string verb;
    std::string rest;
};

// Requests larger than this are refused unread.
const size_t kAutomationMaxRequest = 64 * 1024;

bool ParseAutomationRequest(const std::string& text, AutomationRequest* request);

// "<id> ok" and the body's lines, or "<id> error <reason>".
std::string AutomationOk(const std::string& id, const std::string& body);
std::string AutomationError(const std::string& id, const std::string& reason);

// Splits "word rest" at the first space; `hasRest` tells whether a space was there at all.
void SplitFirstWord(const std::string& text, std::string* word, std::string* rest, bool* hasRest);

} // namespace player
