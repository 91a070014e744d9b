#pragma once

#include "foundation/String.h"

// Refuses a name the table cannot hold as a live entry: empty, longer than PackMaxNameLength,
// or beginning with the free mark.
void CheckEntryName(const slib::string& name);

// Whether a relative name, put under a folder, could land outside it: a leading separator, a
// drive, or a parent step anywhere (".." and what the system reads the same way, such as "..."
// or ".. ").
bool LeavesFolder(const slib::string& name);
