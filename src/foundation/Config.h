#pragma once

#include "foundation/PointerList.h"
#include "foundation/String.h"

namespace slib {

class CMemIniFile;

// One source of settings. A source answers with the default for keys it does not hold, so
// that sources can be chained.
class CConfigurationProvider {
public:
    virtual ~CConfigurationProvider() {}
    virtual string GetValue(const string& section, const string& key,
                            const string& defaultValue) = 0;
};

typedef CPointerList<CConfigurationProvider> ConfigurationChain;

// The process-wide chain, created on first use with the files beside the executable.
ConfigurationChain& ConfigChain();

// At the end the source overrides every other one; at the front every other one overrides it.
// The chain takes ownership.
void AddConfigSource(CConfigurationProvider* source, bool atFront);
void AddConfigSource(ConfigurationChain& chain, CConfigurationProvider* source, bool atFront);

// Appends the sources beside the given executable: "setup.ini" in its directory (only when the
// file exists), then the executable's own ini file.
void AddExecutableSources(ConfigurationChain& chain, const string& executablePath);

string GetConfigString(const string& section, const string& key, const string& defaultValue);
string GetConfigString(ConfigurationChain& chain, const string& section, const string& key,
                       const string& defaultValue);
int GetConfigInt(const string& section, const string& key, int defaultValue);

// On when the command line holds "/" and the name, or section "switches" says "on",
// "enabled" or "1".
bool IsSwitchOn(const string& name);

string CommandLine();
string CommandLineArgument(int index);
int CommandLineArgumentCount();
string CommandLineValue(const string& name);

// Replaces the command line the process reports, for tests that run under a test runner.
void SetCommandLineForTesting(const string& text);

// A new source made of the section.key=value arguments of the command line.
CMemIniFile* CommandLineSettings();

// Appends the command-line settings to the process-wide chain unless the command line holds
// "/config"; returns whether it did.
bool AppendCommandLineSettings();

} // namespace slib
