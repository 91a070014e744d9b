#pragma once

#include "foundation/String.h"
#include "streams/Stream.h"

#include <chrono>
#include <cstdint>

// A moment after which an answer has taken too long; a limit of 0 or less never passes.
class HttpDeadline {
public:
    explicit HttpDeadline(int limitMs = 0);
    bool Passed() const;
    // Milliseconds left, at least 1 and at most cap; cap when there is no limit.
    int LeftMs(int cap) const;

private:
    bool limited;
    std::chrono::steady_clock::time_point end;
};

// Bounds on a response head, so that a server that never ends its head, or sends an endless
// header line, cannot hold the client or its memory.
struct HttpHeadLimits {
    int maxLineLength = 8192;
    int maxHeadLength = 65536;
    int timeLimitMs = 0; // 0: no time limit
};

enum HttpHeadResult { HttpHeadComplete, HttpHeadTimedOut };

// Reads header lines one byte at a time (nothing of the body is taken) up to the empty line
// and returns them joined, each followed by "\n". A line ends at LF or NUL, a CR before the LF
// is dropped. A head over its limits, or a stream that ends inside it, raises
// "Invalid http-server answer.".
HttpHeadResult ReadHttpHead(slib::CStream& stream, const HttpHeadLimits& limits,
                            slib::string& text);

// The status line split at its spaces: the code text between the first and the second
// space, the reason after the second one. False when the line is not an HTTP status line.
bool ParseHttpStatusLine(const slib::string& line, slib::string& code, slib::string& reason);

// Success is a three-character code text beginning with '2'.
bool IsHttpSuccess(const slib::string& code);

// A Content-Length value: decimal digits only, at most 2^31 - 1. An empty text is 0.
bool ParseHttpLength(const slib::string& text, int32_t& length);

// A response head as ReadHttpHead gives it, for the log: the values of secret headers
// (cookies, tokens, see CHttpRequest::IsSecretHeader) replaced by a fixed mark, and a
// password in the query of a Location header too.
slib::string LoggedHttpResponseHead(const slib::string& text);

[[noreturn]] void ThrowInvalidHttpAnswer();
