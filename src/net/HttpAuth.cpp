#include "net/HttpAuth.h"

#include "foundation/Base64.h"
#include "foundation/Exception.h"

using slib::string;

namespace {

HttpAuthHandler*& CurrentHandlerSlot() {
    static HttpAuthHandler* handler = nullptr;
    return handler;
}

} // namespace

HttpAuthHandler::HttpAuthHandler() {
    if (CurrentHandlerSlot() != nullptr)
        throw slib::exception("multiple instances");
    CurrentHandlerSlot() = this;
}

HttpAuthHandler::~HttpAuthHandler() {
    if (CurrentHandlerSlot() == this)
        CurrentHandlerSlot() = nullptr;
}

HttpAuthHandler* HttpAuthHandler::Current() {
    return CurrentHandlerSlot();
}

string HttpAuthHandler::CachedValue(const string& host) const {
    return cache.Get(host, string());
}

void HttpAuthHandler::StoreValue(const string& host, const string& value) {
    cache.Set(host, value);
    cachedList.SetValue(host, value);
}

void HttpAuthHandler::RemoveValue(const string& host) {
    cache.Remove(host);
    int index = cachedList.IndexOfName(host);
    if (index >= 0)
        cachedList.RemoveAt(index);
}

HttpChallenge ParseHttpChallenge(const string& challenge) {
    HttpChallenge result;
    int space = challenge.Find(' ');
    if (space < 0) {
        result.scheme = challenge;
        return result;
    }
    result.scheme = challenge.Mid(0, space);
    result.parameters.Split(challenge.Mid(space + 1), ',');
    return result;
}

string BasicAuthorization(const string& user, const string& password) {
    string pair = user + ":" + password;
    return "Basic " + slib::Base64Encode(pair.CStr(), pair.Length());
}
