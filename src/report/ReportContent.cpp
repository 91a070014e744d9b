/*
 * Builds the text header and the file name of a report from its identity and time, and spaces
 * reports apart by keeping, under a mutex, the time of the last one.
 */
#include "report/ReportContent.h"

using slib::string;

namespace {

// Whole seconds must have passed: 4 seconds and 999 milliseconds are still too soon.
const int32_t kSecondsBetweenReports = 4;

} // namespace

string BuildReportHeader(const ReportIdentity& identity, const slib::DateTime& time,
                         bool forceWrite) {
    string header = "\r\n";
    header += "date=" + time.Format("%Y-%m-%d") + "\r\n";
    header += "time=" + time.Format("t") + "\r\n";
    header += string::Format("projectid=%d\r\n", static_cast<int>(identity.projectId));
    header += string::Format("productid=%d\r\n", static_cast<int>(identity.productId));
    header += string::Format("revision=%d\r\n", static_cast<int>(identity.revision));
    header += "terminal_guid=" + identity.terminalId + "\r\n";
    if (forceWrite)
        header += "forcewrite=1\r\n";
    header += "data=\r\n";
    return header;
}

string ReportFileName(const slib::DateTime& time) {
    const string stamp = time.Format().Replace(".", "").Replace(":", "").Replace(" ", "");
    return "err_" + stamp + ".dmp";
}

bool ReportRateLimit::TryTake(const slib::DateTime& now) {
    std::lock_guard<std::mutex> scope(lock);
    // Only the whole-second fields are compared. With last at 10 s, now at 14 s gives 4 and the
    // report is dropped; 15 s gives 5 and it passes.
    if (now.seconds - last.seconds <= kSecondsBetweenReports)
        return false;
    last = now;
    return true;
}

void ReportRateLimit::Restart(const slib::DateTime& now) {
    std::lock_guard<std::mutex> scope(lock);
    // Unlike TryTake, this sets the time whatever has passed since the last report.
    last = now;
}
