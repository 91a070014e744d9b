#pragma once

#include "foundation/String.h"

#include <cstdint>

namespace slib {

// A point in time as the run time's millisecond clock gives it: seconds since 1970-01-01 UTC
// and milliseconds, with the time zone and daylight-saving state the clock reported.
struct DateTime {
    int32_t seconds = 0;
    uint16_t milliseconds = 0;
    int16_t zoneMinutes = 0;
    int16_t dstFlag = 0;

    DateTime() = default;
    DateTime(int32_t seconds, uint16_t milliseconds);

    static DateTime Now();

    string Format(const char* format = "") const;
};

} // namespace slib
