#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/PointerList.h"
#include "foundation/ScopedWin.h"
#include "foundation/String.h"
#include "streams/Progress.h"
#include "ui/GraphicControls.h"
#include "ui/TrayIcon.h"
#include "ui/Window.h"

#include <atomic>
#include <functional>
#include <memory>

class CBackgroundUpdater;
struct tagRECT;
typedef tagRECT RECT;
class CPackFile;
struct TransferStats;

// Messages to the update window: the status or the progress changed (posted by the display
// sink on the updater's thread), and the tray icon's callback. The updater's end message is
// UpdaterFinishedMessage (1026).
const unsigned ProgressChangedMessage = 1025;
const unsigned TrayCallbackMessage = 1028;

// What the window's updater works on: the pack and the program's own file. A null pack and an
// empty path mean the process's pack and the running executable.
struct UpdaterTarget {
    CPackFile* pack = nullptr;
    slib::string programPath;
};

// The download figures of a transfer in the units the status line shows (B, KB, MB, ...);
// inactive while nothing is being transferred.
slib::TransferFigures FiguresFromStats(const TransferStats& stats);

// The status line for a progress text: with a transfer under way, its figures follow the text
// after " - ".
slib::string StatusWithTransfer(const slib::string& text, const slib::TransferFigures& figures);

// The skinned start-up window: a borderless form shaped by its background picture that runs
// the background update, shows its status and progress, and offers Start (or Install when
// the program is not installed yet). Minimised it lives in the notification area and reports
// the update's result in a balloon. Everything on it is drawn by graphic controls onto one
// off-screen picture per paint.
class ProgressForm : public WinForm {
public:
    explicit ProgressForm(const UpdaterTarget& target = UpdaterTarget());
    ~ProgressForm() override;

    slib::string ClassName() override { return "ProgressForm"; }
    void CreateParams(WindowCreateParams& params) override;
    intptr_t WndProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    void OnCreate() override;
    void OnDestroy() override;
    void OnPaint() override;
    void OnMouseDown(int x, int y, unsigned keys) override;
    void OnMouseUp(int x, int y, unsigned keys) override;
    void OnMouseMove(int x, int y, unsigned keys) override;
    void CreateControls() override;
    void OnSize() override;
    bool CanClose() override;
    void OnClose() override;

    // Shows "Version" and the content revision in the footer; nothing for an empty text.
    void SetVersion(const slib::string& revision);
    // Runs the window until the user starts (1) or it is closed or asked to quit (2).
    int ShowModal();

    void Invalidate() override;

    // The buttons' actions.
    void Close();
    void Start();
    void Update();
    void Cancel();
    void Install();

    // What Install does; installation starts the installed copy and posts the quit message.
    std::function<void()> onInstall;

    int ModalResult() const { return modalResult; }
    const slib::string& StatusText() const;
    const TrayIcon& Tray() const { return tray; }
    CBackgroundUpdater* Updater() const { return updater.get(); }
    ImageButton* StartButton() const { return startButton; }
    ImageButton* InstallButton() const { return installButton; }
    ImageButton* CloseButton() const { return closeButton; }
    ImageButton* UpdateButton() const { return updateButton; }
    ImageButton* CancelButton() const { return cancelButton; }
    ProgressLine* Progress() const { return progressLine; }

    // The form being shown at start-up, or null.
    static ProgressForm* Current();
    // The display of progress while a form exists; called on the updating thread.
    static void DisplaySink(const slib::string& text, slib::CProgress* progress, int percent);

private:
    void ShowProgress(const slib::string& text, slib::CProgress* progress, int percent);
    void OnProgressChanged();
    void OnProgressTimer();
    void OnUpdateEnded();
    void OnTrayNotify(uintptr_t id, intptr_t event);
    void SetStatus(const slib::string& text);
    void ApplyPendingProgress();
    void ShowResultBalloon(const slib::string& text);
    GrapthicControl* HitTest(int px, int py) const;
    void Repaint();
    void RepaintProgress();
    void RepaintControl(const GrapthicControl* control);
    RECT DrawnArea(const GrapthicControl* control) const;
    void TrackLeave();
    ImageButton* AddButton(int left, int top, const int (&pictures)[4], bool premultiplied,
                           void (ProgressForm::*action)());
    Text* AddFooterText(int left, int top, const slib::string& caption);
    bool IsInstalled() const;
    CPackFile* UpdatedPack() const;
    bool UpdateButtonsInUse() const;
    slib::string ReadRevision() const;

    // Guards what the updating thread hands over to the window (the status and the
    // percentage); painting itself runs on the window's thread without it.
    slib::CriticalSection paintLock;
    std::unique_ptr<CBackgroundUpdater> updater;
    UpdaterTarget target;
    int modalResult = 0;
    BitmapSlot background;
    Panel* statusPanel = nullptr;
    ProgressLine* progressLine = nullptr;
    ImageButton* closeButton = nullptr;
    Text* versionText = nullptr;
    Text* noticeText = nullptr;
    ImageButton* updateButton = nullptr;
    ImageButton* cancelButton = nullptr;
    ImageButton* startButton = nullptr;
    ImageButton* installButton = nullptr;
    TrayIcon tray;
    slib::ScopedIcon smallIcon;
    slib::ScopedIcon bigIcon;
    slib::string versionTextValue;
    slib::CPointerList<GrapthicControl> graphicControls;
    GrapthicControl* lastHit = nullptr;
    bool trackingLeave = false;

    // Handed over under paintLock.
    slib::string pendingStatus;
    int pendingPercent = 0;
    bool progressPending = false;
    bool progressDeferred = false;
    uint64_t lastPostMs = 0;
    slib::string lastLoggedText;
    std::atomic<HWND> progressWindow{nullptr};
};
