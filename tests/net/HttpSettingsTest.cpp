/*
 * ReadHttpSettings fills HttpSettings from the [http] section of a configuration source, using
 * defaults for missing keys. ReadHttpCaFile reads ca_file with the surrounding spaces trimmed.
 * CConfigChainSource lets a ConfigurationChain act as one such source.
 */
#include "net/HttpSettings.h"

#include "HttpTestSupport.h"

#include "foundation/MemIniFile.h"

#include <gtest/gtest.h>

#include <string>

using http_test::Text;

namespace {

// Builds an in-memory INI source from text and reads the settings from it.
HttpSettings ReadFrom(const char* lines) {
    slib::StringList text;
    text.SetText(lines);
    slib::CMemIniFile source(text);
    return ReadHttpSettings(source);
}

} // namespace

// The defaults are compress Auto, timeout 60000 ms, answer limit 1800000 ms, no proxy host and
// port 3128. Times are given in seconds: timeout=5 gives 5000 and answer_timeout=90 gives 90000.
// compress accepts always/on and never/off in any case, and anything else falls back to Auto. An
// empty timeout keeps its default, but an empty proxy_port gives 0. Keys in other sections are
// ignored.
TEST(HttpSettingsTest, ReadsTheHttpSection) {
    const struct {
        const char* ini;
        int compressMode;
        int responseTimeout;
        int answerTimeLimit;
        const char* proxyHost;
        int proxyPort;
    } cases[] = {
        {"", HttpCompressAuto, 60000, 1800000, "", 3128},
        {"[http]\ncompress=ALWAYS\ntimeout=5\n", HttpCompressAlways, 5000, 1800000, "", 3128},
        {"[http]\ncompress=on\n", HttpCompressAlways, 60000, 1800000, "", 3128},
        {"[http]\ncompress=Never\nanswer_timeout=90\n", HttpCompressNever, 60000, 90000, "", 3128},
        {"[http]\ncompress=off\ntimeout=\n", HttpCompressNever, 60000, 1800000, "", 3128},
        {"[http]\ncompress=maybe\n", HttpCompressAuto, 60000, 1800000, "", 3128},
        {"[http]\nproxy_host=proxy.lan\nproxy_port=8080\n", HttpCompressAuto, 60000, 1800000,
         "proxy.lan", 8080},
        {"[http]\nproxy_port=\n", HttpCompressAuto, 60000, 1800000, "", 0},
        {"[other]\ntimeout=9\n", HttpCompressAuto, 60000, 1800000, "", 3128},
    };
    for (const auto& c : cases) {
        const HttpSettings settings = ReadFrom(c.ini);
        EXPECT_EQ(c.compressMode, settings.compressMode) << c.ini;
        EXPECT_EQ(c.responseTimeout, settings.responseTimeout) << c.ini;
        EXPECT_EQ(c.answerTimeLimit, settings.answerTimeLimit) << c.ini;
        EXPECT_EQ(c.proxyHost, Text(settings.proxyHost)) << c.ini;
        EXPECT_EQ(c.proxyPort, settings.proxyPort) << c.ini;
    }
}

TEST(HttpSettingsTest, CaFileIsTrimmed) {
    slib::StringList text;
    text.SetText("[http]\nca_file=  C:\\certs\\ca.pem  \n");
    slib::CMemIniFile source(text);
    EXPECT_EQ("C:\\certs\\ca.pem", Text(ReadHttpCaFile(source)));
}

// A chain seen as one source: the last source holding the key wins.
TEST(HttpSettingsTest, ChainSourceLetsTheLastSourceWin) {
    slib::ConfigurationChain chain;
    slib::StringList first;
    first.SetText("[http]\nproxy_host=first\nproxy_port=1\n");
    slib::StringList second;
    second.SetText("[http]\nproxy_host=second\n");
    chain.Add(new slib::CMemIniFile(first));
    chain.Add(new slib::CMemIniFile(second));
    // Keys are looked up one at a time. proxy_host comes from the second source, while proxy_port
    // exists only in the first, so it stays 1.
    CConfigChainSource source(chain);
    const HttpSettings settings = ReadHttpSettings(source);
    EXPECT_EQ("second", Text(settings.proxyHost));
    EXPECT_EQ(1, settings.proxyPort);
}
