/*
 * Reads and interprets response heads. ReadHttpHead takes header lines off a stream within line,
 * size and time bounds, and uses HttpDeadline for the time bound. ParseHttpStatusLine,
 * IsHttpSuccess and ParseHttpLength interpret parts of the head. LoggedHttpResponseHead masks
 * secrets for the log using the rules of CHttpRequest. Malformed heads raise through
 * ThrowInvalidHttpAnswer.
 */
#include "net/HttpResponse.h"

#include "foundation/Exception.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"
#include "net/HttpRequest.h"

#include <chrono>
#include <cstdint>

using slib::string;

void ThrowInvalidHttpAnswer() {
    throw slib::exception(slib::Tr("Invalid http-server answer."));
}

// The end is computed even without a limit; the flag limited alone decides whether it counts.
HttpDeadline::HttpDeadline(int limitMs)
    : limited(limitMs > 0),
      end(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {}

bool HttpDeadline::Passed() const {
    return limited && std::chrono::steady_clock::now() > end;
}

int HttpDeadline::LeftMs(int cap) const {
    if (!limited)
        return cap;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    // Once the deadline has gone by, the result is still 1, never 0 or less; only Passed reports
    // the end. For example, with a cap of 5000 and 1200 ms left, the result is 1200.
    if (left < 1)
        return 1;
    return left < cap ? static_cast<int>(left) : cap;
}

HttpHeadResult ReadHttpHead(slib::CStream& stream, const HttpHeadLimits& limits, string& text) {
    HttpDeadline deadline(limits.timeLimitMs);
    text = string();
    string line;
    for (;;) {
        // The deadline is checked only between bytes, so a single read that blocks is not cut
        // short by this check.
        if (deadline.Passed())
            return HttpHeadTimedOut;
        char c = 0;
        if (stream.ReadBuffer(&c, 1) != 1)
            ThrowInvalidHttpAnswer();
        if (c != '\n' && c != '\0') {
            if (line.Length() >= limits.maxLineLength)
                ThrowInvalidHttpAnswer();
            line.Append(c);
            continue;
        }
        // Only a CR directly before the LF is dropped. A line that ends at NUL keeps any CR it
        // has.
        if (c == '\n' && line.Length() > 0 && line.CStr()[line.Length() - 1] == '\r')
            line.SetLength(line.Length() - 1);
        if (line.IsEmpty())
            return HttpHeadComplete;
        // The +1 counts the "\n" appended after each line.
        if (text.Length() + line.Length() + 1 > limits.maxHeadLength)
            ThrowInvalidHttpAnswer();
        text.Append(line);
        text.Append('\n');
        line = string();
    }
}

bool ParseHttpStatusLine(const string& line, string& code, string& reason) {
    // "HTTP/1.1 200 OK" gives code "200" and reason "OK". "HTTP/1.1 204" has no second space, so
    // it gives code "204" and an empty reason.
    if (!string::StartsWith("HTTP", line, true))
        return false;
    int first = line.Find(' ');
    if (first < 0)
        return false;
    int second = line.Find(' ', first + 1);
    if (second < 0) {
        code = line.Mid(first + 1);
        reason = string();
    } else {
        code = line.Mid(first + 1, second - first - 1);
        reason = line.Mid(second + 1);
    }
    return true;
}

bool IsHttpSuccess(const string& code) {
    // "200" and "204" succeed, while "20", "2000" and "302" do not.
    return code.Length() == 3 && code.CStr()[0] == '2';
}

bool ParseHttpLength(const string& text, int32_t& length) {
    string digits = text.Trim();
    int64_t value = 0;
    // Empty or all-space text skips the loop and yields 0. Checking against INT32_MAX after every
    // digit, in 64 bits, stops at the first digit that overflows, so "2147483648" is refused
    // rather than wrapped.
    for (int i = 0; i < digits.Length(); ++i) {
        char c = digits.CStr()[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            return false;
    }
    length = static_cast<int32_t>(value);
    return true;
}

namespace {

string LoggedHeaderLine(const string& line) {
    const int colon = line.Find(':');
    // A line with no colon, or one that starts with a colon, has no header name and is kept as it
    // is.
    if (colon <= 0)
        return line;
    const string name = line.Mid(0, colon);
    if (CHttpRequest::IsSecretHeader(name))
        return name + ": " + CHttpRequest::SecretMark;
    // The whole line goes through MaskSecretQuery, which works from the first '?' in the line.
    if (name.Trim().Equals("Location", true) || name.Trim().Equals("Content-Location", true))
        return MaskSecretQuery(line);
    return line;
}

} // namespace

// The status line comes first and never holds a colon-separated secret, so only the header
// lines after it are looked at.
string LoggedHttpResponseHead(const string& text) {
    string logged;
    int start = 0;
    bool statusLine = true;
    // A last line with no trailing "\n" is still handled, and no "\n" is added after it.
    while (start < text.Length()) {
        int end = text.Find('\n', start);
        if (end < 0)
            end = text.Length();
        const string line = text.Mid(start, end - start);
        logged.Append(statusLine ? line : LoggedHeaderLine(line));
        if (end < text.Length())
            logged.Append('\n');
        statusLine = false;
        start = end + 1;
    }
    return logged;
}
