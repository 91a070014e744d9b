/*
 * Builds the updater's trust and engine settings from the command line, the built-in SETUP.INI and
 * the config, and derives a per-program work folder inside the temporary folder.
 */
#include "updater/UpdaterSettings.h"

#include "foundation/Config.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "streams/ResourceStream.h"
#include "streams/StreamText.h"
#include "updater/UpdaterSystem.h"

#include <memory>

using slib::string;

string TrustedSettingValue(const char* section, const char* key) {
    std::unique_ptr<slib::CMemIniFile> commandLine(slib::CommandLineSettings());
    // A nonempty command-line value wins; an empty one falls through to the built-in resource.
    string text = commandLine->GetValue(section, key, "");
    if (!text.IsEmpty())
        return text;
    slib::CResourceStream builtIn("SETUP.INI");
    slib::CMemIniFile settings(slib::ReadLines(builtIn));
    return settings.GetValue(section, key, "");
}

UpdateTrust ConfiguredUpdateTrust() {
    UpdateTrust trust;
    trust.publisherKey = ConfiguredPublisherKey();
    // Only the exact text "1" after trimming allows unsigned servers; any other value, or none,
    // refuses them.
    trust.allowUnsigned = TrustedSettingValue("updater", "allow_unsigned").Trim() == "1";
    trust.runningVersion = RunningProgramVersion();
    return trust;
}

UpdateEngineSettings ConfiguredEngineSettings(const string& programPath) {
    UpdateEngineSettings settings;
    settings.trust = ConfiguredUpdateTrust();
    settings.selfName = slib::FileName(programPath);
    settings.connectTimeout = slib::GetConfigInt("connect", "timeout", 0);
    settings.workFolder = UpdateWorkFolder(programPath);
    return settings;
}

string UpdateWorkFolder(const string& programPath) {
    const string temporary = TemporaryFolder();
    if (temporary.IsEmpty())
        return string();
    return slib::IncludeTrailingBackslash(temporary) + slib::FileName(programPath) + ".update\\";
}
