#include "gateway/GatewayProtocol.h"

#include "tinyxml.h"

#include <cstring>

using slib::string;

namespace GatewayProtocol {

const char* const PingAnswer = "<server command=\"ping\" status=\"ok\" />";

namespace {

// Game texts are bytes of the program's code page, not UTF-8; the parser must not touch them.
void ParseMessage(TiXmlDocument& document, const char* text) {
    document.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
}

bool AttributeIs(const TiXmlElement* element, const char* name, const char* value,
                 bool ignoreCase = false) {
    const char* actual = element->Attribute(name);
    return actual != nullptr && string(actual).Equals(string(value), ignoreCase);
}

bool IsNamed(const TiXmlElement* element, const char* name) {
    return std::strcmp(element->Value(), name) == 0;
}

bool IsResumeCommand(const char* command) {
    return command != nullptr &&
           (std::strcmp(command, "connect") == 0 || std::strcmp(command, "userinfo") == 0 ||
            std::strcmp(command, "start") == 0);
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

// Values of these attributes identify the message, never the player.
bool KeepsValue(const string& name) {
    return name == "command" || name == "session" || name == "status";
}

const char* const Mask = "***";

// Copies one tag from text[at] ('<') to its '>' with credential values masked; returns the
// index after the tag.
int MaskTag(const char* text, int at, string& out) {
    int i = at;
    while (text[i] != 0 && text[i] != '>') {
        if (!IsNameChar(text[i])) {
            out.Append(text[i++]);
            continue;
        }
        const int nameStart = i;
        while (IsNameChar(text[i]))
            ++i;
        const string name(text + nameStart, i - nameStart);
        out.Append(name);
        int j = i;
        while (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')
            ++j;
        if (text[j] != '=')
            continue;
        ++j;
        while (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')
            ++j;
        const char quote = text[j];
        if (quote != '"' && quote != '\'') {
            i = j;
            out.Append("=");
            continue;
        }
        int end = j + 1;
        while (text[end] != 0 && text[end] != quote)
            ++end;
        out.Append("=");
        out.Append(quote);
        if (KeepsValue(name))
            out.Append(text + j + 1, end - j - 1);
        else if (end > j + 1)
            out.Append(Mask);
        if (text[end] == 0)
            return end;
        out.Append(quote);
        i = end + 1;
    }
    if (text[i] == '>')
        out.Append(text[i++]);
    return i;
}

} // namespace

bool IsClientPing(const char* text) {
    TiXmlDocument document;
    ParseMessage(document, text);
    const TiXmlElement* element = document.FirstChildElement();
    if (element == nullptr)
        return false;
    for (; element != nullptr; element = element->NextSiblingElement()) {
        if (!IsNamed(element, "client") || !AttributeIs(element, "command", "ping"))
            return false;
    }
    return true;
}

bool FindResumeRequest(const char* text, string& command, string& sessionId) {
    TiXmlDocument document;
    ParseMessage(document, text);
    for (const TiXmlElement* element = document.FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (!IsNamed(element, "client") || !IsResumeCommand(element->Attribute("command")))
            continue;
        command = element->Attribute("command");
        const char* session = element->Attribute("session");
        sessionId = session ? string(session) : string();
        return true;
    }
    return false;
}

bool IsAuthMessage(const char* text) {
    const char* at = std::strstr(text, "command=");
    if (at == nullptr)
        return false;
    at += std::strlen("command=");
    if (*at == 0)
        return false;
    ++at; // the quote
    return std::strncmp(at, "auth", 4) == 0 || std::strncmp(at, "register", 8) == 0;
}

string NewSessionId(const char* text) {
    TiXmlDocument document;
    ParseMessage(document, text);
    for (const TiXmlElement* element = document.FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (IsNamed(element, "server") && AttributeIs(element, "command", "connect") &&
            AttributeIs(element, "status", "ok") && element->Attribute("session") != nullptr)
            return string(element->Attribute("session"));
    }
    return string();
}

bool IsHttpAuthOnlyAnswer(const char* text) {
    TiXmlDocument document;
    ParseMessage(document, text);
    const TiXmlElement* element = document.FirstChildElement("server");
    if (element == nullptr)
        return false;
    const bool authCommand = AttributeIs(element, "command", "auth", true) ||
                             AttributeIs(element, "command", "register", true);
    const bool refused = AttributeIs(element, "status", "error", true) ||
                         AttributeIs(element, "status", "fail", true);
    const TiXmlNode* child = element->FirstChild();
    const TiXmlText* reason = child ? child->ToText() : nullptr;
    return authCommand && refused && reason != nullptr &&
           string(reason->Value()).Equals(string("http_auth_only"), true);
}

string InsertSessionAttribute(const string& text, const string& sessionId, int maxText) {
    const string tagged = "<client session=\"" + sessionId + "\"";
    string result = text.Replace("<client", tagged.CStr());
    if (result.Length() > maxText)
        result = result.Mid(0, maxText);
    return result;
}

string RestoredAnswer(const string& sessionId) {
    return string::Format("<server command=\"connect\" status=\"ok\" session=\"%s\"/>",
                          sessionId.CStr());
}

string MaskCredentials(const char* text) {
    string out;
    int i = 0;
    while (text[i] != 0) {
        if (text[i] == '<') {
            i = MaskTag(text, i, out);
            continue;
        }
        // Text between tags (a password element's content, say) is masked as a whole.
        const int start = i;
        while (text[i] != 0 && text[i] != '<')
            ++i;
        bool blank = true;
        for (int k = start; k < i; ++k) {
            if (text[k] != ' ' && text[k] != '\t' && text[k] != '\r' && text[k] != '\n')
                blank = false;
        }
        if (blank)
            out.Append(text + start, i - start);
        else
            out.Append(Mask);
    }
    return out;
}

string LogText(const char* text) {
    return IsAuthMessage(text) ? MaskCredentials(text) : string(text);
}

} // namespace GatewayProtocol
