#pragma once

#include "foundation/String.h"

// The file-system calls of the pack that the shared path helpers do not offer.

// Whether the folder exists as a folder; the empty name is the current folder.
bool PackFolderExists(const slib::string& folder);

// Puts the complete new file in the place of the old one in one step; throws os_exception.
void ReplacePackFile(const slib::string& source, const slib::string& target);
