#pragma once

#include "foundation/String.h"

// The text of the configuration dump shown for "/config": where updates come from, the
// machine identifier and the movies to run.
slib::string BuildConfigDump(const slib::string& guid);
