/*
 * Builds and runs the error-report window, a button that expands into a report panel placed
 * against the followed window through PlaceDialog. Other threads only store a pending area, or
 * post messages through postTarget, which is set only between OnCreate and OnDestroy; the window's
 * thread applies them in WndProc. Clicks fire OnExpand, OnScreenshot, OnSend and OnCollapse.
 * During an upload, the stream-observer callbacks move the progress bar and handle pending
 * messages so that the window repaints.
 */
#include "report/ErrorReportDialog2.h"

#include "foundation/Delegate.h"
#include "foundation/Translator.h"
#include "ui/Controls.h"

#include <cmath>
#include <windows.h>

using slib::string;

namespace {

// The collapsed size fits the main button (134 x 24 at 1,1) with a one-pixel margin. The expanded
// size holds the button row and the 350 x 152 text field below it.
const int kCollapsedWidth = 136;
const int kCollapsedHeight = 26;
const int kExpandedWidth = 352;
const int kExpandedHeight = 180;

// Messages other threads post to the dialog's window.
const UINT kPlaceMessage = WM_APP + 1;
const UINT kTopmostMessage = WM_APP + 2;

// Pop-up, clipping siblings and children; a top-most tool window. WS_VISIBLE is left out of
// the creation: a pop-up created visible is activated and would take the keyboard from the
// movie, and the report thread shows it without activation right after.
const DWORD kDialogStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
const DWORD kDialogExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;

template <class T> T* Placed(T* control, int x, int y, int width, int height) {
    control->x = x;
    control->y = y;
    control->width = width;
    control->height = height;
    return control;
}

// Restores the cursor that was shown before, also when the action fails.
class CursorScope {
public:
    explicit CursorScope(LPCWSTR cursor) : previous(SetCursor(LoadCursorW(nullptr, cursor))) {}
    ~CursorScope() { SetCursor(previous); }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

private:
    HCURSOR previous;
};

} // namespace

const char ErrorReportDialog2::kClassName[] = "ErrorReportDialog2";

// SW_SHOWNOACTIVATE is what Execute passes to ShowWindow, so the dialog appears without taking the
// keyboard.
ErrorReportDialog2::ErrorReportDialog2() {
    collapsedBounds = DialogBounds{0, 0, kCollapsedWidth, kCollapsedHeight};
    expandedBounds = DialogBounds{0, 0, kExpandedWidth, kExpandedHeight};
    x = 0;
    width = kCollapsedWidth;
    height = kCollapsedHeight;
    showCommand = SW_SHOWNOACTIVATE;
}

ErrorReportDialog2::~ErrorReportDialog2() = default;

// A place posted before the window existed is applied here, under placeLock, so the window is
// created at the right spot. topmost is set to true to match WS_EX_TOPMOST.
void ErrorReportDialog2::CreateParams(WindowCreateParams& params) {
    {
        std::lock_guard<std::mutex> scope(placeLock);
        if (placePending) {
            placePending = false;
            Place(pendingArea);
        }
    }
    const DialogBounds& bounds = state == Expanded ? expandedBounds : collapsedBounds;
    params.style = kDialogStyle;
    params.exStyle = kDialogExStyle;
    params.x = bounds.x;
    params.y = bounds.y;
    params.width = bounds.width;
    params.height = bounds.height;
    topmost = true;
}

// All controls are made in both states. Except for the main button, each lies outside the
// collapsed size and shows only once the window grows.
void ErrorReportDialog2::CreateControls() {
    mainButton = AddControl(Placed(new Button(this), 1, 1, 134, 24));
    mainButton->text = slib::Tr(state == Expanded ? "Send report" : "Error inform");
    cancelButton = AddControl(Placed(new Button(this), 136, 1, 80, 24));
    cancelButton->text = slib::Tr("Cancel");
    clearButton = AddControl(Placed(new Button(this), kExpandedWidth - 121, 1, 60, 24));
    clearButton->text = slib::Tr("Clear");
    screenshotButton = AddControl(Placed(new Button(this), kExpandedWidth - 61, 1, 60, 24));
    screenshotButton->text = slib::Tr("Prn.Scr");
    textEdit = AddControl(Placed(new Edit(this), 1, 26, 350, 152));
    progressBar = AddControl(Placed(new ProgressBar(this), 1, 166, 350, 12));
    progressBar->visible = false;

    typedef slib::MemberDelegateVoid<ErrorReportDialog2> Handler;
    mainButton->OnClick.Add(new Handler(this, &ErrorReportDialog2::MainButtonClick));
    cancelButton->OnClick.Add(new Handler(this, &ErrorReportDialog2::CancelButtonClick));
    screenshotButton->OnClick.Add(new Handler(this, &ErrorReportDialog2::ScreenshotButtonClick));
    clearButton->OnClick.Add(new Handler(this, &ErrorReportDialog2::ClearButtonClick));
}

// A PostPlace that ran between CreateParams and this point found postTarget null and posted
// nothing, so its pending area is posted here.
void ErrorReportDialog2::OnCreate() {
    WinForm::OnCreate();
    postTarget.store(hwnd);
    // A place posted while the window was being made arrives now.
    std::lock_guard<std::mutex> scope(placeLock);
    if (placePending)
        PostMessageW(hwnd, kPlaceMessage, 0, 0);
}

// From here on, PostPlace and PostTopmost find null and post nothing to a window that is going
// away.
void ErrorReportDialog2::OnDestroy() {
    postTarget.store(nullptr);
    WinForm::OnDestroy();
}

intptr_t ErrorReportDialog2::WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    // Several PostPlace calls can leave several messages but only one pending area. The first
    // message applies the latest area, and the rest find placePending false.
    if (message == kPlaceMessage) {
        DialogArea area;
        {
            std::lock_guard<std::mutex> scope(placeLock);
            if (!placePending)
                return 0;
            placePending = false;
            area = pendingArea;
        }
        Place(area);
        return 0;
    }
    if (message == kTopmostMessage) {
        SetTopmost(wParam != 0);
        return 0;
    }
    return WinForm::WndProc(message, wParam, lParam);
}

string ErrorReportDialog2::Text() {
    return textEdit != nullptr ? textEdit->Value() : string();
}

// Expanding fires OnExpand before the window grows, and collapsing moves first and fires
// OnCollapse afterwards. The screenshot button is enabled again because ScreenshotButtonClick
// disables it. state changes last, so the handlers still see the old state.
void ErrorReportDialog2::SetState(int value) {
    if (value == state)
        return;
    if (value == Collapsed) {
        MoveTo(collapsedBounds);
        if (mainButton != nullptr)
            mainButton->SetText(slib::Tr("Error inform"));
        OnCollapse.Fire();
    } else {
        OnExpand.Fire();
        MoveTo(expandedBounds);
        if (mainButton != nullptr)
            mainButton->SetText(slib::Tr("Send report"));
        if (screenshotButton != nullptr && screenshotButton->Handle() != nullptr)
            EnableWindow(screenshotButton->Handle(), TRUE);
    }
    state = value;
}

// Without a window, only the flag changes, and CreateParams sets it to true again because the
// window is created top-most.
void ErrorReportDialog2::SetTopmost(bool value) {
    if (value == topmost)
        return;
    if (hwnd != nullptr)
        SetWindowPos(hwnd, value ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    topmost = value;
}

void ErrorReportDialog2::Place(const DialogArea& area) {
    const DialogPlacement placement = PlaceDialog(
        anchors, anchorX, anchorY, area, kCollapsedWidth, kCollapsedHeight, kExpandedWidth,
        kExpandedHeight, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    collapsedBounds = placement.collapsed;
    expandedBounds = placement.expanded;
    const DialogBounds& bounds = state == Expanded ? expandedBounds : collapsedBounds;
    x = bounds.x;
    y = bounds.y;
    width = bounds.width;
    height = bounds.height;
    if (hwnd != nullptr)
        SetWindowPos(hwnd, nullptr, x, y, width, height,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
}

// The area is stored under placeLock before the post, so the window's thread reads the newest one.
// Without a window, CreateParams or OnCreate picks it up.
void ErrorReportDialog2::PostPlace(const DialogArea& area) {
    {
        std::lock_guard<std::mutex> scope(placeLock);
        pendingArea = area;
        placePending = true;
    }
    HWND target = postTarget.load();
    if (target != nullptr)
        PostMessageW(target, kPlaceMessage, 0, 0);
}

// Unlike a place, a top-most change asked for before the window exists is not kept.
void ErrorReportDialog2::PostTopmost(bool value) {
    HWND target = postTarget.load();
    if (target != nullptr)
        PostMessageW(target, kTopmostMessage, value ? 1 : 0, 0);
}

void ErrorReportDialog2::MoveTo(const DialogBounds& bounds) {
    SetBounds(bounds.x, bounds.y, bounds.width, bounds.height);
}

// When collapsed, a click only expands the dialog. When expanded, the window is disabled under a
// wait cursor while OnSend runs, enabled again even if OnSend throws, and then collapsed; a throw
// skips the collapse.
void ErrorReportDialog2::MainButtonClick() {
    if (state == Collapsed) {
        SetState(Expanded);
        return;
    }
    {
        CursorScope wait(reinterpret_cast<LPCWSTR>(IDC_WAIT));
        EnableWindow(hwnd, FALSE);
        try {
            OnSend.Fire();
        } catch (...) {
            EnableWindow(hwnd, TRUE);
            throw;
        }
        EnableWindow(hwnd, TRUE);
    }
    SetState(Collapsed);
}

void ErrorReportDialog2::CancelButtonClick() {
    if (state == Expanded)
        SetState(Collapsed);
}

// The button stays disabled after a picture until the next expansion, so each expansion takes at
// most one screenshot.
void ErrorReportDialog2::ScreenshotButtonClick() {
    if (state != Expanded)
        return;
    CursorScope starting(reinterpret_cast<LPCWSTR>(IDC_APPSTARTING));
    OnScreenshot.Fire();
    EnableWindow(screenshotButton->Handle(), FALSE);
}

void ErrorReportDialog2::ClearButtonClick() {
    textEdit->SetValue(string());
}

// Progress counts from the position at attach. Example: size 5000 and position 1000 give a scale
// of 100/4000 = 0.025, so position 3000 shows 50. With nothing remaining, the scale is 0 and the
// bar stays at 0.
void ErrorReportDialog2::Attach(slib::CStream* stream) {
    progressStart = stream->position();
    const int32_t remaining = stream->size() - progressStart;
    progressScale = remaining > 0 ? 100.0 / remaining : 0;
    if (progressBar != nullptr && progressBar->Handle() != nullptr) {
        progressBar->SetPosition(0);
        ShowWindow(progressBar->Handle(), SW_SHOWNA);
    }
    slib::IStreamObserver::Attach(stream);
    DispatchPending();
}

void ErrorReportDialog2::OnTransfer(slib::CStream* stream, int32_t) {
    if (progressBar != nullptr)
        progressBar->SetPosition(
            static_cast<int>(std::floor(progressScale * (stream->position() - progressStart))));
    DispatchPending();
}

void ErrorReportDialog2::Detach(slib::CStream* stream) {
    slib::IStreamObserver::Detach(stream);
    if (progressBar != nullptr && progressBar->Handle() != nullptr)
        ShowWindow(progressBar->Handle(), SW_HIDE);
    DispatchPending();
}

// The upload runs on the dialog's own thread: its messages are handled between the blocks
// so that the window repaints. A quit message is left for the thread's loop.
void ErrorReportDialog2::DispatchPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Posting the quit message again leaves it for RunDialogLoop, which decides whether to
        // end; dropping it here would lose a termination request.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
