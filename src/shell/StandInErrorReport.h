#pragma once

#include "report/IErrorReport.h"

// Stands in for the error report until the program has one: a report request is only
// written to the log, so that the operator still sees what was to be reported, and there is
// no error-report button.
class StandInErrorReport : public IErrorReport {
public:
    void SendReportNow(const slib::string& text, bool quiet) override;
    void SetRevision(int32_t value) override { revision = value; }
    void SetTerminalId(const slib::string& value) override { terminalId = value; }
    void StartButton(HWND covered, const slib::string& anchors, int offsetX, int offsetY,
                     HWND followed) override;
    bool IsButtonRunning() const override { return false; }
    uint32_t ButtonThreadId() const override { return 0; }
    void FollowedWindowMoved() override {}
    void SetButtonTopmost(bool topmost) override {}
    void StopButton() override {}

    int32_t Revision() const { return revision; }
    const slib::string& TerminalId() const { return terminalId; }

private:
    int32_t revision = 0;
    slib::string terminalId;
};
