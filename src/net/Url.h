#pragma once

#include "foundation/String.h"

// Parts of a URL for CUrl::Format, combined as bits.
enum UrlPart {
    UrlScheme = 1, // scheme and "://", when the scheme is not empty
    UrlHost = 2,
    UrlPort = 4, // ":" and the port, when it is not 0
    UrlPath = 8,
    UrlQuery = 16, // "?" and the query, when it is not empty
    UrlAll = 31,
    UrlRequestUri = UrlPath | UrlQuery,
    UrlHostAndPort = UrlHost | UrlPort,
    UrlWithoutQuery = UrlScheme | UrlHost | UrlPort | UrlPath,
};

// A parsed URL: scheme, host, optional numeric port, path and query. No user information,
// fragments or IPv6 literals.
class CUrl {
public:
    CUrl() = default;
    explicit CUrl(const slib::string& text) { SetFromText(text); }

    // Raises exception "Invalid url '%s'." for a text that cannot be split.
    static CUrl Parse(const slib::string& text);
    // Replaces all five fields with those of text.
    void SetFromText(const slib::string& text);

    slib::string Format(int parts) const;
    // The port to connect to: the port, or the scheme's default one when it is 0.
    int EffectivePort() const;

    // 80 for "" and "http", 443 for "https", 21 for "ftp" (any letter case), else 0.
    static int DefaultPort(const slib::string& scheme);
    // Replaces the characters "#%'*,<>[]^`~\ {|} by %XX; every other byte stays.
    static slib::string Escape(const slib::string& text);

    slib::string scheme = "http";
    slib::string host = "localhost";
    int port = 0; // 0: the scheme's default port
    slib::string path;
    slib::string query; // the text after '?', without it
};
