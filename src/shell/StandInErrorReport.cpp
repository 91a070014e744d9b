/*
 * Both calls only write to the log: a report request writes its text, marked when quiet, and a
 * button request writes its anchors and offsets, ignoring both window handles.
 */
#include "shell/StandInErrorReport.h"

#include "foundation/Log.h"

using slib::string;

void StandInErrorReport::SendReportNow(const string& text, bool quiet) {
    slib::Log(
        string::Format("[report] report requested : %s%s", text.CStr(), quiet ? " (quiet)" : ""));
}

void StandInErrorReport::StartButton(HWND, const string& anchors, int offsetX, int offsetY, HWND) {
    slib::Log(string::Format("[report] no error-report button yet (%s, %d, %d)", anchors.CStr(),
                             offsetX, offsetY));
}
