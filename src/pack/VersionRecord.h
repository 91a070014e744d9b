#pragma once

#include "foundation/String.h"

class CPackFile;

// The pack entry that remembers where the content came from: "version.ini", name=value lines
// with "host" (the update server) and "revision" (a decimal number).
extern const char kVersionEntryName[];

// Empty host and revision 0 when the record is missing; revision 0 when it is not a number.
void GetVersion(CPackFile& pack, slib::string& host, int& revision);

// Rewrites the record, keeping its other lines, and saves the pack's table at once; writes
// nothing when both values are already stored.
void SetVersion(CPackFile& pack, const slib::string& host, int revision);
