#pragma once

#include "foundation/String.h"

class CPackFile;

// The revision of the installed content as its text: the value "revision" of the pack entry
// "version.ini"; empty without a pack, without the entry or without the value.
slib::string ContentRevisionText(CPackFile* pack);
