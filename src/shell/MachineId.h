#pragma once

#include "foundation/String.h"

// A stable identifier of this computer, given to the movie as "GUID"; empty when the
// system does not keep one.
slib::string ReadMachineId();
