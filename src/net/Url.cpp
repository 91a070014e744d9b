/*
 * Splits URL text into scheme, host, port, path and query, formats chosen parts back, picks
 * default ports per scheme and percent-escapes a fixed set of characters. Parse and the text
 * constructor both go through SetFromText, which replaces every field and turns any failure into
 * one "Invalid url" exception.
 */
#include "net/Url.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <cstdlib>

using slib::string;

namespace {

// Longest host or query text taken from a URL, and longest port text.
const int MaxUrlPart = 4096;
const int MaxPortText = 100;

// A port that does not fit a TCP port would be cut to another port on connect.
int ParsePort(const string& text) {
    // atoi yields 0 for text without leading digits, so "h:x/" gets port 0, the scheme's default.
    const int port = atoi(text.CStr());
    if (port < 0 || port > 65535)
        throw slib::exception("port out of range");
    return port;
}

bool IsEscaped(unsigned char c) {
    static const char escaped[] = "\"#%'*,<>[]^`~\\ {|}";
    // The loop stops at the terminating NUL, so byte 0 is never escaped.
    for (const char* p = escaped; *p; ++p) {
        if (static_cast<unsigned char>(*p) == c)
            return true;
    }
    return false;
}

} // namespace

CUrl CUrl::Parse(const string& text) {
    CUrl url;
    url.SetFromText(text);
    return url;
}

// Scheme, then host with an optional ":port", then path and query. The port separator is
// the first ':' after the scheme, wherever it stands, so "h/p:9" is host "h/p" and port 9.
void CUrl::SetFromText(const string& text) {
    try {
        string rest = text;
        scheme = "http";
        const int colon = text.Find(':');
        if (colon >= 0 && colon < text.Length() - 2 && text.CStr()[colon + 1] == '/' &&
            text.CStr()[colon + 2] == '/') {
            scheme = text.Mid(0, colon);
            rest = text.Mid(colon + 3);
        }

        int pathStart;
        // The search starts at 1, so a colon at the very start is not a port separator. Example:
        // rest "a.b:8443/x?y=1" gives host "a.b", port 8443, path "/x", query "y=1".
        const int portColon = rest.Find(':', 1);
        if (portColon >= 0) {
            host = rest.Mid(0, portColon);
            const int slash = rest.Find('/', portColon + 1);
            if (slash < 0) {
                // Without a path, everything after the colon (at most MaxPortText characters) is
                // port text and the path becomes "/".
                port = ParsePort(rest.Mid(portColon + 1, MaxPortText));
                path = "/";
                query = string();
                return;
            }
            port = ParsePort(rest.Mid(portColon + 1, slash - portColon - 1));
            pathStart = slash;
        } else {
            port = 0;
            const int slash = rest.Find('/', 1);
            if (slash < 0) {
                host = rest.Mid(0, MaxUrlPart);
                path = "/";
                query = string();
                return;
            }
            host = rest.Mid(0, slash);
            pathStart = slash;
        }

        const int question = rest.Find('?', pathStart);
        if (question >= 0) {
            path = rest.Mid(pathStart, question - pathStart);
            query = rest.Mid(question + 1, MaxUrlPart);
        } else {
            path = rest.Mid(pathStart);
            query = string();
        }
    } catch (...) {
        throw slib::exception(string::Format(slib::Tr("Invalid url '%s'.").CStr(), text.CStr()));
    }
}

string CUrl::Format(int parts) const {
    string result;
    if ((parts & UrlScheme) && !scheme.IsEmpty())
        result += scheme + "://";
    if (parts & UrlHost)
        result += host;
    // Port 0 is left out, so Format(UrlHostAndPort) of host "h" and port 0 is just "h".
    if ((parts & UrlPort) && port != 0)
        result += string::Format(":%d", port);
    if (parts & UrlPath)
        result += path;
    if ((parts & UrlQuery) && !query.IsEmpty())
        result += "?" + query;
    return result;
}

int CUrl::EffectivePort() const {
    return port != 0 ? port : DefaultPort(scheme);
}

int CUrl::DefaultPort(const string& scheme) {
    if (scheme.IsEmpty() || scheme.Equals("http", true))
        return 80;
    if (scheme.Equals("https", true))
        return 443;
    if (scheme.Equals("ftp", true))
        return 21;
    return 0;
}

string CUrl::Escape(const string& text) {
    static const char hex[] = "0123456789ABCDEF";
    string result;
    result.Reserve(text.Length());
    const char* bytes = text.CStr();
    for (int i = 0; i < text.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (IsEscaped(c)) {
            result += '%';
            // High nibble then low nibble: a space (0x20) becomes "%20".
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}
