// The credential cache on its own: its keys and its use from several threads at once.
#include "net/HttpAuth.h"

#include "HttpTestSupport.h"

#include "net/Url.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using http_test::Text;

TEST(HttpAuthTest, KeyNamesSchemeHostAndPort) {
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://Example.COM/x", "http://example.com:80"},
        {"HTTPS://h/a?b=1", "https://h:443"},
        {"https://h:443/", "https://h:443"},
        {"http://h:443/", "http://h:443"}, // the same port in the clear is another service
        {"https://h:8443/", "https://h:8443"},
        {"h:8080/p", "http://h:8080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, Text(HttpAuthKey(CUrl(c.url)))) << c.url;
}

// Four threads store, read, list and remove values at once, each under keys of its own and
// all under one shared key. Every thread finds its own values as it left them, and the list
// agrees with the map.
TEST(HttpAuthTest, CacheServesSeveralThreadsAtOnce) {
    HttpAuthHandler handler;
    const int threadCount = 4;
    const int rounds = 3000;
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const slib::string key = slib::string::Format("http://host%d-%d:80", t, i % 40);
                const slib::string value = slib::string::Format("Basic %d-%d", t, i);
                handler.StoreValue(key, value);
                handler.StoreValue("http://shared:80", value);
                if (handler.CachedValue(key) != value)
                    ++mismatches[t];
                handler.CachedList();
                if (i % 3 == 0)
                    handler.RemoveValue(key);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(0, mismatches[t]) << t;
    const slib::StringList list = handler.CachedList();
    int kept = 0;
    for (int t = 0; t < threadCount; ++t) {
        for (int k = 0; k < 40; ++k) {
            // The last round of key k is the last i below rounds with i % 40 == k.
            const int last = (rounds - 1) - ((rounds - 1 - k) % 40);
            const slib::string key = slib::string::Format("http://host%d-%d:80", t, k);
            const slib::string expected =
                last % 3 == 0 ? slib::string() : slib::string::Format("Basic %d-%d", t, last);
            EXPECT_EQ(Text(expected), Text(handler.CachedValue(key))) << Text(key);
            EXPECT_EQ(Text(expected), Text(list.Value(key))) << Text(key);
            kept += expected.IsEmpty() ? 0 : 1;
        }
    }
    EXPECT_EQ(kept + 1, list.Count); // and the shared key
    EXPECT_EQ(0, Text(handler.CachedValue("http://shared:80")).find("Basic "));
}
