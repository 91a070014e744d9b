#pragma once

#include "foundation/String.h"
#include "foundation/StringList.h"
#include "net/Url.h"

#include <cstdint>

// Values of CHttpRequest::connection.
enum HttpConnection {
    HttpConnectionNone = 0,
    HttpConnectionKeepAlive = 1,
    HttpConnectionClose = 2
};

// The head of one request, written exactly as the server will see it.
class CHttpRequest {
public:
    CHttpRequest();

    // The head as it goes on the wire, ending with the empty line.
    slib::string Head() const;
    // The same head for the log: credential values (the headers IsSecretHeader names, a
    // password query parameter) are replaced by a fixed mark.
    slib::string LoggedHead() const;

    // Whether a header of this name carries a credential that must not reach the log.
    static bool IsSecretHeader(const slib::string& name);
    // The text the log shows instead of a credential.
    static const char* const SecretMark;

    slib::StringList headers; // extra headers, name=value, sent in list order
    CUrl url;
    slib::string method = "POST";
    slib::string version = "1.1";
    slib::string userAgent;
    slib::string contentType = "multipart/form-data";
    int32_t contentLength = 0;
    slib::string acceptEncoding;
    slib::string transferEncoding;
    slib::string contentEncoding;
    int connection = HttpConnectionClose;
    slib::string authorization; // the complete Authorization value
    bool absoluteUri = false;   // the request goes through a proxy

private:
    slib::string Build(bool forLog) const;
};

// A URL text with the value of every secret query parameter (password) replaced by
// CHttpRequest::SecretMark.
slib::string MaskSecretQuery(const slib::string& url);
