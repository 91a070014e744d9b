#pragma once

#include "foundation/HashMap.h"
#include "foundation/String.h"
#include "foundation/StringList.h"

class CHttpClient;

// What the authentication handler is asked for and answers with.
struct HttpCredentials {
    slib::string host;
    slib::string realm;
    bool accepted = false;
    slib::string user;
    slib::string password;
};

// The process-wide answer to Basic authentication challenges. It remembers, per host, the
// complete Authorization value last used, so that later requests send it unasked. At most one
// exists; constructing it makes it the current handler.
class HttpAuthHandler {
public:
    HttpAuthHandler();
    HttpAuthHandler(const HttpAuthHandler&) = delete;
    HttpAuthHandler& operator=(const HttpAuthHandler&) = delete;
    virtual ~HttpAuthHandler();

    // Asks for a user name and password for the host and realm; the base asks nobody.
    virtual void RequestCredentials(CHttpClient* client, HttpCredentials& credentials) {}

    // The handler in charge, or null when none exists.
    static HttpAuthHandler* Current();

    slib::string CachedValue(const slib::string& host) const;
    void StoreValue(const slib::string& host, const slib::string& value);
    void RemoveValue(const slib::string& host);

    // The cached values as host=value lines, in the order they were first stored.
    const slib::StringList& CachedList() const { return cachedList; }

private:
    slib::HashMap<slib::string> cache;
    slib::StringList cachedList;
};

// A parsed WWW-Authenticate challenge: the scheme and its name=value parameters.
struct HttpChallenge {
    slib::string scheme;
    slib::StringList parameters;
};

HttpChallenge ParseHttpChallenge(const slib::string& challenge);

// "Basic " followed by the Base64 form of user:password.
slib::string BasicAuthorization(const slib::string& user, const slib::string& password);
