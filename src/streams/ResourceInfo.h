#pragma once

#include "foundation/StringList.h"

#include <cstdint>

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

} // namespace slib
