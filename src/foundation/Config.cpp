#include "foundation/Config.h"

#include "foundation/Exception.h"
#include "foundation/IniFile.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/StringList.h"

namespace slib {

// The command line as the system reports it.
string SystemCommandLine();

namespace {

// The command line and its arguments, split once at every single space: quotes group nothing,
// and two adjacent spaces give an empty argument.
struct CommandLineState {
    string text;
    StringList arguments;

    void Assign(const string& commandLine) {
        text = commandLine;
        arguments.Split(text, ' ');
    }
};

CommandLineState& CommandLineData() {
    static CommandLineState state = [] {
        CommandLineState initial;
        initial.Assign(SystemCommandLine());
        return initial;
    }();
    return state;
}

// Strips one pair of double quotes that encloses the whole value.
string Unquote(const string& value) {
    const int length = value.Length();
    if (length >= 2 && value.CStr()[0] == '"' && value.CStr()[length - 1] == '"')
        return value.Mid(1, length - 2);
    return value;
}

} // namespace

// Filled with the files beside the program on first use. Reading them reads no settings (the
// logger takes its own only when the program's entry asks it to), so nothing comes back here
// while the chain is being built.
ConfigurationChain& ConfigChain() {
    static ConfigurationChain chain;
    static const bool filled = [] {
        AddExecutableSources(chain, ExecutablePath());
        return true;
    }();
    (void)filled;
    return chain;
}

void AddConfigSource(CConfigurationProvider* source, bool atFront) {
    AddConfigSource(ConfigChain(), source, atFront);
}

// The list only appends, so a source for the front is added after taking the others out.
void AddConfigSource(ConfigurationChain& chain, CConfigurationProvider* source, bool atFront) {
    if (!atFront || chain.Count == 0) {
        chain.Add(source);
        return;
    }
    CPointerList<CConfigurationProvider> others(false);
    while (chain.Count > 0)
        others.Add(chain.Extract(chain.Get(0)));
    chain.Add(source);
    for (int i = 0; i < others.Count; ++i)
        chain.Add(others.Get(i));
}

void AddExecutableSources(ConfigurationChain& chain, const string& executablePath) {
    const string setupPath = SetFileName(executablePath, "setup.ini");
    if (FileExists(setupPath)) {
        // An unreadable file is skipped like a missing one; its exception has been logged.
        try {
            chain.Add(new CMemIniFile(setupPath));
        } catch (const exception&) {
        }
    }
    chain.Add(new CIniFile(ChangeExtension(executablePath, "ini")));
}

// Every source sees what the sources before it decided as its default, so the last source
// that holds the key wins.
string GetConfigString(ConfigurationChain& chain, const string& section, const string& key,
                       const string& defaultValue) {
    string value = defaultValue;
    for (int i = 0; i < chain.Count; ++i)
        value = chain.Get(i)->GetValue(section, key, value);
    return value;
}

string GetConfigString(const string& section, const string& key, const string& defaultValue) {
    return GetConfigString(ConfigChain(), section, key, defaultValue);
}

// A key present with an empty value reads as 0, not as the default.
int GetConfigInt(const string& section, const string& key, int defaultValue) {
    return GetConfigString(section, key, string::Format("%d", defaultValue)).ToInt();
}

bool IsSwitchOn(const string& name) {
    if (CommandLine().Find(("/" + name).CStr()) >= 0)
        return true;
    const string value = GetConfigString("switches", name, "").Trim();
    return value.Equals("on", true) || value.Equals("enabled", true) || value == "1";
}

string CommandLine() {
    return CommandLineData().text;
}

string CommandLineArgument(int index) {
    const StringList& arguments = CommandLineData().arguments;
    if (index < 0 || index >= arguments.Count)
        return string();
    return arguments.Get(index);
}

int CommandLineArgumentCount() {
    return CommandLineData().arguments.Count;
}

string CommandLineValue(const string& name) {
    return CommandLineData().arguments.Value(name);
}

void SetCommandLineForTesting(const string& text) {
    CommandLineData().Assign(text);
}

// Arguments "section.key=value" become settings; other arguments are left to their readers.
CMemIniFile* CommandLineSettings() {
    CMemIniFile* settings = new CMemIniFile();
    const StringList& arguments = CommandLineData().arguments;
    for (int i = 0; i < arguments.Count; ++i) {
        const string& argument = arguments.Get(i);
        const int equals = argument.Find('=');
        if (equals < 1)
            continue;
        const string name = argument.Mid(0, equals);
        const int dot = name.Find('.');
        if (dot < 0)
            continue;
        settings->SetValue(name.Mid(0, dot), name.Mid(dot + 1), Unquote(argument.Mid(equals + 1)));
    }
    return settings;
}

bool AppendCommandLineSettings() {
    if (CommandLine().Find("/config") >= 0)
        return false;
    AddConfigSource(CommandLineSettings(), false);
    return true;
}

} // namespace slib
