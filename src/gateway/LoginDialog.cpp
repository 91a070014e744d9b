/*
 * Builds the login prompt from the host and the realm the server sends, with any surrounding
 * quotes taken off the realm.
 */
#include "gateway/LoginDialog.h"

#include "foundation/Translator.h"

using slib::string;

namespace {

// Quoted realms ("realm=\"Staff\"") read better without their quotes.
string Unquoted(const string& text) {
    const int length = text.Length();
    // A lone quote character (length 1) or a realm without quotes on both ends is returned
    // unchanged.
    if (length >= 2 && text.CStr()[0] == '"' && text.CStr()[length - 1] == '"')
        return text.Mid(1, length - 2);
    return text;
}

} // namespace

string LoginDialog::MessageFor(const string& host, const string& realm) {
    return string::Format(
        slib::Tr("'%s' requires a user name and password. The site says: %s.").CStr(), host.CStr(),
        Unquoted(realm).CStr());
}
