#pragma once

#include "foundation/Log.h"

#include <string>

namespace testing_support {

// The program's memory log as it stands now.
inline std::string MemoryLogText() {
    const std::vector<char> text = slib::MemoryLogSnapshot();
    return std::string(text.begin(), text.end());
}

inline bool LogHas(const std::string& line) {
    return MemoryLogText().find(line) != std::string::npos;
}

// How often the text occurs in the memory log so far.
inline int CountInMemoryLog(const std::string& text) {
    const std::string log = MemoryLogText();
    int found = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++found;
    return found;
}

} // namespace testing_support
