/*
 * Parses an update server url with an optional "$(...)" placeholder into a printf format and steps
 * through a numbered family of hosts on failure. Plain urls share one process-wide retry toggle
 * instead.
 */
#include "updater/UpdaterUrl.h"

using slib::string;

namespace {

const int MaxPlaceholderDigits = 9;

// Flipped by every failure of a server without numbered hosts: one retry, then give up.
bool& PlainRetryToggle() {
    static bool toggle = false;
    return toggle;
}

// Turns the url into a printf format: "%" doubled, the placeholder replaced by "%0Nd".
string MakeFormat(const string& url, int start, int end, int digits) {
    string format;
    for (int i = 0; i < url.Length(); ++i) {
        if (i == start) {
            format += string::Format("%%0%dd", digits);
            // Jumping to the ')' drops the whole placeholder, and the loop's ++i moves past it.
            i = end;
            continue;
        }
        char c = url.CStr()[i];
        format.Append(c);
        if (c == '%')
            format.Append('%');
    }
    return format;
}

} // namespace

CUpdaterUrl::CUpdaterUrl(const string& text, uint32_t targetRevision)
    : url(text), targetRevision(targetRevision) {
    int start = text.Find("$(");
    if (start < 0)
        return;
    int end = text.Find(')', start + 2);
    if (end < 0)
        return;
    int digits = end - start - 2;
    // Widths outside 1 to 9 leave the url plain; nine nines is the widest number that fits an int.
    if (digits < 1 || digits > MaxPlaceholderDigits)
        return;
    templated = true;
    url = MakeFormat(text, start, end, digits);
    int last = 9;
    // lastNumber is all nines of the placeholder's width: 3 digits give 999.
    for (int i = 1; i < digits; ++i)
        last = last * 10 + 9;
    lastNumber = last;
}

string CUpdaterUrl::Url() const {
    if (!templated)
        return url;
    return string::Format(url.CStr(), currentNumber);
}

bool CUpdaterUrl::NextServer() {
    if (!templated) {
        bool& toggle = PlainRetryToggle();
        toggle = !toggle;
        return toggle;
    }
    if (currentNumber < lastNumber) {
        ++currentNumber;
        return true;
    }
    // Wrapping to the first host answers false, so the caller stops after one full round.
    currentNumber = firstNumber;
    return false;
}
