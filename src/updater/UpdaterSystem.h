#pragma once

#include "foundation/String.h"

#include <cstdint>

// The few system services the updater needs beyond files and streams.

// The system's folder for temporary files, with its trailing separator; empty when the system
// has none.
slib::string TemporaryFolder();

// Renames `from` to `to` (replacing `to` when `replace` is set) and returns only once the
// change of the folder is on the disk, so that a power loss cannot undo it half-way. Raises
// os_exception.
void MoveFileDurably(const slib::string& from, const slib::string& to, bool replace);

// Deletes a file, retrying for up to `waitMs` while the system still holds it (a program that
// is ending keeps its executable open for a moment). Answers whether the file is gone.
bool RemoveFileWaiting(const slib::string& path, int waitMs);

// Distinguishes this process's scratch files from another copy's.
uint32_t CurrentProcessNumber();
