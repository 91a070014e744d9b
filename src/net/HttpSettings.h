#pragma once

#include "foundation/Config.h"
#include "foundation/String.h"

#include <cstdint>

// Values of CHttpClient::compressMode.
enum HttpCompressMode { HttpCompressAuto = 0, HttpCompressAlways = 1, HttpCompressNever = 2 };

// The [http] settings a client takes when it is configured. Its owner says where they come
// from: the program's configuration chain, or any other source it hands in.
struct HttpSettings {
    int compressMode = HttpCompressAuto;
    int responseTimeout = DefaultResponseTimeoutMs;
    slib::string proxyHost; // empty: direct connections
    uint16_t proxyPort = DefaultProxyPort;
    // The longest a whole answer (head and body) may take to arrive, so that a server that
    // trickles a byte now and then cannot hold the client for ever. 0: no limit.
    int answerTimeLimit = DefaultAnswerTimeLimitMs;

    static const int DefaultResponseTimeoutMs = 60000;
    static const uint16_t DefaultProxyPort = 3128;
    static const int DefaultAnswerTimeLimitMs = 30 * 60 * 1000;
};

// Reads compress ("on"/"always", "off"/"never", else automatic), timeout and answer_timeout
// (seconds, when not empty), proxy_host and proxy_port from the section [http] of source.
HttpSettings ReadHttpSettings(slib::CConfigurationProvider& source);

// [http] ca_file: the extra CA certificate file TLS connections trust; empty for none.
slib::string ReadHttpCaFile(slib::CConfigurationProvider& source);

// A configuration chain seen as one source: the last source that holds a key wins.
class CConfigChainSource : public slib::CConfigurationProvider {
public:
    explicit CConfigChainSource(slib::ConfigurationChain& chain) : chain(&chain) {}

    slib::string GetValue(const slib::string& section, const slib::string& key,
                          const slib::string& defaultValue) override;

private:
    slib::ConfigurationChain* chain; // not owned
};

// The program's own configuration chain, the source of every client whose owner names none.
slib::CConfigurationProvider& ProgramSettings();
