/*
 * Splits automation request text into its id, verb and rest with two splits at the first space,
 * and builds the "ok" and "error" answer texts that the player sends back.
 */
#include "Automation.h"

namespace player {

void SplitFirstWord(const std::string& text, std::string* word, std::string* rest, bool* hasRest) {
    const size_t space = text.find(' ');
    *hasRest = space != std::string::npos;
    *word = text.substr(0, space);
    *rest = *hasRest ? text.substr(space + 1) : std::string();
}

bool ParseAutomationRequest(const std::string& text, AutomationRequest* request) {
    if (text.empty() || text.size() > kAutomationMaxRequest)
        return false;
    std::string afterId;
    bool hasRest = false;
    SplitFirstWord(text, &request->id, &afterId, &hasRest);
    // A request with only an id, such as "7", is refused, and so is "7 " because its verb comes
    // out empty. "7 ping" gives the verb "ping" and an empty rest.
    if (request->id.empty() || !hasRest)
        return false;
    SplitFirstWord(afterId, &request->verb, &request->rest, &hasRest);
    return !request->verb.empty();
}

std::string AutomationOk(const std::string& id, const std::string& body) {
    return id + " ok\n" + body;
}

std::string AutomationError(const std::string& id, const std::string& reason) {
    return id + " error " + reason;
}

} // namespace player
