#include "updater/ResourceNames.h"

#include <cstring>

using slib::string;

namespace {

const char* const DeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Control characters and the ones Windows reserves for its own syntax.
bool IsForbiddenCharacter(unsigned char c) {
    return c < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

// COM1 to COM9 and LPT1 to LPT9, and the forms with a superscript digit that Windows also
// reserves (in code page 1252: bytes B9, B2, B3).
bool IsNumberedPort(const string& stem) {
    if (stem.Length() != 4)
        return false;
    const string prefix = stem.Mid(0, 3);
    if (!prefix.Equals("COM", true) && !prefix.Equals("LPT", true))
        return false;
    const unsigned char last = static_cast<unsigned char>(stem.CStr()[3]);
    return (last >= '1' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
}

// Windows resolves a device name whatever extension follows it and ignores spaces before
// the extension: "nul.txt" and "COM1 .log" open devices.
bool IsDeviceName(const string& step) {
    int end = step.Find('.');
    if (end < 0)
        end = step.Length();
    while (end > 0 && step.CStr()[end - 1] == ' ')
        --end;
    const string stem = step.Mid(0, end);
    for (const char* device : DeviceNames) {
        if (stem.Equals(device, true))
            return true;
    }
    return IsNumberedPort(stem);
}

bool IsSafeStep(const string& step) {
    if (step.IsEmpty() || step == "." || step == "..")
        return false;
    const char last = step.CStr()[step.Length() - 1];
    if (last == '.' || last == ' ')
        return false;
    for (int i = 0; i < step.Length(); ++i) {
        if (IsForbiddenCharacter(static_cast<unsigned char>(step.CStr()[i])))
            return false;
    }
    return !IsDeviceName(step);
}

} // namespace

bool IsSafeResourceName(const string& name) {
    if (name.IsEmpty())
        return false;
    const char* text = name.CStr();
    int start = 0;
    for (int i = 0; i <= name.Length(); ++i) {
        if (i < name.Length() && !IsSeparator(text[i]))
            continue;
        if (!IsSafeStep(name.Mid(start, i - start)))
            return false;
        start = i + 1;
    }
    return true;
}

bool IsPlainFileName(const string& name) {
    return IsSafeResourceName(name) && name.Find('\\') < 0 && name.Find('/') < 0;
}
