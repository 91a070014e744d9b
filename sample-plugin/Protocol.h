#pragma once

// The few messages the sample games speak with the game server: zero-terminated XML over TCP.
// Plain C++, no system calls.

#include <string>
#include <vector>

namespace sample_games {

// The text with &, <, >, " and ' written as XML entities, so that a session or game name
// given by the host can never change the structure of the message it goes into.
std::string EscapeAttribute(const std::string& text);

// `<client command="connect" session="..."/>`; an empty session asks for a new one.
std::string ConnectMessage(const std::string& session);

// `<client command="bet" session="..." game="..." amount="N"/>`.
std::string BetMessage(const std::string& session, const std::string& game, int amount);

// The parts of one server answer the games look at.
struct ServerAnswer {
    std::string command; // command attribute of the first element
    std::string status;  // "ok", "error", ...
    std::string session; // session attribute, when given
    std::string result;  // result attribute, when the server draws an outcome
    std::string text;    // text content of the first element (the reason of an error)
    bool ok() const { return status == "ok"; }
};

// Reads the first element of an answer leniently: the first occurrence of an attribute
// counts, entities are decoded. Never fails; what is missing stays empty.
ServerAnswer ParseAnswer(const std::string& message);

// Collects bytes from the connection and hands out whole messages (without their zero byte).
class MessageSplitter {
public:
    explicit MessageSplitter(size_t limit) : limit_(limit) {}

    // Adds received bytes. False when an unfinished message grows beyond the limit.
    bool Add(const char* data, size_t size);
    // The next whole message, if one is complete.
    bool Next(std::string* message);
    void Clear() { pending_.clear(); }

private:
    size_t limit_;
    std::string pending_;
};

} // namespace sample_games
