#pragma once

#include "foundation/Event.h"
#include "report/DialogPlacement.h"
#include "streams/StreamObserver.h"
#include "ui/Window.h"

#include <atomic>
#include <mutex>

class Button;
class Edit;
class ProgressBar;

// The error-report button over the movie: a small top-most tool window that is one button,
// "Error inform", until a click expands it into a panel with a text field, a screenshot button
// and "Send report". It reports nothing itself: it fires its events, and while a screenshot is
// uploaded it watches the upload's stream to move its progress bar. It belongs to the thread
// that created its window; only PostPlace and PostTopmost may be called from other threads.
class ErrorReportDialog2 : public WinForm, public slib::IStreamObserver {
public:
    enum State { Collapsed = 0, Expanded = 1 };

    ErrorReportDialog2();
    ~ErrorReportDialog2() override;

    static const char kClassName[];

    slib::string ClassName() override { return kClassName; }
    void CreateParams(WindowCreateParams& params) override;
    void CreateControls() override;
    void OnCreate() override;
    void OnDestroy() override;
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    // The description the user typed.
    slib::string Text();
    void SetState(int value);
    int CurrentState() const { return state; }
    void SetTopmost(bool value);
    // Takes its place against `area` (the followed window's rectangle).
    void Place(const DialogArea& area);

    // From any thread: the dialog takes its place against `area`, or changes whether it is
    // top-most, on its own thread. Before its window exists the place is kept for Create.
    void PostPlace(const DialogArea& area);
    void PostTopmost(bool value);

    // Upload progress of the screenshot's stream.
    void Attach(slib::CStream* stream) override;
    void OnTransfer(slib::CStream* stream, int32_t count) override;
    void Detach(slib::CStream* stream) override;

    DialogBounds collapsedBounds;
    DialogBounds expandedBounds;
    // Edges of the followed window the dialog keeps its distance to (AnchorEdge bits).
    int anchors = 6;
    int anchorX = -140;
    int anchorY = 4;

    slib::Event OnExpand;
    slib::Event OnScreenshot;
    slib::Event OnSend;
    slib::Event OnCollapse;

private:
    void MainButtonClick();
    void CancelButtonClick();
    void ScreenshotButtonClick();
    void ClearButtonClick();
    void MoveTo(const DialogBounds& bounds);
    void DispatchPending();

    int state = Collapsed;
    bool topmost = true;
    Button* mainButton = nullptr;
    Button* cancelButton = nullptr;
    Button* screenshotButton = nullptr;
    Button* clearButton = nullptr;
    Edit* textEdit = nullptr;
    ProgressBar* progressBar = nullptr;
    int32_t progressStart = 0;
    double progressScale = 0;

    // The window other threads post to, while it exists.
    std::atomic<HWND> postTarget{nullptr};
    std::mutex placeLock;
    bool placePending = false;
    DialogArea pendingArea;
};
