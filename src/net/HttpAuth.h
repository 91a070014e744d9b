#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/HashMap.h"
#include "foundation/String.h"
#include "foundation/StringList.h"

class CHttpClient;
class CUrl;

// What the authentication handler is asked for and answers with.
struct HttpCredentials {
    slib::string host;
    slib::string realm;
    bool accepted = false;
    slib::string user;
    slib::string password;
};

// The process-wide answer to Basic authentication challenges. It remembers, per service
// (scheme, host and port, see HttpAuthKey), the complete Authorization value last used, so
// that later requests to that service send it unasked. At most one exists; constructing it
// makes it the current handler.
//
// Requests run on several threads at once (updater, gateway sessions, error reports), so the
// cache takes a lock for every operation; the values handed out are copies.
class HttpAuthHandler {
public:
    HttpAuthHandler();
    HttpAuthHandler(const HttpAuthHandler&) = delete;
    HttpAuthHandler& operator=(const HttpAuthHandler&) = delete;
    virtual ~HttpAuthHandler();

    // Asks for a user name and password for the host and realm; the base asks nobody. Called
    // on the thread that runs the request.
    virtual void RequestCredentials(CHttpClient* client, HttpCredentials& credentials) {}

    // The handler in charge, or null when none exists.
    static HttpAuthHandler* Current();

    slib::string CachedValue(const slib::string& key) const;
    void StoreValue(const slib::string& key, const slib::string& value);
    void RemoveValue(const slib::string& key);

    // The cached values as key=value lines, in the order they were first stored.
    slib::StringList CachedList() const;

private:
    mutable slib::CriticalSection lock;
    slib::HashMap<slib::string> cache;
    slib::StringList cachedList;
};

// The cache key of the service a URL names: the scheme and host in lower case and the port
// the connection goes to, as "https://host:443". Credentials given to one service are never
// sent to another port of the same host, nor over http when they were given for https.
slib::string HttpAuthKey(const CUrl& url);

// A parsed WWW-Authenticate challenge: the scheme and its name=value parameters.
struct HttpChallenge {
    slib::string scheme;
    slib::StringList parameters;
};

HttpChallenge ParseHttpChallenge(const slib::string& challenge);

// "Basic " followed by the Base64 form of user:password.
slib::string BasicAuthorization(const slib::string& user, const slib::string& password);
