#pragma once

#include "foundation/StringList.h"

#include <cstdint>
#include <cstring>

namespace slib {

// One resource as the update server describes it and as the resource manager names it:
// type 2 is a file on disk, anything else a pack entry.
struct st_resource_info {
    uint32_t type = 0;
    char name[250] = {};
    uint32_t revision = 0;
    uint32_t number = 0; // size in bytes
    // One lower-case hexadecimal MD5 digest per 1 MiB chunk, in chunk order.
    StringList parts;
};

// The resource's name. The name field is zero-filled, and a name that fills it has no
// terminator, so the text stops at the field's end.
inline string ResourceName(const st_resource_info& resource) {
    int length = 0;
    while (length < static_cast<int>(sizeof(resource.name)) && resource.name[length] != '\0')
        ++length;
    return string(resource.name, length);
}

// Stores the name in the zero-filled field; a name of the field's whole length fills it
// without a terminator, and a longer one is cut at the field's end.
inline void SetResourceName(st_resource_info& resource, const string& name) {
    const int field = static_cast<int>(sizeof(resource.name));
    const int length = name.Length() < field ? name.Length() : field;
    std::memset(resource.name, 0, sizeof(resource.name));
    if (length > 0)
        std::memcpy(resource.name, name.CStr(), length);
}

} // namespace slib
