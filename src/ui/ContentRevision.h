#pragma once

#include "foundation/String.h"

class CPackFile;

// The revision of the installed content as its text: the value "revision" of the pack entry
// "version.ini"; empty when the entry or the value is missing.
slib::string ContentRevisionText(CPackFile& pack);
