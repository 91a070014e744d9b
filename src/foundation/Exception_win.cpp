/*
 * Builds the Windows-specific errors: system error texts from FormatMessage, os_exception from the
 * thread's last error, and socket errors from the Winsock error code.
 */
#include "foundation/Exception.h"

#include "foundation/Translator.h"

#include <winsock2.h>
#include <windows.h>

namespace slib {

string SystemErrorText(uint32_t code) {
    char buffer[1024] = {0};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr);
    // FormatMessage returns 0 when it fails, which gives an empty string.
    return string(buffer, static_cast<int>(length));
}

namespace {

string OsErrorMessage(uint32_t code, const string& operation) {
    const string description = SystemErrorText(code);
    if (operation.IsEmpty())
        return description;
    return string::Format("%s провалено - %s", operation.CStr(), description.CStr());
}

} // namespace

// The last error is read before anything else can overwrite it.
os_exception::os_exception(const string& operation) : os_exception(GetLastError(), operation) {}

// With no operation given, the message is the system's text alone.
os_exception::os_exception() : os_exception(GetLastError(), string()) {}

os_exception::os_exception(uint32_t code, const string& operation)
    : exception(OsErrorMessage(code, operation)), code_(code) {}

void ThrowSocketError(const string& operation) {
    const int code = WSAGetLastError();
    // A would-block result is not treated as an error, so nothing is thrown.
    if (code == WSAEWOULDBLOCK)
        return;
    // With code 0 the detail is empty. Untranslated, operation "connect" then reads "connect
    // failed .".
    const string detail =
        code == 0 ? string() : string::Format(Tr("(socket error %d)").CStr(), code);
    throw socket_exception(
        string::Format(Tr("%s failed %s.").CStr(), operation.CStr(), detail.CStr()), code);
}

} // namespace slib
