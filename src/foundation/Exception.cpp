/*
 * Builds the exception messages, translating most texts through Tr. Every construction of the base
 * exception logs its message, echoes it to stderr and, at log level 1 or above, passes it to
 * Write.
 */
#include "foundation/Exception.h"

#include "foundation/Log.h"
#include "foundation/Translator.h"

#include <cstdio>

namespace slib {

exception::exception(const string& message) {
    Log(string::Format("exception : %s", message.CStr()));
    message_ = message;
    fprintf(stderr, "%s\n", message.CStr());
    // A throw from Write is swallowed here, so it never escapes the constructor.
    try {
        if (LogLevel() >= 1)
            Write(message);
    } catch (...) {
        // The message is kept whatever the file log does.
    }
}

exception::~exception() = default;

string exception::Message() const {
    return message_;
}

socket_exception::socket_exception(const string& message, int code)
    : exception(message), code_(code) {}

socket_stream_timeout::socket_stream_timeout() : exception(Tr("Socket receive fail: timeout")) {}

ssl_exception::ssl_exception(const string& text) : exception(text) {}

http_exception::http_exception(const string& status, const string& text, const string& url)
    : exception(string::Format(Tr("http server return error (%s) %s [url=%s]").CStr(),
                               status.CStr(), text.CStr(), url.CStr())) {}

http_exception::http_exception(const string& text, const string& url)
    : exception(string::Format(Tr("%s [url=%s]").CStr(), text.CStr(), url.CStr())) {}

remote_exception::remote_exception(const string& text) : exception(text) {}

// A null message from zlib is formatted as an empty text.
zlib_exception::zlib_exception(int code, const char* message)
    : exception(
          string::Format(Tr("gzip return code (%d) %s").CStr(), code, message ? message : "")),
      code_(code) {}

abort_operation::abort_operation() : exception("operation aborted") {}

// Unlike most messages here, this text is not passed through Tr.
invalid_parameter::invalid_parameter(const string& name)
    : exception(string::Format("Неверный параметр '%s'", name.CStr())) {}

void ThrowOsError(const string& operation) {
    throw os_exception(operation);
}

// Throws the base exception, so the text is logged as it is thrown.
void ThrowIfFalse(bool condition, const string& text) {
    if (!condition)
        throw exception(text);
}

} // namespace slib
