#pragma once

#include "foundation/String.h"
#include "streams/Stream.h"

#include <cstdint>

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

[[noreturn]] void ThrowInvalidHttpAnswer();
