#include "foundation/DateTime.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace slib {

namespace {

const int MaxFormattedLength = 100;

// The run time's thread-safe conversion has a different name and argument order per system.
std::tm ToLocalTime(int32_t seconds) {
    std::time_t time = seconds;
    std::tm local = {};
#ifdef _WIN32
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    return local;
}

// Minutes west of UTC outside daylight-saving time, as the run time's clock reports its zone:
// the UTC calendar time read back as standard local time lies that far after the moment.
int16_t StandardMinutesWestOfUtc(int32_t seconds) {
    std::time_t time = seconds;
    std::tm utc = {};
#ifdef _WIN32
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    utc.tm_isdst = 0;
    return static_cast<int16_t>(std::difftime(std::mktime(&utc), time) / 60);
}

// strftime gives 0 both for an empty result and for a buffer too small, so the buffer grows
// until the text fits or is clearly longer than anyone keeps.
string FormatTime(const char* format, const std::tm& local) {
    if (*format == 0)
        return string();
    for (size_t size = 128; size <= 4096; size *= 2) {
        std::vector<char> buffer(size);
        size_t length = std::strftime(buffer.data(), size, format, &local);
        if (length > 0)
            return string(buffer.data(), static_cast<int>(length));
    }
    return string();
}

} // namespace

DateTime::DateTime(int32_t seconds, uint16_t milliseconds)
    : seconds(seconds), milliseconds(milliseconds) {}

DateTime DateTime::Now() {
    using namespace std::chrono;
    int64_t total =
        duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count();
    DateTime now(static_cast<int32_t>(total / 1000), static_cast<uint16_t>(total % 1000));
    now.zoneMinutes = StandardMinutesWestOfUtc(now.seconds);
    now.dstFlag = static_cast<int16_t>(ToLocalTime(now.seconds).tm_isdst > 0 ? 1 : 0);
    return now;
}

// The short names stand for the formats the log and the reports use; any other text is a
// strftime format. The result is local time, cut at 100 bytes.
string DateTime::Format(const char* format) const {
    const char* used = format;
    bool withMilliseconds = false;
    if (*format == 0) {
        used = "%Y.%m.%d %H:%M:%S";
        withMilliseconds = true;
    } else if (std::strcmp(format, "d") == 0) {
        used = "%d.%m.%Y";
    } else if (std::strcmp(format, "t") == 0) {
        used = "%H:%M:%S";
    } else if (std::strcmp(format, "tm") == 0) {
        used = "%H:%M:%S";
        withMilliseconds = true;
    }
    string text = FormatTime(used, ToLocalTime(seconds));
    if (withMilliseconds)
        text += string::Format(".%03u", static_cast<unsigned>(milliseconds));
    if (text.Length() > MaxFormattedLength)
        text = text.Mid(0, MaxFormattedLength);
    return text;
}

} // namespace slib
