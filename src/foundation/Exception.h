#pragma once

#include "foundation/String.h"

#include <cstdint>

namespace slib {

// Root of the program's exceptions. Constructing one logs it, so every failure leaves a
// trace even when a caller swallows it.
class exception {
public:
    explicit exception(const string& message);
    exception(const exception& other) = default;
    exception& operator=(const exception& other) = default;
    virtual ~exception();

    virtual string Message() const;

private:
    string message_;
};

// A failed system call, with the system's description of its last error.
class os_exception : public exception {
public:
    explicit os_exception(const string& operation);
    os_exception();

    uint32_t Code() const { return code_; }

private:
    os_exception(uint32_t code, const string& operation);

    uint32_t code_;
};

class socket_exception : public exception {
public:
    socket_exception(const string& message, int code);

    int Code() const { return code_; }

private:
    int code_;
};

class socket_stream_timeout : public exception {
public:
    socket_stream_timeout();
};

class ssl_exception : public exception {
public:
    explicit ssl_exception(const string& text);
};

class http_exception : public exception {
public:
    http_exception(const string& status, const string& text, const string& url);
    http_exception(const string& text, const string& url);
};

// An error text sent by the update server, shown as it came.
class remote_exception : public exception {
public:
    explicit remote_exception(const string& text);
};

class zlib_exception : public exception {
public:
    zlib_exception(int code, const char* message);

    int Code() const { return code_; }

private:
    int code_;
};

class abort_operation : public exception {
public:
    abort_operation();
};

class invalid_parameter : public exception {
public:
    explicit invalid_parameter(const string& name);
};

[[noreturn]] void ThrowOsError(const string& operation);
void ThrowSocketError(const string& operation);
void ThrowIfFalse(bool condition, const string& text);

// The system's text for an error code (with the line break the system ends it with).
string SystemErrorText(uint32_t code);

} // namespace slib
