/*
 * Turns the values of the [http] section of a configuration provider into an HttpSettings and a CA
 * file path. CConfigChainSource lets a configuration chain serve as such a provider.
 * ProgramSettings hands out one shared chain source that is made on first use.
 */
#include "net/HttpSettings.h"

#include <cstdlib>

using slib::string;

namespace {

string HttpValue(slib::CConfigurationProvider& source, const char* key,
                 const string& defaultValue) {
    return source.GetValue("http", key, defaultValue);
}

// A time in whole seconds, as the settings give it, in milliseconds; the default when the
// key is missing or empty.
int SecondsSetting(slib::CConfigurationProvider& source, const char* key, int defaultMs) {
    const string text = HttpValue(source, key, string());
    // For example, "30" becomes 30000 ms. Text that is not a number yields 0 through atoi.
    return text.IsEmpty() ? defaultMs : atoi(text.CStr()) * 1000;
}

} // namespace

HttpSettings ReadHttpSettings(slib::CConfigurationProvider& source) {
    HttpSettings settings;
    const string compress = HttpValue(source, "compress", string());
    // Any other value, an empty one included, keeps the automatic default.
    if (compress.Equals("on", true) || compress.Equals("always", true))
        settings.compressMode = HttpCompressAlways;
    else if (compress.Equals("off", true) || compress.Equals("never", true))
        settings.compressMode = HttpCompressNever;
    settings.responseTimeout = SecondsSetting(source, "timeout", settings.responseTimeout);
    settings.answerTimeLimit = SecondsSetting(source, "answer_timeout", settings.answerTimeLimit);
    settings.proxyHost = HttpValue(source, "proxy_host", string());
    // Like every numeric setting, a key present with an empty value reads as 0.
    settings.proxyPort = static_cast<uint16_t>(
        HttpValue(source, "proxy_port", string::FromInt(HttpSettings::DefaultProxyPort)).ToInt());
    return settings;
}

string ReadHttpCaFile(slib::CConfigurationProvider& source) {
    return HttpValue(source, "ca_file", string()).Trim();
}

string CConfigChainSource::GetValue(const string& section, const string& key,
                                    const string& defaultValue) {
    return slib::GetConfigString(*chain, section, key, defaultValue);
}

slib::CConfigurationProvider& ProgramSettings() {
    // A function-local static is built on the first call, and every later call returns the same
    // object.
    static CConfigChainSource program(slib::ConfigChain());
    return program;
}
