#pragma once

#include "foundation/DateTime.h"
#include "foundation/String.h"

#include <cstdint>
#include <mutex>

// Who sends a report: the numbers the logging endpoint files it under.
struct ReportIdentity {
    int32_t projectId = 0;
    int32_t productId = 0;
    int32_t revision = 0;
    slib::string terminalId;
};

// The header every report starts with, one CR LF-ended line each: an empty line, date= and
// time= (local time), projectid=, productid=, revision=, terminal_guid=, then forcewrite=1 in
// the screenshot request only, and data=; the report's own bytes follow it.
slib::string BuildReportHeader(const ReportIdentity& identity, const slib::DateTime& time,
                               bool forceWrite);

// "err_" + the time as 17 digits (year to milliseconds) + ".dmp".
slib::string ReportFileName(const slib::DateTime& time);

// Reports closer together than five seconds are dropped. The check and the update of the time
// of the last report happen in one step, so that reports from several threads cannot both
// pass on the same stale time.
class ReportRateLimit {
public:
    explicit ReportRateLimit(const slib::DateTime& start) : last(start) {}
    ReportRateLimit(const ReportRateLimit&) = delete;
    ReportRateLimit& operator=(const ReportRateLimit&) = delete;

    // Whether a report may go now; when it may, now becomes the time of the last report.
    bool TryTake(const slib::DateTime& now);
    // A report has ended: the next one may go five seconds from now.
    void Restart(const slib::DateTime& now);

private:
    std::mutex lock;
    slib::DateTime last;
};
