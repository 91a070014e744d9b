#pragma once

#include "foundation/String.h"

#include <cstdint>

// A program version of up to four dotted numbers ("1.2" is 1.2.0.0). A new program must carry
// a newer one than the running program before it may replace it: a program that was once
// signed stays signed, and installing an older one would bring its faults back.
class ProgramVersion {
public:
    ProgramVersion() = default;
    // An invalid version for text that is not one to four dotted numbers.
    static ProgramVersion Parse(const slib::string& text);

    bool IsValid() const { return valid; }
    // False whenever either version is invalid.
    bool IsNewerThan(const ProgramVersion& other) const;
    slib::string Text() const;

private:
    uint32_t numbers[4] = {};
    bool valid = false;
};

// The version this program was built as. The text "LauncherProgramVersion=" followed by it
// stays readable in the executable's bytes, where the publishing command finds it.
ProgramVersion RunningProgramVersion();
