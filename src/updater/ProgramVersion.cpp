/*
 * Reads, compares and prints four-number program versions, and reads the running program's own
 * version from the marker text built into the executable.
 */
#include "updater/ProgramVersion.h"

#include <cstring>

#ifndef LAUNCHER_PROGRAM_VERSION
#define LAUNCHER_PROGRAM_VERSION "1.0.0.0"
#endif

using slib::string;

namespace {

const char kVersionMarker[] = "LauncherProgramVersion=" LAUNCHER_PROGRAM_VERSION;
// Nine digits at most keep value below 10^9, so value * 10 + digit never overflows 32 bits.
const int MaxDigits = 9;

} // namespace

ProgramVersion ProgramVersion::Parse(const string& text) {
    ProgramVersion version;
    const string trimmed = text.Trim();
    const char* at = trimmed.CStr();
    // Example: "1.2" gives 1, 2, 0, 0, while "1.", "1..2", "1.2.3.4.5" and "1.2a" are invalid, the
    // last because a number must be followed by a dot or the end.
    for (int count = 0;;) {
        int digits = 0;
        uint32_t value = 0;
        for (; at[digits] >= '0' && at[digits] <= '9'; ++digits) {
            if (digits == MaxDigits)
                return ProgramVersion();
            value = value * 10 + static_cast<uint32_t>(at[digits] - '0');
        }
        if (digits == 0)
            return ProgramVersion();
        version.numbers[count++] = value;
        at += digits;
        if (*at == '\0')
            break;
        if (*at != '.' || count == 4)
            return ProgramVersion();
        ++at;
    }
    version.valid = true;
    return version;
}

bool ProgramVersion::IsNewerThan(const ProgramVersion& other) const {
    if (!valid || !other.valid)
        return false;
    // Compared number by number from the first: 1.10 is newer than 1.9, and an equal version is
    // not newer.
    for (int i = 0; i < 4; ++i) {
        if (numbers[i] != other.numbers[i])
            return numbers[i] > other.numbers[i];
    }
    return false;
}

string ProgramVersion::Text() const {
    if (!valid)
        return string("(unknown)");
    return string::Format("%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
}

ProgramVersion RunningProgramVersion() {
    const char* text = std::strchr(kVersionMarker, '=') + 1;
    return ProgramVersion::Parse(text);
}
