#pragma once

#include "foundation/String.h"

class CPackFile;

// The installed content's revision as the pack's "version.ini" records it ("revision=..."),
// as text; empty without a pack, without the entry or without the line.
slib::string ContentRevisionText(CPackFile* pack);
