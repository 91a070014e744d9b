/*
 * Builds the client's connect and bet messages with attribute values entity-escaped, and reads a
 * server answer by scanning the first element's start tag for named attributes and taking its text
 * up to the next tag. MessageSplitter buffers bytes from the connection and cuts them at zero
 * bytes, so a caller Adds each received chunk and then calls Next until it returns false.
 */
#include "Protocol.h"

#include <cstring>

namespace sample_games {

std::string EscapeAttribute(const std::string& text) {
    std::string out;
    // Only a lower bound: each escaped character adds several bytes.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ConnectMessage(const std::string& session) {
    return "<client command=\"connect\" session=\"" + EscapeAttribute(session) + "\"/>";
}

std::string BetMessage(const std::string& session, const std::string& game, int amount) {
    return "<client command=\"bet\" session=\"" + EscapeAttribute(session) + "\" game=\"" +
           EscapeAttribute(game) + "\" amount=\"" + std::to_string(amount) + "\"/>";
}

namespace {

// One pass, left to right: "&amp;lt;" becomes "&lt;", not "<". An '&' that starts none of the five
// entities, such as a numeric one, is copied as it is.
std::string DecodeEntities(const std::string& text) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                const size_t length = std::strlen(e.entity);
                if (text.compare(i, length, e.entity) == 0) {
                    out += e.c;
                    i += length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Value of the first `name="..."` (or single-quoted) attribute inside the start tag.
std::string Attribute(const std::string& tag, const std::string& name) {
    // Every occurrence of the name is tried in turn, so in "xcommand=... command=" the first is
    // skipped and the second found; a name at offset 0 is never taken.
    for (size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        // The name must stand on its own: preceded by a space, followed by optional
        // spaces, '=' and a quote.
        if (at == 0 || !IsSpace(tag[at - 1]))
            continue;
        size_t i = at + name.size();
        while (i < tag.size() && IsSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && IsSpace(tag[i]))
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            continue;
        const char quote = tag[i];
        const size_t end = tag.find(quote, i + 1);
        // An unterminated quote ends the search with an empty value instead of trying later
        // occurrences.
        if (end == std::string::npos)
            return std::string();
        return DecodeEntities(tag.substr(i + 1, end - i - 1));
    }
    return std::string();
}

} // namespace

ServerAnswer ParseAnswer(const std::string& message) {
    ServerAnswer answer;
    size_t start = message.find('<');
    // Skip an XML declaration or comments in front of the element.
    while (start != std::string::npos && start + 1 < message.size() &&
           (message[start + 1] == '?' || message[start + 1] == '!'))
        start = message.find('<', start + 1);
    if (start == std::string::npos)
        return answer;
    // Without a '>' the tag runs to the end of the message.
    const size_t tagEnd = message.find('>', start);
    const std::string tag =
        message.substr(start, tagEnd == std::string::npos ? std::string::npos : tagEnd - start + 1);
    answer.command = Attribute(tag, "command");
    answer.status = Attribute(tag, "status");
    answer.session = Attribute(tag, "session");
    answer.result = Attribute(tag, "result");
    // A tag ending in "/>", such as "<a/>", has no text to read.
    const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    if (tagEnd != std::string::npos && !selfClosing) {
        // The text stops at the next '<', so for <answer status="error">bad &amp; late</answer>
        // the text is "bad & late".
        const size_t textEnd = message.find('<', tagEnd + 1);
        answer.text = DecodeEntities(message.substr(
            tagEnd + 1, textEnd == std::string::npos ? std::string::npos : textEnd - tagEnd - 1));
    }
    return answer;
}

bool MessageSplitter::Add(const char* data, size_t size) {
    pending_.append(data, size);
    // Only bytes after the last zero belong to an unfinished message: with limit 4, pending
    // "ab\0cdefg" leaves 4 unfinished and Add returns true; one more byte makes it false. The
    // bytes are appended either way.
    const size_t end = pending_.rfind('\0');
    const size_t unfinished =
        end == std::string::npos ? pending_.size() : pending_.size() - end - 1;
    return unfinished <= limit_;
}

bool MessageSplitter::Next(std::string* message) {
    const size_t end = pending_.find('\0');
    if (end == std::string::npos)
        return false;
    message->assign(pending_, 0, end);
    // Removes the message and its zero, so messages come out in arrival order; two adjacent zeros
    // yield an empty message.
    pending_.erase(0, end + 1);
    return true;
}

} // namespace sample_games
