#include "report/ErrorReport.h"

#include "foundation/Config.h"
#include "foundation/Delegate.h"
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"
#include "foundation/WideText.h"
#include "report/ErrorReportDialog2.h"
#include "report/ReportDelivery.h"
#include "report/Screenshot.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"
#include "ui/Anchors.h"
#include "ui/Graphics.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <windows.h>

#include <shlobj.h>

using slib::string;

namespace {

// ---- Snapshots ----

// One picture asked of the main thread. It is shared by the waiting thread and the delegate
// posted to the main thread, so that a waiter that has given up leaves nothing dangling: the
// delegate then deletes the picture it got.
struct SnapshotRequest {
    HWND source = nullptr;
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    HBITMAP picture = nullptr;
};

HBITMAP AskWindowForPicture(HWND source) {
    HBITMAP picture = nullptr;
    if (SendMessageW(source, kSnapshotMessage, 0, reinterpret_cast<LPARAM>(&picture)) == 0 &&
        picture != nullptr) {
        DeleteObject(picture);
        return nullptr;
    }
    return picture;
}

class SnapshotDelegate : public slib::IDelegateVoid {
public:
    explicit SnapshotDelegate(std::shared_ptr<SnapshotRequest> request) : request(request) {}

    bool Equals(const slib::IDelegateVoid*) const override { return false; }

    void Invoke() override {
        HBITMAP picture = AskWindowForPicture(request->source);
        std::lock_guard<std::mutex> scope(request->lock);
        if (request->abandoned) {
            if (picture != nullptr)
                DeleteObject(picture);
            return;
        }
        request->picture = picture;
        request->done = true;
        request->answered.notify_all();
    }

private:
    std::shared_ptr<SnapshotRequest> request;
};

// ---- Report folders and messages ----

const char kMessageCaption[] = "Launcher";

string DocumentsFolder() {
    char path[MAX_PATH] = {0};
    if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return string();
    return string(path);
}

string TemporaryFolder() {
    char path[MAX_PATH + 1] = {0};
    const DWORD length = GetTempPathA(sizeof(path), path);
    if (length == 0 || length > MAX_PATH)
        return string();
    return string(path);
}

// Where a report file may go: the current folder first, as users know it from the message;
// an installed program's folder is often not writable, so the user's documents and then the
// temporary folder follow.
slib::StringList ReportFolders() {
    slib::StringList folders;
    folders.Add(string());
    const string documents = DocumentsFolder();
    if (!documents.IsEmpty())
        folders.Add(documents);
    const string temporary = TemporaryFolder();
    if (!temporary.IsEmpty())
        folders.Add(temporary);
    return folders;
}

// One report at a time in the whole process: reports come from the dialog's thread, the
// gateway sessions' threads and the main thread.
std::mutex& ReportLock() {
    static std::mutex lock;
    return lock;
}

// A string with a buffer of its own, so that threads never share one (the count of a shared
// buffer is not atomic).
string OwnCopy(const string& text) {
    return string(text.CStr());
}

} // namespace

HBITMAP SnapshotOfWindow(HWND source, uint32_t waitMs) {
    if (source == nullptr || !IsWindow(source))
        return nullptr;
    if (GetWindowThreadProcessId(source, nullptr) == GetCurrentThreadId())
        return AskWindowForPicture(source);
    std::shared_ptr<SnapshotRequest> request = std::make_shared<SnapshotRequest>();
    request->source = source;
    slib::PostToMainThread(new SnapshotDelegate(request));
    std::unique_lock<std::mutex> scope(request->lock);
    if (!request->answered.wait_for(scope, std::chrono::milliseconds(waitMs),
                                    [&] { return request->done; })) {
        request->abandoned = true;
        slib::Log("[report] no screenshot : the movie's window did not answer in time");
        return nullptr;
    }
    return request->picture;
}

HBITMAP SnapshotOfScreen() {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    slib::ScopedWindowDC screen(nullptr);
    if (screen.Get() == nullptr)
        return nullptr;
    slib::ScopedBitmap picture(CreateCompatibleBitmap(screen.Get(), width, height));
    slib::ScopedMemoryDC memory(CreateCompatibleDC(screen.Get()));
    if (!picture.IsValid() || !memory.IsValid())
        return nullptr;
    {
        slib::ScopedSelectObject selected(memory.Get(), picture.Get());
        if (!BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), 0, 0, SRCCOPY))
            return nullptr;
    }
    return picture.Release();
}

// ---- ErrorReport ----

ErrorReport::ErrorReport() : dialog(new ErrorReportDialog2), rateLimit(slib::DateTime::Now()) {
    RegisterToolkitClass(ErrorReportDialog2::kClassName);
    identity.projectId = slib::GetConfigInt("logger.cgi", "project_id", 0);
    identity.productId = slib::GetConfigInt("logger.cgi", "product_id", 0);
    typedef slib::MemberDelegateVoid<ErrorReport> Handler;
    dialog->OnExpand.Add(new Handler(this, &ErrorReport::OnDialogExpand));
    dialog->OnScreenshot.Add(new Handler(this, &ErrorReport::OnDialogScreenshot));
    dialog->OnSend.Add(new Handler(this, &ErrorReport::OnDialogSend));
    dialog->OnCollapse.Add(new Handler(this, &ErrorReport::OnDialogCollapse));
}

// The button's thread ends only once its dialog is collapsed: the user does not lose a
// report half typed. Meanwhile this thread takes the messages the dialog's thread sends it
// (focus changes), so that neither waits for the other.
ErrorReport::~ErrorReport() {
    try {
        if (IsRunning()) {
            Terminate();
            WaitForThreadEnd();
        }
    } catch (...) {
    }
    screenshot.Reset();
    dialog.reset();
    UnregisterToolkitClass(ErrorReportDialog2::kClassName);
}

void ErrorReport::WaitForThreadEnd() {
    HANDLE thread = static_cast<HANDLE>(handle);
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

int ErrorReport::Execute() {
    if (dialog->Handle() == nullptr)
        dialog->Create();
    HWND window = dialog->Handle();
    ShowWindow(window, dialog->showCommand);
    UpdateWindow(window);
    RunDialogLoop();
    SendMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

// A quit message ends the loop only while the dialog is collapsed; so does termination.
void ErrorReport::RunDialogLoop() {
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                if (dialog->CurrentState() == ErrorReportDialog2::Collapsed)
                    return;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            try {
                slib::RethrowPendingException();
            } catch (const slib::exception& error) {
                slib::Log("[report] " + error.Message());
            }
        }
        if (AbortRequested() && dialog->CurrentState() == ErrorReportDialog2::Collapsed)
            return;
        WaitMessage();
    }
}

void ErrorReport::Terminate() {
    slib::CThread::Terminate();
    if (IsRunning())
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
}

void ErrorReport::TakeScreenshot() {
    screenshot.Reset();
    screenshot.Reset(TakePicture());
}

// A source that has gone meanwhile (the movie closed for a game) leaves the screen, which
// shows what the user saw.
HBITMAP ErrorReport::TakePicture() const {
    HWND source = screenshotSource.load();
    return source != nullptr && IsWindow(source) ? SnapshotOfWindow(source) : SnapshotOfScreen();
}

void ErrorReport::ClearScreenshot() {
    screenshot.Reset();
}

void ErrorReport::SendReport(const string& text, bool quiet) {
    if (!TakeTurn(text, quiet))
        return;
    Deliver(text, quiet, screenshot.Get());
}

// The picture is this report's own: reports from several threads never share one.
void ErrorReport::SendReportNow(const string& text, bool quiet) {
    if (!TakeTurn(text, quiet))
        return;
    slib::ScopedBitmap picture(TakePicture());
    Deliver(text, quiet, picture.Get());
}

// The operator's log tells what was to be reported, also when the report is dropped.
bool ErrorReport::TakeTurn(const string& text, bool quiet) {
    slib::Log(
        string::Format("[report] report requested : %s%s", text.CStr(), quiet ? " (quiet)" : ""));
    if (rateLimit.TryTake(slib::DateTime::Now()))
        return true;
    slib::Log("[report] dropped : less than 5 seconds after the last report");
    return false;
}

void ErrorReport::Deliver(const string& text, bool quiet, HBITMAP picture) {
    // The dialog's window belongs to its thread: only that thread shows it progress or
    // messages.
    const bool onDialogThread = GetCurrentThreadId() == ThreadId();
    HWND owner = onDialogThread ? dialog->Handle() : nullptr;
    string message;
    UINT icon = MB_ICONERROR;
    {
        std::lock_guard<std::mutex> scope(ReportLock());
        try {
            slib::CMemoryStream log;
            slib::SaveMemoryLog(log);
            slib::CMemoryStream image;
            if (picture != nullptr)
                WriteBitmap(picture, image);
            ReportBody body;
            body.text = text;
            body.log = &log;
            body.screenshot = picture != nullptr ? &image : nullptr;
            // The dialog moves its bar only for uploads on its own thread, which it pumps.
            const ReportOutcome outcome = DeliverReport(
                slib::GetConfigString("logger.cgi", "url", ""), Identity(), slib::DateTime::Now(),
                body, ReportFolders(),
                owner != nullptr ? static_cast<slib::IStreamObserver*>(dialog.get()) : nullptr);
            message =
                ReportOutcomeMessage(outcome, slib::GetConfigString("logger.cgi", "email", ""));
            if (outcome.kind != ReportOutcome::Failed)
                icon = MB_ICONINFORMATION;
        } catch (const slib::exception& error) {
            message = string::Format(slib::Tr("Error : %s").CStr(), error.Message().CStr());
        } catch (...) {
            message = slib::Tr("Report generating failed.");
        }
        rateLimit.Restart(slib::DateTime::Now());
    }
    // Shown once the lock is free again: the user reading it holds up no other report.
    if (!quiet)
        slib::ShowMessageBox(owner, message, kMessageCaption, MB_OK | icon);
}

ReportIdentity ErrorReport::Identity() {
    std::lock_guard<std::mutex> scope(identityLock);
    ReportIdentity copy = identity;
    copy.terminalId = OwnCopy(identity.terminalId);
    return copy;
}

void ErrorReport::SetRevision(int32_t value) {
    std::lock_guard<std::mutex> scope(identityLock);
    identity.revision = value;
}

void ErrorReport::SetTerminalId(const string& value) {
    std::lock_guard<std::mutex> scope(identityLock);
    identity.terminalId = OwnCopy(value);
}

void ErrorReport::SetScreenshotSource(HWND movie) {
    screenshotSource = movie;
}

void ErrorReport::StartButton(HWND covered, const string& anchors, int offsetX, int offsetY,
                              HWND followed) {
    screenshotSource = covered;
    focusWindow = followed;
    followedWindow = followed;
    dialog->anchors = ParseAnchors(anchors);
    dialog->anchorX = offsetX;
    dialog->anchorY = offsetY;
    FollowedWindowMoved();
    Start();
}

bool ErrorReport::IsButtonRunning() const {
    return IsRunning();
}

uint32_t ErrorReport::ButtonThreadId() const {
    return IsRunning() ? ThreadId() : 0;
}

void ErrorReport::FollowedWindowMoved() {
    RECT rect = {};
    if (followedWindow == nullptr || !GetWindowRect(followedWindow, &rect))
        return;
    dialog->PostPlace(DialogArea{rect.left, rect.top, rect.right, rect.bottom});
}

void ErrorReport::SetButtonTopmost(bool topmost) {
    dialog->PostTopmost(topmost);
}

void ErrorReport::StopButton() {
    Terminate();
}

void ErrorReport::OnDialogExpand() {
    ClearScreenshot();
}

void ErrorReport::OnDialogScreenshot() {
    TakeScreenshot();
}

void ErrorReport::OnDialogSend() {
    SendReport(dialog->Text(), false);
}

void ErrorReport::OnDialogCollapse() {
    ClearScreenshot();
    const DWORD mainThread = slib::MainThread().ThreadId();
    AttachThreadInput(GetCurrentThreadId(), mainThread, TRUE);
    if (focusWindow != nullptr)
        SetFocus(focusWindow);
    HWND movie = screenshotSource.load();
    if (movie != nullptr && IsWindow(movie))
        SetFocus(movie);
    AttachThreadInput(GetCurrentThreadId(), mainThread, FALSE);
}
