/*
 * Recognises and rewrites the few parts of game messages the gateway acts on. Each query parses
 * the text with TinyXML in legacy encoding and walks its top-level elements, while IsAuthMessage
 * falls back to a raw tag scanner when parsing fails. The same scanner, ScanMarkup, drives the log
 * rewrite, which replaces session values with SessionTag's keyed digest and masks authentication
 * content. The digest key is drawn once per process on first use, so that tags from one run
 * compare equal. IsLoopbackAddress is a standalone dotted-quad check.
 */
#include "gateway/GatewayProtocol.h"

#include "gateway/RandomBytes.h"

#include "tinyxml.h"

#include <cstdint>
#include <cstring>
#include <vector>

using slib::string;

namespace GatewayProtocol {

const char* const PingAnswer = "<server command=\"ping\" status=\"ok\" />";

namespace {

// The key length SipHash24 reads, as two 64-bit halves.
const int TagKeyBytes = 16;

// Reads eight bytes as a little-endian integer: the loop starts from the last byte, so bytes[0]
// ends up in the lowest eight bits; for example 01 00 00 00 00 00 00 00 gives 1.
uint64_t ReadLe64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Callers pass only 13, 16, 17, 21 or 32, so both shifts stay between 1 and 63.
uint64_t RotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// One mixing round over the four state words; the hash runs it twice per block and four times to
// finish.
void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = RotateLeft(v1, 13);
    v1 ^= v0;
    v0 = RotateLeft(v0, 32);
    v2 += v3;
    v3 = RotateLeft(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = RotateLeft(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = RotateLeft(v1, 17);
    v1 ^= v2;
    v2 = RotateLeft(v2, 32);
}

// SipHash-2-4 of the bytes under a 16-byte key.
uint64_t SipHash24(const unsigned char* key, const char* text, int length) {
    const uint64_t k0 = ReadLe64(key);
    const uint64_t k1 = ReadLe64(key + 8);
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // whole is the length rounded down to a multiple of 8: for 21 bytes it is 16, so two full
    // blocks are compressed and 5 bytes remain for the final block.
    const int whole = length - length % 8;
    for (int i = 0; i < whole; i += 8) {
        const uint64_t m = ReadLe64(bytes + i);
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The final block holds the low byte of the length in its top byte and the leftover bytes
    // below it, first byte lowest; for 21 bytes that is 21 << 56 with bytes 16 to 20 in bits 0 to
    // 39. When there is no remainder, only the length is mixed in.
    uint64_t last = static_cast<uint64_t>(length & 0xff) << 56;
    for (int i = length - 1; i >= whole; --i)
        last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    // The finalisation step: it marks v2 and runs four rounds before folding the state into 64
    // bits.
    v2 ^= 0xff;
    for (int round = 0; round < 4; ++round)
        SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Game texts are bytes of the program's code page, not UTF-8; the parser must not touch them.
void ParseMessage(TiXmlDocument& document, const char* text) {
    document.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
}

bool AttributeIs(const TiXmlElement* element, const char* name, const char* value,
                 bool ignoreCase = false) {
    // A missing attribute never matches; ignoreCase selects the case-insensitive compare of
    // string::Equals.
    const char* actual = element->Attribute(name);
    return actual != nullptr && string(actual).Equals(string(value), ignoreCase);
}

bool IsNamed(const TiXmlElement* element, const char* name) {
    return std::strcmp(element->Value(), name) == 0;
}

// Only these three commands may carry a session to resume; a null command (no attribute) is not
// one of them.
bool IsResumeCommand(const char* command) {
    return command != nullptr &&
           (std::strcmp(command, "connect") == 0 || std::strcmp(command, "userinfo") == 0 ||
            std::strcmp(command, "start") == 0);
}

// The characters the scanner accepts in attribute names; anything else inside a tag is passed
// through one byte at a time.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A prefix match on length-bounded bytes, so values such as "authenticate" or "register_user"
// count too, and the value need not be zero-terminated.
bool BeginsAuthentication(const char* value, int length) {
    return (length >= 4 && std::strncmp(value, "auth", 4) == 0) ||
           (length >= 8 && std::strncmp(value, "register", 8) == 0);
}

// One attribute as the tag scanner finds it: the value runs from valueAt for valueLength bytes
// between quote characters; closed is false when the text ends inside the value.
struct ScannedAttribute {
    string name;
    int valueAt;
    int valueLength;
    char quote;
    bool closed;
};

// Reads text as tags and the text between them, without judging whether it is well-formed:
// what a lenient reader (or a log reader) would take for a tag's attributes is what counts.
// The callbacks see every byte once, as raw bytes or as an attribute.
template <typename Raw, typename Attribute>
void ScanMarkup(const char* text, Raw raw, Attribute attribute) {
    // i indexes text, and every branch either advances i or hands the range to a callback, so the
    // loop always reaches the terminating zero.
    int i = 0;
    while (text[i] != 0) {
        if (text[i] != '<') {
            const int start = i;
            while (text[i] != 0 && text[i] != '<')
                ++i;
            raw(start, i, false);
            continue;
        }
        // The '<' itself goes out as tag bytes. A tag runs until '>' or the end of the text, so an
        // unclosed tag still has its attributes reported.
        raw(i, i + 1, true);
        ++i;
        while (text[i] != 0 && text[i] != '>') {
            // Slashes, stray quotes and other punctuation are passed on one byte at a time.
            if (!IsNameChar(text[i])) {
                raw(i, i + 1, true);
                ++i;
                continue;
            }
            const int nameStart = i;
            while (IsNameChar(text[i]))
                ++i;
            int j = i;
            while (IsSpace(text[j]))
                ++j;
            // A name not followed by '=' (an element name or a bare word) is passed as raw; the
            // spaces after it are left for the next pass.
            if (text[j] != '=') {
                raw(nameStart, i, true);
                continue;
            }
            ++j;
            while (IsSpace(text[j]))
                ++j;
            // An unquoted value is not treated as an attribute: the name, spaces and '=' go out as
            // raw, and scanning resumes at the value's first byte.
            if (text[j] != '"' && text[j] != '\'') {
                raw(nameStart, j, true);
                i = j;
                continue;
            }
            ScannedAttribute found;
            found.name = string(text + nameStart, i - nameStart);
            found.quote = text[j];
            found.valueAt = j + 1;
            int end = j + 1;
            // The value ends only at the matching quote, so a '>' inside it, as in command="a>b",
            // does not end the tag.
            while (text[end] != 0 && text[end] != found.quote)
                ++end;
            found.valueLength = end - found.valueAt;
            found.closed = text[end] != 0;
            attribute(nameStart, found);
            // Moves past the closing quote, or stays on the terminating zero when the value is
            // unclosed, so the outer loops then stop.
            i = found.closed ? end + 1 : end;
        }
        // Reached only on '>' or on the zero byte.
        if (text[i] == '>') {
            raw(i, i + 1, true);
            ++i;
        }
    }
}

// Looks at command attributes anywhere in the text, inside nested or malformed tags too, unlike
// the parser-based check in IsAuthMessage.
bool HasAuthenticationCommand(const char* text) {
    bool found = false;
    ScanMarkup(
        text, [](int, int, bool) {},
        [&](int, const ScannedAttribute& attribute) {
            if (attribute.name == "command" &&
                BeginsAuthentication(text + attribute.valueAt, attribute.valueLength))
                found = true;
        });
    return found;
}

// True for an empty range as well.
bool IsBlank(const char* text, int start, int end) {
    for (int k = start; k < end; ++k) {
        if (!IsSpace(text[k]))
            return false;
    }
    return true;
}

const char* const Mask = "***";

// Copies text for the log: session values become their tags; with masked set, every other
// attribute value but command and status, and every text between tags, becomes the mask.
string RewriteForLog(const char* text, bool masked) {
    string out;
    ScanMarkup(
        text,
        [&](int start, int end, bool inTag) {
            // Text between tags that is only whitespace is kept so the log keeps its layout; bytes
            // inside tags always pass through.
            if (masked && !inTag && !IsBlank(text, start, end))
                out.Append(Mask);
            else
                out.Append(text + start, end - start);
        },
        [&](int nameStart, const ScannedAttribute& attribute) {
            // Copies the name, the spaces, '=' and the opening quote unchanged.
            out.Append(text + nameStart, attribute.valueAt - nameStart);
            const string value(text + attribute.valueAt, attribute.valueLength);
            // Session values become tags whether or not the message is masked.
            if (attribute.name == "session")
                out.Append(SessionTag(value));
            else if (masked && attribute.name != "command" && attribute.name != "status")
                out.Append(value.IsEmpty() ? "" : Mask);
            else
                out.Append(value);
            // An unclosed value gets no closing quote, just as in the input.
            if (attribute.closed)
                out.Append(attribute.quote);
        });
    return out;
}

} // namespace

// Requires at least one element, and every top-level element must be a client ping; a text with no
// element is not a ping.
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

// Elements that are not client resume commands are skipped rather than rejected; the first one
// that matches decides the result.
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

// A parse error switches to the raw scan, which also sees command attributes the parser would not
// report. Otherwise only top-level elements count, whatever their name, matched case-sensitively
// by prefix.
bool IsAuthMessage(const char* text) {
    TiXmlDocument document;
    ParseMessage(document, text);
    if (document.Error())
        return HasAuthenticationCommand(text);
    for (const TiXmlElement* element = document.FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        const char* command = element->Attribute("command");
        if (command != nullptr && BeginsAuthentication(command, std::strlen(command)))
            return true;
    }
    return false;
}

// The element must be named server, with command exactly connect, status exactly ok, and a session
// attribute; the first such element wins.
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

// Only the first top-level server element is examined. Values compare without regard to case, and
// the reason must be that element's first child and a text node, as in <server command="AUTH"
// status="Error">http_auth_only</server>.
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

// Any text starting with "<client", such as "<clients", is matched too. The cut is made by bytes
// after the insertion, so a long id can push the end of the message past maxText.
string InsertSessionAttribute(const string& text, const string& sessionId, int maxText) {
    const string tagged = "<client session=\"" + sessionId + "\"";
    string result = text.Replace("<client", tagged.CStr());
    if (result.Length() > maxText)
        result = result.Mid(0, maxText);
    return result;
}

// Used when a held link is restored for a connect, so the client gets its answer without a server
// round trip.
string RestoredAnswer(const string& sessionId) {
    return string::Format("<server command=\"connect\" status=\"ok\" session=\"%s\"/>",
                          sessionId.CStr());
}

// An empty id never confirms, so an answer without a session attribute cannot match it.
bool ConfirmsSession(const char* answer, const string& sessionId) {
    if (sessionId.IsEmpty())
        return false;
    TiXmlDocument document;
    ParseMessage(document, answer);
    for (const TiXmlElement* element = document.FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        if (IsNamed(element, "server") && AttributeIs(element, "status", "ok") &&
            AttributeIs(element, "session", sessionId.CStr()))
            return true;
    }
    return false;
}

// A keyed digest (SipHash-2-4, made for short inputs): the key is drawn afresh for every run,
// so that nobody who reads the log can try candidate ids against the tags, while the lines of
// one run still match each other.
string SessionTag(const string& sessionId) {
    // An empty id gives an empty tag without ever drawing the key.
    if (sessionId.IsEmpty())
        return string();
    // The function-local static draws the key once per process, on first use; C++ runs this
    // initialisation only once, even when several threads call at the same time.
    static const std::vector<unsigned char> key = [] {
        std::vector<unsigned char> bytes(TagKeyBytes);
        FillWithRandomBytes(bytes.data(), TagKeyBytes);
        return bytes;
    }();
    const uint64_t digest = SipHash24(key.data(), sessionId.CStr(), sessionId.Length());
    // Only the top 32 bits are shown, as '~' followed by eight hex digits.
    return string::Format("~%08x", static_cast<unsigned int>(digest >> 32));
}

string LogText(const char* text, bool auth) {
    return RewriteForLog(text, auth);
}

// Decides the masking from the text itself; the session, which judges a message before adding the
// session attribute, passes auth instead.
string LogText(const char* text) {
    return LogText(text, IsAuthMessage(text));
}

bool IsLoopbackAddress(const string& host) {
    int parts[4];
    int count = 0;
    const char* at = host.CStr();
    while (count < 4) {
        int digits = 0;
        int value = 0;
        // The three-digit stop makes 1270.0.0.1 fail, because the fourth digit is then found where
        // a dot must be.
        while (*at >= '0' && *at <= '9' && digits < 3) {
            value = value * 10 + (*at - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        parts[count++] = value;
        if (count < 4 && *at++ != '.')
            return false;
    }
    return *at == 0 && parts[0] == 127;
}

} // namespace GatewayProtocol
