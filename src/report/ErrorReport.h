#pragma once

#include "foundation/ScopedWin.h"
#include "foundation/Thread.h"
#include "report/IErrorReport.h"
#include "report/ReportContent.h"

#include <atomic>
#include <memory>
#include <mutex>

class ErrorReportDialog2;

// Builds error reports (header, text, the memory log, a screenshot) and sends them to the
// logging endpoint, or writes them to a report file when that fails. It is also the thread
// that runs the error-report button (its dialog), when the button is enabled; reports the
// program files on its own run on the thread that asks for them, one at a time.
class ErrorReport : public slib::CThread, public IErrorReport {
public:
    ErrorReport();
    ~ErrorReport() override;

    int Execute() override;
    void Terminate() override;

    // The dialog's screenshot: a picture of `screenshotSource` (the movie) or of the screen.
    void TakeScreenshot();
    void ClearScreenshot();
    bool HasScreenshot() const { return screenshot.IsValid(); }
    // Sends a report with the dialog's screenshot; `quiet` shows the user nothing.
    void SendReport(const slib::string& text, bool quiet);

    // IErrorReporter: a report with a picture taken now.
    void SendReportNow(const slib::string& text, bool quiet) override;

    void SetRevision(int32_t value) override;
    void SetTerminalId(const slib::string& value) override;
    void StartButton(HWND covered, const slib::string& anchors, int offsetX, int offsetY,
                     HWND followed) override;
    void SetScreenshotSource(HWND movie) override;
    bool IsButtonRunning() const override;
    uint32_t ButtonThreadId() const override;
    void FollowedWindowMoved() override;
    void SetButtonTopmost(bool topmost) override;
    void StopButton() override;

    ErrorReportDialog2& Dialog() { return *dialog; }

    // Window that gets the keyboard back when the dialog collapses.
    HWND focusWindow = nullptr;

private:
    void OnDialogExpand();
    void OnDialogScreenshot();
    void OnDialogSend();
    void OnDialogCollapse();

    // Whether a report may go now (five seconds after the last one).
    bool TakeTurn(const slib::string& text, bool quiet);
    // Builds the report under the report lock, sends or stores it, and tells the user unless
    // `quiet`.
    void Deliver(const slib::string& text, bool quiet, HBITMAP picture);
    ReportIdentity Identity();
    void RunDialogLoop();
    void WaitForThreadEnd();

    // A picture of the screenshot source, or of the screen when there is none.
    HBITMAP TakePicture() const;

    std::unique_ptr<ErrorReportDialog2> dialog;
    // Window asked for the screenshot (message 5124); null: the screen is copied. Set on the
    // main thread, read on the report's.
    std::atomic<HWND> screenshotSource{nullptr};
    ReportRateLimit rateLimit;
    slib::ScopedBitmap screenshot;
    // The window the dialog keeps its place against.
    HWND followedWindow = nullptr;

    std::mutex identityLock;
    ReportIdentity identity;
};
