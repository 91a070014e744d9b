#pragma once

#include "foundation/DateTime.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "report/ReportContent.h"

namespace slib {
class CMemoryStream;
class IStreamObserver;
} // namespace slib

// One report as it goes out: the user's (or the program's) text, the memory log and the
// screenshot as a BMP file image. Either stream may be null or empty.
struct ReportBody {
    slib::string text;
    slib::CMemoryStream* log = nullptr;
    slib::CMemoryStream* screenshot = nullptr;
};

// How often an upload is tried before the report goes to a file.
const int kReportUploadAttempts = 3;

// Posts the report to the logging endpoint at `url`: the text request (header, text, CR LF,
// log), then the screenshot request (header with forcewrite=1, BMP). A failed attempt is
// logged and repeated, without sending again a request that already went through. While the
// screenshot is sent, `progress` (may be null) watches its stream. False when `url` is empty
// or every attempt failed; a report with nothing in it sends nothing and succeeds.
bool UploadReport(const slib::string& url, const ReportIdentity& identity, const ReportBody& body,
                  slib::IStreamObserver* progress);

// Writes the report as a file in the pack format: header.txt (header and text), log.txt
// and screenshot.bmp when there is one. A file that cannot be written completely is removed
// again, and the failure raises its exception.
void WriteReportFile(const slib::string& path, const ReportIdentity& identity,
                     const slib::DateTime& time, const ReportBody& body);

// What became of a report.
struct ReportOutcome {
    enum Kind { Uploaded, FileWritten, Failed };
    Kind kind = Failed;
    slib::string filePath; // the report file, as named to the user
};

// Uploads the report, and when that fails, writes it to a file in the first folder of
// `folders` where that works ("" is the current folder).
ReportOutcome DeliverReport(const slib::string& url, const ReportIdentity& identity,
                            const slib::DateTime& time, const ReportBody& body,
                            const slib::StringList& folders, slib::IStreamObserver* progress);

// The text the user is shown for an outcome; `email` is where report files are to be sent.
slib::string ReportOutcomeMessage(const ReportOutcome& outcome, const slib::string& email);
