#include "shell/ConfigDump.h"

#include "foundation/Config.h"

using slib::string;

// Assembles INI-style text from the connect settings with their defaults, the given GUID and the
// configured screen movies.
string BuildConfigDump(const string& guid) {
    string text;
    text += "[connect]\r\n";
    text += "url=" + slib::GetConfigString("connect", "url", "localhost/server.cgi") + "\r\n";
    text += "name=" + slib::GetConfigString("connect", "name", "global") + "\r\n";
    text += "\r\n";
    text += "[vars]\r\n";
    text += "GUID=" + guid + "\r\n";
    text += "\r\n";
    text += "[run]\r\n";
    // Keys screen_0 to screen_99 are read in order. The first empty value ends the list and hides
    // any later entries.
    for (int n = 0; n < 100; ++n) {
        const string key = string::Format("screen_%d", n);
        const string movie = slib::GetConfigString("run", key, string());
        if (movie.IsEmpty())
            break;
        text += key + "=" + movie + "\r\n";
    }
    return text;
}
