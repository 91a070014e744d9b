/*
 * Implements the single process-wide authentication handler and its cache, along with helpers for
 * cache keys, challenge parsing and Basic values. The current handler sits in an atomic slot that
 * the constructor claims and the destructor releases. The cache pairs a map for lookups with a
 * key=value list that keeps first-store order, and both are changed under one lock.
 */
#include "net/HttpAuth.h"

#include "foundation/Base64.h"
#include "foundation/Exception.h"
#include "net/Url.h"

#include <atomic>

using slib::string;

namespace {

std::atomic<HttpAuthHandler*>& CurrentHandlerSlot() {
    static std::atomic<HttpAuthHandler*> handler{nullptr};
    return handler;
}

} // namespace

HttpAuthHandler::HttpAuthHandler() {
    HttpAuthHandler* none = nullptr;
    // The slot is claimed only when it is empty, so a second construction throws and leaves the
    // first handler current.
    if (!CurrentHandlerSlot().compare_exchange_strong(none, this))
        throw slib::exception("multiple instances");
}

HttpAuthHandler::~HttpAuthHandler() {
    HttpAuthHandler* self = this;
    // The slot is cleared only if it still points to this object.
    CurrentHandlerSlot().compare_exchange_strong(self, nullptr);
}

HttpAuthHandler* HttpAuthHandler::Current() {
    return CurrentHandlerSlot().load();
}

string HttpAuthHandler::CachedValue(const string& key) const {
    slib::ScopedLock hold(lock);
    return cache.Get(key, string());
}

void HttpAuthHandler::StoreValue(const string& key, const string& value) {
    slib::ScopedLock hold(lock);
    cache.Set(key, value);
    cachedList.SetValue(key, value);
}

void HttpAuthHandler::RemoveValue(const string& key) {
    slib::ScopedLock hold(lock);
    cache.Remove(key);
    int index = cachedList.IndexOfName(key);
    if (index >= 0)
        cachedList.RemoveAt(index);
}

slib::StringList HttpAuthHandler::CachedList() const {
    slib::ScopedLock hold(lock);
    return cachedList;
}

string HttpAuthKey(const CUrl& url) {
    return string::Format("%s://%s:%d", url.scheme.ToLower().CStr(), url.host.ToLower().CStr(),
                          url.EffectivePort());
}

HttpChallenge ParseHttpChallenge(const string& challenge) {
    HttpChallenge result;
    int space = challenge.Find(' ');
    if (space < 0) {
        result.scheme = challenge;
        return result;
    }
    result.scheme = challenge.Mid(0, space);
    // Everything after the first space is split on commas. For example, 'Basic realm="x"' gives
    // the scheme Basic and the single parameter realm="x".
    result.parameters.Split(challenge.Mid(space + 1), ',');
    return result;
}

string BasicAuthorization(const string& user, const string& password) {
    string pair = user + ":" + password;
    return "Basic " + slib::Base64Encode(pair.CStr(), pair.Length());
}
