#include "net/HttpResponse.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <chrono>
#include <cstdint>

using slib::string;

void ThrowInvalidHttpAnswer() {
    throw slib::exception(slib::Tr("Invalid http-server answer."));
}

namespace {

class Deadline {
public:
    explicit Deadline(int ms) : limited(ms > 0) {
        end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    bool Passed() const { return limited && std::chrono::steady_clock::now() > end; }

private:
    bool limited;
    std::chrono::steady_clock::time_point end;
};

} // namespace

HttpHeadResult ReadHttpHead(slib::CStream& stream, const HttpHeadLimits& limits, string& text) {
    Deadline deadline(limits.timeLimitMs);
    text = string();
    string line;
    for (;;) {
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
        if (c == '\n' && line.Length() > 0 && line.CStr()[line.Length() - 1] == '\r')
            line.SetLength(line.Length() - 1);
        if (line.IsEmpty())
            return HttpHeadComplete;
        if (text.Length() + line.Length() + 1 > limits.maxHeadLength)
            ThrowInvalidHttpAnswer();
        text.Append(line);
        text.Append('\n');
        line = string();
    }
}

bool ParseHttpStatusLine(const string& line, string& code, string& reason) {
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
    return code.Length() == 3 && code.CStr()[0] == '2';
}

bool ParseHttpLength(const string& text, int32_t& length) {
    string digits = text.Trim();
    int64_t value = 0;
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
