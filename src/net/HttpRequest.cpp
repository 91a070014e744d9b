/*
 * Builds the text of a request head from the fields of CHttpRequest in two forms: the form sent on
 * the wire and a form for the log in which credential values are replaced by SecretMark. Head and
 * LoggedHead both go through Build, so the log shows the same lines in the same order as the wire
 * and differs only in masked values. MaskSecretQuery and IsSecretHeader decide what gets hidden,
 * and the response log in HttpResponse.cpp uses the same two rules.
 */
#include "net/HttpRequest.h"

using slib::string;

const char* const CHttpRequest::SecretMark = "<hidden>";

namespace {

// Headers whose values are credentials or session keys, either way.
const char* const SecretHeaders[] = {"Authorization",
                                     "Proxy-Authorization",
                                     "Cookie",
                                     "Set-Cookie",
                                     "Set-Cookie2",
                                     "Session-Key",
                                     "Authentication-Info",
                                     "Proxy-Authentication-Info"};

// Query parameters whose values are credentials (the update server's login sends one).
const char* const SecretParameters[] = {"password"};

// Each header line ends in CR LF. Callers pass a value that is already masked when the head is
// meant for the log.
void AddLine(string& head, const string& name, const string& value) {
    head.Append(name);
    head.Append(": ");
    head.Append(value);
    head.Append("\r\n");
}

} // namespace

// Replaces the value of every name=value pair of the query part of a URL text whose name is
// a secret parameter.
string MaskSecretQuery(const string& url) {
    // Without a '?' there is no query, so the text comes back unchanged.
    int question = url.Find('?');
    if (question < 0)
        return url;
    string masked = url.Mid(0, question + 1);
    int start = question + 1;
    // The test is <= so that the pair after the last '&' is handled too. For example,
    // "/a?x=1&password=s" keeps "x=1" and becomes "/a?x=1&password=<hidden>". Once start has moved
    // past the length, the loop ends.
    while (start <= url.Length()) {
        int end = url.Find('&', start);
        if (end < 0)
            end = url.Length();
        string pair = url.Mid(start, end - start);
        int equals = pair.Find('=');
        bool secret = false;
        // The test equals > 0 needs a non-empty name, so a pair with no '=' or one that starts
        // with '=' is copied as it is.
        if (equals > 0) {
            for (const char* name : SecretParameters)
                secret = secret || pair.Mid(0, equals).Equals(name, true);
        }
        masked.Append(secret ? pair.Mid(0, equals + 1) + CHttpRequest::SecretMark : pair);
        // An '&' goes back in only between pairs, so the masked text keeps the original
        // separators.
        if (end < url.Length())
            masked.Append('&');
        start = end + 1;
    }
    return masked;
}

CHttpRequest::CHttpRequest() : headers(false) {}

// Besides the known ones, any header that says it carries a token (X-Auth-Token and the like).
bool CHttpRequest::IsSecretHeader(const string& name) {
    // The name is trimmed, so a name with stray spaces still matches the list.
    const string trimmed = name.Trim();
    for (const char* secret : SecretHeaders) {
        if (trimmed.Equals(secret, true))
            return true;
    }
    // Any name that contains "token" in any letter case counts as secret, for example X-Auth-Token
    // or X-Token-Id.
    return trimmed.ToLower().Find("token") >= 0;
}

string CHttpRequest::Head() const {
    return Build(false);
}

string CHttpRequest::LoggedHead() const {
    return Build(true);
}

string CHttpRequest::Build(bool forLog) const {
    // With absoluteUri set (a request through a proxy) the request line carries the whole URL;
    // otherwise it carries only the request URI. Referer always carries the full URL, so it is
    // masked for the log as well.
    string uri = url.Format(absoluteUri ? UrlAll : UrlRequestUri);
    string referer = url.Format(UrlAll);
    if (forLog) {
        uri = MaskSecretQuery(uri);
        referer = MaskSecretQuery(referer);
    }
    // For example, this gives "GET /path?a=1 HTTP/1.1\r\n".
    string head = string::Format("%s %s HTTP/%s\r\n", method.CStr(), uri.CStr(), version.CStr());
    AddLine(head, "Referer", referer);
    AddLine(head, "Host", url.Format(UrlHostAndPort));
    if (!authorization.IsEmpty())
        AddLine(head, "Authorization", forLog ? string(SecretMark) : authorization);
    if (!userAgent.IsEmpty())
        AddLine(head, "User-Agent", userAgent);
    head.Append("Accept: */*\r\n");
    if (!contentType.IsEmpty())
        AddLine(head, "Content-Type", contentType);
    if (!acceptEncoding.IsEmpty())
        AddLine(head, "Accept-Encoding", acceptEncoding);
    // Content-Length is sent only when it is not zero and no Transfer-Encoding is set. A chunked
    // body therefore announces no length, and a length of 0 is never written.
    if (contentLength != 0 && transferEncoding.IsEmpty())
        head.Append(string::Format("Content-Length: %ld\r\n", static_cast<long>(contentLength)));
    if (!contentEncoding.IsEmpty())
        AddLine(head, "Content-Encoding", contentEncoding);
    if (!transferEncoding.IsEmpty())
        AddLine(head, "Transfer-Encoding", transferEncoding);
    // HttpConnectionNone writes no Connection line at all.
    if (connection == HttpConnectionKeepAlive)
        head.Append("Connection: Keep-Alive\r\n");
    else if (connection == HttpConnectionClose)
        head.Append("Connection: close\r\n");
    head.Append("Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    // Each extra item is split at its first '=', so the value may itself hold '='. An item with no
    // '=' gives a header with an empty value. For example, "X-Auth-Token=abc" shows as
    // "X-Auth-Token: <hidden>" in the log.
    for (int i = 0; i < headers.Count; ++i) {
        const string& item = headers.Get(i);
        int at = item.Find('=');
        string name = at < 0 ? item : item.Mid(0, at);
        string value = at < 0 ? string() : item.Mid(at + 1);
        AddLine(head, name, forLog && IsSecretHeader(name) ? string(SecretMark) : value);
    }
    // The empty line ends the head.
    head.Append("\r\n");
    return head;
}
