#pragma once

#include "foundation/String.h"

// Names from the update server decide where files are written. Each check refuses what
// Windows would resolve somewhere else than the plain reading of the name suggests.

// Whether a resource name stays inside the folder it is resolved against and names an
// ordinary file there: no drive, no leading separator, no empty, "." or ".." step, no
// character Windows does not allow in a name, no step ending in a dot or a space (Windows
// drops them, so "a.dll." is "a.dll"), and no device name such as CON, NUL or COM1 (with or
// without an extension), which would open the device instead of a file.
bool IsSafeResourceName(const slib::string& name);

// Whether the name is one safe step: a file name without any folder.
bool IsPlainFileName(const slib::string& name);
