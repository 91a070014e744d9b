#include "ui/ProgressForm.h"

#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/PendingException.h"
#include "foundation/Registry.h"
#include "foundation/Translator.h"
#include "pack/ProcessPack.h"
#include "ui/Confirm.h"
#include "ui/ContentRevision.h"
#include "updater/BackgroundUpdater.h"
#include "updater/UpdaterProgress.h"
#include "updater/UpdaterSettings.h"

#include <windows.h>

#include <shellapi.h>

using slib::string;

namespace {

std::atomic<ProgressForm*> currentForm{nullptr};
// Every form gets a tray icon id of its own; the first is 1.
std::atomic<unsigned> trayIconCounter{0};

const int SmallIconId = 108;
const int BigIconId = 107;
const int BackgroundId = 1013;
// The part of the window that is always shown, whatever the background's pixels.
const int InnerLeft = 16;
const int InnerTop = 24;
const int InnerMargin = 16;
// Where the skin's content column (status line, bar and buttons) begins.
const int ContentColumnLeft = 248;

// Pictures of a button: normal, hover, pressed, disabled.
const int ClosePictures[4] = {1014, 1015, 1016, 1014};
const int UpdatePictures[4] = {1023, 1044, 1025, 1024};
const int CancelPictures[4] = {1035, 1045, 1037, 1036};
const int StartPictures[4] = {1026, 1046, 1028, 1027};
const int StartPicturesRussian[4] = {1041, 1048, 1043, 1042};
const int InstallPictures[4] = {1038, 1047, 1040, 1039};

const uint32_t TextColor = RGB(167, 209, 236);
// The shortest time between two progress messages, and the timer that shows what changed
// in between.
const uint32_t ThrottleMs = 40;
const UINT_PTR ProgressTimerId = 1;
// How long the updater's thread may take to end after its end message.
const uint32_t EndWaitMs = 10000;
const uint32_t ProgressTextColor = 0x404040;

// The maker's key, where installation records the home folder and the language.
string MakerValue(const char* name) {
    slib::RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, slib::kMakerSettingsKey))
        return string();
    return key.ReadString(name);
}

HICON LoadIconResource(int id, int side) {
    return static_cast<HICON>(
        LoadImageW(ToolkitInstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, side, side, 0));
}

void LoadPicture(BitmapSlot& slot, int id, int fallbackId, bool premultiply) {
    slot.Load(id, premultiply);
    if (!slot.IsSet() && fallbackId != id)
        slot.Load(fallbackId, premultiply);
}

} // namespace

ProgressForm* ProgressForm::Current() {
    return currentForm.load();
}

void ProgressForm::DisplaySink(const string& text, slib::CProgress* progress, int percent) {
    if (ProgressForm* form = currentForm.load())
        form->ShowProgress(text, progress, percent);
}

ProgressForm::ProgressForm(const UpdaterTarget& target)
    : WinForm(nullptr), target(target), tray(++trayIconCounter) {
    background.Load(BackgroundId, false);
    width = background.Width();
    height = background.Height();
    position = 1;
    currentForm = this;
    slib::SetProgressSink(DisplaySink);
    smallIcon.Reset(LoadIconResource(SmallIconId, 16));
    bigIcon.Reset(LoadIconResource(BigIconId, 32));
}

ProgressForm::~ProgressForm() {
    // The updater's thread is stopped before the display it reports to goes away.
    updater.reset();
    ProgressForm* self = this;
    if (currentForm.compare_exchange_strong(self, nullptr))
        slib::SetProgressSink(nullptr);
    tray.Remove();
}

void ProgressForm::CreateParams(WindowCreateParams& params) {
    WinForm::CreateParams(params);
    // No caption and no frame: the background's outline is the window. The minimise box and
    // the system menu draw nothing here; they let the task bar minimise the window to the
    // tray.
    params.style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU;
}

ImageButton* ProgressForm::AddButton(int left, int top, const int (&pictures)[4],
                                     bool premultiplied, void (ProgressForm::*action)()) {
    ImageButton* button = new ImageButton(this);
    graphicControls.Add(button);
    button->x = left;
    button->y = top;
    LoadPicture(button->normalPicture, pictures[0], pictures[0], premultiplied);
    LoadPicture(button->hoverPicture, pictures[1], pictures[0], premultiplied);
    LoadPicture(button->pressedPicture, pictures[2], pictures[0], premultiplied);
    LoadPicture(button->disabledPicture, pictures[3], pictures[0], premultiplied);
    button->alphaPictures = premultiplied;
    button->width = button->normalPicture.Width();
    button->height = button->normalPicture.Height();
    button->OnClick.Add(new slib::MemberDelegateVoid<ProgressForm>(this, action));
    return button;
}

Text* ProgressForm::AddFooterText(int left, int top, const string& caption) {
    Text* text = new Text(this);
    graphicControls.Add(text);
    text->x = left;
    text->y = top;
    text->transparent = true;
    text->font = CreateSkinFont(8, FontBold);
    text->textColor = TextColor;
    text->caption = caption;
    return text;
}

// Start-up opens the pack only once it knows the home folder: without a pack the installation
// is not complete as far as this run is concerned, and there is nothing to update or start.
bool ProgressForm::IsInstalled() const {
    if (UpdatedPack() == nullptr)
        return false;
    if (!slib::IsSwitchOn("useinstalldir"))
        return true;
    return !MakerValue("home_folder").IsEmpty();
}

CPackFile* ProgressForm::UpdatedPack() const {
    return target.pack != nullptr ? target.pack : ProcessPack();
}

void ProgressForm::CreateControls() {
    if (graphicControls.Count != 0)
        return;
    closeButton = AddButton(540, 0, ClosePictures, false, &ProgressForm::Close);
    versionText = AddFooterText(21, 320, string());
    SetVersion(versionTextValue);
    noticeText = AddFooterText(437, 320, slib::GetConfigString("general", "copyright", ""));

    statusPanel = new Panel(this);
    graphicControls.Add(statusPanel);
    statusPanel->x = 266;
    statusPanel->y = 184;
    statusPanel->width = 260;
    statusPanel->height = 22;
    statusPanel->textColor = TextColor;
    statusPanel->font = CreateSkinFont(10, FontBold);

    updateButton = AddButton(266, 242, UpdatePictures, true, &ProgressForm::Update);
    updateButton->visible = false;
    cancelButton = AddButton(266, 242, CancelPictures, true, &ProgressForm::Cancel);
    cancelButton->visible = false;
    const bool russian = string::StartsWith("ru", MakerValue("language"));
    startButton = AddButton(403, 242, russian ? StartPicturesRussian : StartPictures, true,
                            &ProgressForm::Start);
    installButton = AddButton(403, 242, InstallPictures, true, &ProgressForm::Install);
    const bool installed = IsInstalled();
    startButton->visible = installed;
    startButton->enabled = false;
    installButton->visible = !installed;

    progressLine = new ProgressLine(this);
    graphicControls.Add(progressLine);
    progressLine->x = 266;
    progressLine->y = 136;
    progressLine->back.Load(1029, false);
    progressLine->fill.Load(1030, false);
    progressLine->textColor = ProgressTextColor;

    if (!installed)
        return;
    if (slib::IsSwitchOn("skipupdate")) {
        startButton->enabled = true;
        return;
    }
    const string programPath =
        target.programPath.IsEmpty() ? slib::ExecutablePath() : target.programPath;
    updater.reset(new CBackgroundUpdater(hwnd, UpdatedPack(), programPath,
                                         ConfiguredEngineSettings(programPath)));
    updater->SetMode(CBackgroundUpdater::CheckOnly);
    updater->Start();
}

void ProgressForm::OnCreate() {
    progressWindow = hwnd;
    SetTimer(hwnd, ProgressTimerId, ThrottleMs, nullptr);
    WinForm::OnCreate();
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.Get()));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.Get()));
    tray.SetWindow(hwnd);
    tray.SetCallbackMessage(TrayCallbackMessage);
    tray.SetIcon(smallIcon.Get());
    if (background.IsSet()) {
        slib::ScopedRegion region = RegionFromBitmap(background.Get());
        slib::ScopedRegion inner(CreateRectRgn(InnerLeft, InnerTop,
                                               background.Width() - InnerMargin,
                                               background.Height() - InnerMargin));
        CombineRgn(region.Get(), region.Get(), inner.Get(), RGN_OR);
        // The system owns the region once it is set.
        if (SetWindowRgn(hwnd, region.Get(), TRUE))
            region.Release();
    }
    modalResult = 0;
}

void ProgressForm::OnDestroy() {
    KillTimer(hwnd, ProgressTimerId);
    progressWindow = nullptr;
    tray.Remove();
    WinForm::OnDestroy();
}

intptr_t ProgressForm::WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case ProgressChangedMessage:
        OnProgressChanged();
        return 0;
    case UpdaterFinishedMessage:
        OnUpdateEnded();
        return 0;
    case TrayCallbackMessage:
        OnTrayNotify(wParam, lParam);
        return 0;
    case WM_TIMER:
        if (wParam == ProgressTimerId)
            OnProgressTimer();
        return 0;
    case WM_ERASEBKGND:
        // Every paint covers the whole window from the off-screen picture.
        return 1;
    case WM_MOUSELEAVE:
        trackingLeave = false;
        OnMouseMove(-1, -1, 0);
        return 0;
    default:
        return WinForm::WndProc(message, wParam, lParam);
    }
}

// ---- painting ----

// The part of the window a control draws on; controls without a size of their own (texts)
// may draw anywhere.
RECT ProgressForm::DrawnArea(const GrapthicControl* control) const {
    int w = control->width;
    int h = control->height;
    if (control == progressLine) {
        w = progressLine->back.Width();
        h = progressLine->back.Height();
    }
    if (w <= 0 || h <= 0)
        return RECT{0, 0, background.Width(), background.Height()};
    return RECT{control->x, control->y, control->x + w, control->y + h};
}

// Only the part that needs it is drawn: a progress change repaints the status line and the
// bar, not the whole skin.
void ProgressForm::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    ApplyPendingProgress();
    const RECT area = paint.rcPaint;
    const int areaWidth = area.right - area.left;
    const int areaHeight = area.bottom - area.top;
    slib::ScopedMemoryDC memory(CreateCompatibleDC(dc));
    slib::ScopedBitmap picture(areaWidth > 0 && areaHeight > 0
                                   ? CreateCompatibleBitmap(dc, areaWidth, areaHeight)
                                   : nullptr);
    if (memory && picture) {
        slib::ScopedSelectObject selected(memory.Get(), picture.Get());
        SetViewportOrgEx(memory.Get(), -area.left, -area.top, nullptr);
        if (background.IsSet()) {
            slib::ScopedMemoryDC source(CreateCompatibleDC(dc));
            slib::ScopedSelectObject back(source.Get(), background.Get());
            BitBlt(memory.Get(), area.left, area.top, areaWidth, areaHeight, source.Get(),
                   area.left, area.top, SRCCOPY);
        }
        for (int i = 0; i < graphicControls.Count; ++i) {
            GrapthicControl* control = graphicControls.Get(i);
            RECT drawn = DrawnArea(control);
            RECT common;
            if (control->visible && IntersectRect(&common, &drawn, &area))
                control->Paint(memory.Get());
        }
        BitBlt(dc, area.left, area.top, areaWidth, areaHeight, memory.Get(), area.left, area.top,
               SRCCOPY);
    }
    EndPaint(hwnd, &paint);
}

void ProgressForm::RepaintControl(const GrapthicControl* control) {
    if (hwnd == nullptr)
        return;
    const RECT area = DrawnArea(control);
    InvalidateRect(hwnd, &area, FALSE);
}

// The status line is centred on its panel and may be wider than it: the whole content
// column at its height is redrawn, and the bar.
void ProgressForm::RepaintProgress() {
    if (hwnd == nullptr || statusPanel == nullptr || progressLine == nullptr)
        return;
    const RECT status = {ContentColumnLeft, statusPanel->y, background.Width() - InnerMargin,
                         statusPanel->y + statusPanel->height};
    const RECT bar = DrawnArea(progressLine);
    InvalidateRect(hwnd, &status, FALSE);
    InvalidateRect(hwnd, &bar, FALSE);
}

void ProgressForm::Invalidate() {
    Repaint();
}

void ProgressForm::Repaint() {
    if (hwnd != nullptr)
        InvalidateRect(hwnd, nullptr, FALSE);
}

// ---- progress from the updating thread ----

// Runs on the updating thread: only hands the new state over and asks the window to show
// it. One request is enough however many changes arrive before the window takes them, and
// requests come at most every ThrottleMs (the window's timer shows what came in between):
// every message costs the downloading thread a trip through the system, and a window
// repainted at 25 frames a second looks no different from one repainted for every block.
void ProgressForm::ShowProgress(const string& text, slib::CProgress* progress, int percent) {
    string status = text;
    if (percent > 0) {
        if (CUpdaterProgress* updating = dynamic_cast<CUpdaterProgress*>(progress))
            status = StatusWithTransfer(text, FiguresFromStats(updating->stats));
    }
    slib::ScopedLock hold(paintLock);
    if (!text.Equals(lastLoggedText)) {
        lastLoggedText = text;
        slib::Log("[update window] " + text);
    }
    pendingStatus = status;
    pendingPercent = percent;
    if (progressPending)
        return;
    const uint64_t now = GetTickCount64();
    if (now - lastPostMs < ThrottleMs) {
        progressDeferred = true;
        return;
    }
    HWND window = progressWindow.load();
    if (window != nullptr && PostMessageW(window, ProgressChangedMessage, 0, 0)) {
        progressPending = true;
        lastPostMs = now;
    }
}

void ProgressForm::OnProgressTimer() {
    {
        slib::ScopedLock hold(paintLock);
        if (!progressDeferred)
            return;
    }
    OnProgressChanged();
}

void ProgressForm::ApplyPendingProgress() {
    slib::ScopedLock hold(paintLock);
    progressPending = false;
    progressDeferred = false;
    if (statusPanel != nullptr)
        statusPanel->caption = pendingStatus;
    if (progressLine != nullptr)
        progressLine->position = pendingPercent;
}

void ProgressForm::OnProgressChanged() {
    ApplyPendingProgress();
    if (statusPanel != nullptr)
        tray.SetTip(statusPanel->caption);
    RepaintProgress();
}

void ProgressForm::SetStatus(const string& text) {
    {
        slib::ScopedLock hold(paintLock);
        pendingStatus = text;
    }
    ApplyPendingProgress();
}

const string& ProgressForm::StatusText() const {
    static const string none;
    return statusPanel != nullptr ? statusPanel->caption : none;
}

// ---- the updater's end ----

bool ProgressForm::UpdateButtonsInUse() const {
    return updateButton->visible || cancelButton->visible;
}

void ProgressForm::ShowResultBalloon(const string& text) {
    tray.ShowBalloon(text, slib::GetConfigString("general", "caption", ""), TrayIcon::InfoIcon);
}

string ProgressForm::ReadRevision() const {
    return ContentRevisionText(UpdatedPack());
}

void ProgressForm::OnUpdateEnded() {
    if (!updater)
        return;
    // The thread has posted this as its last act. Waiting without dispatching keeps a quit
    // request that is already queued (a cancelled login) for the modal loop.
    if (!updater->WaitFor(EndWaitMs))
        updater->WaitPumping();
    // A stopped run has not finished its work, whatever the engine found so far: it must not
    // be reported as a successful update.
    const bool stopped = updater->ExitCode() == CBackgroundUpdater::Stopped;
    if (stopped || updater->HasWork()) {
        slib::Log(stopped ? "[update window] update stopped"
                          : "[update window] update ended with work left");
        const bool failed = !updater->ErrorText().IsEmpty();
        if (failed) {
            const string error = slib::Tr("An error occurred during updates.");
            SetStatus(error);
            ShowResultBalloon(error);
        }
        {
            slib::ScopedLock hold(paintLock);
            pendingPercent = 0;
        }
        ApplyPendingProgress();
        if (UpdateButtonsInUse()) {
            updateButton->visible = true;
            cancelButton->visible = false;
        }
        if (updateButton->visible) {
            startButton->enabled = true;
            updateButton->enabled = true;
        } else if (!failed) {
            if (stopped)
                PostQuitMessage(0);
            else
                Update();
        }
    } else {
        slib::Log("[update window] update complete");
        ShowResultBalloon(slib::Tr("Update was successful!"));
        SetVersion(ReadRevision());
        if (UpdateButtonsInUse()) {
            updateButton->visible = true;
            cancelButton->visible = false;
        }
        startButton->enabled = true;
        updateButton->enabled = false;
    }
    Repaint();
}

// ---- buttons ----

void ProgressForm::Close() {
    if (hwnd != nullptr)
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

void ProgressForm::Start() {
    modalResult = 1;
}

void ProgressForm::Update() {
    if (updater) {
        updater->SetMode(CBackgroundUpdater::UpdateOnly);
        updater->Start();
    }
    startButton->enabled = false;
    if (UpdateButtonsInUse()) {
        cancelButton->visible = true;
        updateButton->visible = false;
    }
    Repaint();
}

void ProgressForm::Cancel() {
    cancelButton->enabled = false;
    Repaint();
    if (updater && updater->IsRunning()) {
        updater->Terminate();
        updater->WaitPumping();
    }
    cancelButton->enabled = true;
    if (UpdateButtonsInUse()) {
        cancelButton->visible = false;
        updateButton->visible = true;
    }
    startButton->enabled = true;
    Repaint();
}

void ProgressForm::Install() {
    if (onInstall)
        onInstall();
    else
        slib::Log("[update window] no installation available");
}

void ProgressForm::SetVersion(const string& revision) {
    versionTextValue = revision;
    if (versionText == nullptr)
        return;
    versionText->caption = revision.IsEmpty() ? string() : slib::Tr("Version") + " " + revision;
    Repaint();
}

// ---- closing ----

bool ProgressForm::CanClose() {
    return Confirm(slib::Tr("Do you really want to close this application?"), hwnd);
}

void ProgressForm::OnClose() {
    if (updater) {
        updater->Terminate();
        updater->WaitPumping();
    }
    modalResult = 2;
}

// ---- the tray ----

void ProgressForm::OnSize() {
    if (showCommand == SW_SHOWMINIMIZED) {
        tray.Add();
        ShowWindow(hwnd, SW_HIDE);
    } else {
        tray.Remove();
    }
}

void ProgressForm::OnTrayNotify(uintptr_t id, intptr_t event) {
    if (id != tray.Id())
        return;
    if (event == WM_LBUTTONDOWN || event == NIN_BALLOONUSERCLICK) {
        ShowWindow(hwnd, SW_SHOW);
        ShowWindow(hwnd, SW_RESTORE);
    }
}

// ---- the mouse ----

GrapthicControl* ProgressForm::HitTest(int px, int py) const {
    for (int i = 0; i < graphicControls.Count; ++i) {
        GrapthicControl* control = graphicControls.Get(i);
        if (control->visible && control->Contains(px, py))
            return control;
    }
    return nullptr;
}

void ProgressForm::OnMouseDown(int px, int py, unsigned keys) {
    GrapthicControl* hit = HitTest(px, py);
    if (hit == nullptr) {
        // The window has no caption: any free spot of it moves it.
        ReleaseCapture();
        SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return;
    }
    if (ImageButton* button = dynamic_cast<ImageButton*>(hit)) {
        const int state = button->enabled ? ImageButton::Pressed : ImageButton::Normal;
        if (state != button->state) {
            button->state = state;
            RepaintControl(button);
        }
    }
}

void ProgressForm::OnMouseUp(int px, int py, unsigned keys) {
    ImageButton* button = dynamic_cast<ImageButton*>(HitTest(px, py));
    if (button == nullptr)
        return;
    if (button->state == ImageButton::Pressed && button->enabled)
        button->OnClick.Fire();
    const int state = button->enabled ? ImageButton::Hover : ImageButton::Normal;
    if (state != button->state) {
        button->state = state;
        RepaintControl(button);
    }
}

void ProgressForm::OnMouseMove(int px, int py, unsigned keys) {
    if (px >= 0)
        TrackLeave();
    GrapthicControl* hit = HitTest(px, py);
    if (hit == lastHit)
        return;
    ImageButton* left = dynamic_cast<ImageButton*>(lastHit);
    if (left != nullptr && left->state != ImageButton::Normal) {
        left->state = ImageButton::Normal;
        RepaintControl(left);
    }
    ImageButton* entered = dynamic_cast<ImageButton*>(hit);
    if (entered != nullptr && entered->state == ImageButton::Normal) {
        entered->state = entered->enabled ? ImageButton::Hover : ImageButton::Normal;
        RepaintControl(entered);
    }
    lastHit = hit;
}

// Asks for a message when the mouse leaves the window, so a button under it goes back to
// normal even when the mouse leaves through it.
void ProgressForm::TrackLeave() {
    if (trackingLeave || hwnd == nullptr)
        return;
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
    trackingLeave = TrackMouseEvent(&track) != FALSE;
}

// ---- the modal loop ----

int ProgressForm::ShowModal() {
    modalResult = 0;
    if (hwnd == nullptr)
        Create();
    ShowWindow(hwnd, showCommand);
    UpdateWindow(hwnd);
    try {
        MSG message;
        for (;;) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                Destroy();
                return 2;
            }
            if (hwnd == nullptr || !IsDialogMessageW(hwnd, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            slib::RethrowPendingException();
            if (modalResult != 0 || hwnd == nullptr) {
                Destroy();
                return modalResult != 0 ? modalResult : 2;
            }
        }
    } catch (...) {
        Destroy();
        throw;
    }
}
