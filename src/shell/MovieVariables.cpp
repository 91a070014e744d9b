/*
 * Keeps the movie's variables and hands them to the sink, either one by one or collected in a
 * batch. Every Set goes through Remember, which updates the "_LAUNCHER_" list and, during a batch,
 * records each name's first position and latest raw value. EndBatch hands those over and then
 * sends the list once; SendLauncherVars sends nothing while batching or while the sink has no main
 * player.
 */
#include "shell/MovieVariables.h"

#include "foundation/Log.h"
#include "net/Url.h"

using slib::string;

const char MovieVariables::kLauncherVariable[] = "_LAUNCHER_";

MovieVariables::MovieVariables(IMovieVariableSink& sink) : sink(sink) {}

string MovieVariables::EncodeValue(const string& value) {
    // Percent-encodes the value and then the line breaks, so "a\nb" is listed on one line as
    // "a%0Ab".
    return CUrl::Escape(value).Replace("\r", "%0D").Replace("\n", "%0A");
}

void MovieVariables::Set(const string& name, const string& value) {
    // The list keeps the encoded value while the sink receives the raw one.
    Remember(name, EncodeValue(value), value);
    if (batching)
        return;
    slib::Log(string::Format("[fpc] set variable %s = %s", name.CStr(), value.CStr()));
    sink.HandVariable(name, value);
    SendLauncherVars();
}

void MovieVariables::Set(const string& name, int32_t value) {
    const string text = string::FromInt(value);
    // An integer needs no encoding, so its text goes both to the list and to the sink.
    Remember(name, text, text);
    if (batching)
        return;
    slib::Log(string::Format("[fpc] set variable %s = %d", name.CStr(), value));
    sink.HandVariable(name, text);
    SendLauncherVars();
}

void MovieVariables::Remember(const string& name, const string& listed, const string& value) {
    launcherVars.SetValue(name, listed);
    if (!batching)
        return;
    // A repeated name keeps its first position but takes the newest value: setting a=1, b=2 and
    // then a=3 hands over a=3 and then b=2.
    if (pendingNames.IndexOf(name) < 0)
        pendingNames.Add(name);
    pendingValues.Set(name, value);
}

void MovieVariables::BeginBatch() {
    // Starting a batch inside another drops what the earlier one had collected.
    batching = true;
    pendingNames.Clear();
    pendingValues.Clear();
}

void MovieVariables::EndBatch() {
    // Cleared first so that SendLauncherVars at the end is not suppressed.
    batching = false;
    for (int i = 0; i < pendingNames.Count; ++i) {
        const string& name = pendingNames.Get(i);
        const string value = pendingValues.Get(name, string());
        slib::Log(string::Format("[fpc] set variable %s = %s", name.CStr(), value.CStr()));
        sink.HandVariable(name, value);
    }
    SendLauncherVars();
}

void MovieVariables::SendLauncherVars() {
    if (batching || !sink.HasMainPlayer())
        return;
    const string text = LauncherText();
    slib::Log(string::Format("[fpc] set variable %s = %s", kLauncherVariable, text.CStr()));
    sink.HandVariable(kLauncherVariable, text);
}
