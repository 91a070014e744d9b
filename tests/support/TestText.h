#pragma once

#include "foundation/String.h"
#include "foundation/StringList.h"

#include <string>
#include <vector>

namespace testing_support {

// The program's string as a standard one, for comparisons and failure messages.
inline std::string Text(const slib::string& text) {
    return std::string(text.CStr(), static_cast<size_t>(text.Length()));
}

// The items of a list, in order.
inline std::vector<std::string> Items(const slib::StringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count; ++i)
        items.push_back(Text(list.Get(i)));
    return items;
}

} // namespace testing_support
