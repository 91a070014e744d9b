/*
 * Implements the game table window. Proc keeps one GameWindow object per window and passes every
 * message to Handle. Handle offers each message to the GameLink first; when the link consumes one,
 * Refresh rewrites the texts of the owner-drawn labels and buttons. Layout places those controls
 * relative to the client size and rebuilds the TableScene that OnPaint and the owner-draw handlers
 * give to the painter. OnCreate has to finish before Refresh does anything, because Refresh
 * returns at once until OnCreate has created the link.
 */
#include "GameWindow_win.h"

#include "GameLink_win.h"
#include "Painter_win.h"
#include "PluginState_win.h"
#include "SamplePlugin.h"
#include "Texts.h"

#include <algorithm>
#include <memory>
#include <string>

namespace sample_games {

const char kGameWindowClassName[] = "SampleGamesTable";

namespace {

// Same class name as kGameWindowClassName, in the wide form that the W registration functions
// take.
const wchar_t kClassNameW[] = L"SampleGamesTable";
// Id of the timer that only a child table starts, to poll the parent's client size.
const UINT_PTR kFollowParentTimer = 2;
// Size given to a popup created without a size, shrunk to the work area when that is smaller.
const int kPopupWidth = 800;
const int kPopupHeight = 600;
// Texts from the host and the server are 8-bit in the casino's code page.
const UINT kTextCodePage = 1251;
// A parent on another thread that hangs must not freeze the table.
const UINT kParentReplyMs = 5000;

// Converts in two passes: the first MultiByteToWideChar call returns only the needed length, and
// the second fills a string of exactly that length. Empty input returns early, because a
// zero-length call would report failure.
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(kTextCodePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(kTextCodePage, 0, text.data(), size, &wide[0], length);
    return wide;
}

// The start of a long server answer is enough to show what it was.
std::wstring Shortened(const std::string& text) {
    // Texts longer than 300 bytes keep their first 300 bytes and get an ellipsis appended, so the
    // answer label never receives the whole server reply.
    const size_t kShown = 300;
    return text.size() <= kShown ? Widen(text) : Widen(text.substr(0, kShown)) + L"\u2026";
}

// Turns a null pointer from the launch parameters into an empty string instead of constructing a
// std::string from null.
std::string CopyText(const char* text) {
    return text ? std::string(text) : std::string();
}

// The buffer has one extra slot for the terminator that GetWindowTextW writes. The string is then
// cut to the count the call returns, so a text that shrank in between leaves no trailing nulls.
std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

// Keeps ASCII characters and writes '?' for every other character. Only the link's copy of the
// game name passes through here.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Builds a RECT from a position and a size. Layout thinks in sizes, while GDI and MoveWindow want
// edges.
RECT Box(int left, int top, int width, int height) {
    return RECT{left, top, left + width, top + height};
}

// One game table.
class GameWindow {
public:
    // Static window procedure registered for the class. It looks up the per-window object and
    // forwards to it.
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // Only Proc constructs a table, so every instance is bound to exactly one window handle.
    explicit GameWindow(HWND window) : window_(window) {}

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate(const CREATESTRUCTW& create);
    void GiveAPopupItsSize(const CREATESTRUCTW& create);
    void CreateControls();
    void Layout();
    void Refresh();
    void SetText(int id, const std::wstring& text);
    void OnPaint();
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    void OnCommand(int id, int code);
    void ToggleSound();
    void Leave();
    void FollowParentSize();
    RECT ControlRect(HWND control) const;
    LabelStyle StyleOf(int id) const;
    std::wstring StatusText() const;
    std::wstring RoundText() const;

    // The window this object belongs to. Proc deletes the object when that window receives
    // WM_NCDESTROY.
    HWND window_;
    // Window text captured at creation. It becomes the title, picks the game kind and is passed to
    // the link.
    std::wstring gameName_;
    GameKind kind_ = GameKind::Dice;
    // Null until OnCreate runs and again after WM_DESTROY. Refresh checks for null, and StyleOf
    // also handles a null link.
    std::unique_ptr<GameLink> link_;
    // Drives the activity lamp. It is set by the host's active/inactive messages, or by
    // WM_ACTIVATE when the table has no parent.
    bool hostActive_ = true;
    // Set once by Leave; after that OnCommand ignores every button.
    bool leaving_ = false;
    Fonts fonts_;
    // Rebuilt by each Layout; holds what PaintTable draws: client rect, scale, panels, emblem and
    // game kind.
    TableScene scene_;
};

LRESULT CALLBACK GameWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object is created at the first message that carries a window of this class, and stored
    // in GWLP_USERDATA so that later messages can find it.
    if (message == WM_NCCREATE) {
        auto* table = new GameWindow(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(table));
    }
    // Messages sent before WM_NCCREATE find no object and get default handling.
    auto* table = reinterpret_cast<GameWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!table)
        return DefWindowProcW(window, message, wParam, lParam);
    // The slot is cleared before the delete, so that any message arriving after this one sees no
    // object.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete table;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // WM_NCCREATE also reaches Handle. It falls through to DefWindowProcW, which sets the window
    // text that OnCreate reads later.
    return table->Handle(message, wParam, lParam);
}

LRESULT GameWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // The link sees every message before the switch. A message it reports as handled ends here
    // with a Refresh, so the window's own cases never see it.
    if (link_ && link_->OnMessage(message, wParam, lParam)) {
        Refresh();
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        OnCreate(*reinterpret_cast<const CREATESTRUCTW*>(lParam));
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT covers everything
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_DRAWITEM:
        OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kFollowParentTimer)
            FollowParentSize();
        return 0;
    case SAMPLE_GAME_HOST_ACTIVE:
    case SAMPLE_GAME_HOST_INACTIVE:
        // One case serves both host messages; the comparison decides which lamp state applies.
        hostActive_ = message == SAMPLE_GAME_HOST_ACTIVE;
        Refresh();
        return 0;
    case WM_ACTIVATE:
        // Without a host window around it, the table is the window that gets activated.
        if (!GetParent(window_)) {
            hostActive_ = LOWORD(wParam) != WA_INACTIVE;
            Refresh();
        }
        // Falls through to DefWindowProcW so the default activation handling, such as focus, still
        // takes place.
        break;
    case kAnnouncementsChanged:
        Refresh();
        return 0;
    // Tear-down runs while the window still exists: the timer is stopped, the window leaves the
    // shared list, and the link is destroyed before the handle becomes invalid.
    case WM_DESTROY:
        KillTimer(window_, kFollowParentTimer);
        RemoveGameWindow(window_);
        link_.reset();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void GameWindow::OnCreate(const CREATESTRUCTW& create) {
    // The launch parameters live only during creation: copy them now.
    std::string host;
    std::string session;
    int port = 0;
    // A host may pass no parameters at all. In that case host and session stay empty and port
    // stays 0.
    if (const auto* params = static_cast<const GameLaunchParams*>(create.lpCreateParams)) {
        host = CopyText(params->ip);
        session = CopyText(params->session);
        port = params->port;
    }
    // DefWindowProcW stored the creation name during WM_NCCREATE, so the window text already holds
    // the game name here.
    gameName_ = WindowText(window_);
    GiveAPopupItsSize(create);
    // Only the exact name "roulette" selects the wheel emblem; any other name shows dice.
    kind_ = gameName_ == L"roulette" ? GameKind::Roulette : GameKind::Dice;
    // With WS_CLIPCHILDREN, painting the felt in OnPaint does not overdraw the controls, which
    // paint their own part of the table.
    SetWindowLongPtrW(window_, GWL_STYLE, GetWindowLongPtrW(window_, GWL_STYLE) | WS_CLIPCHILDREN);
    CreateControls();
    AddGameWindow(window_);
    // Only a child table follows its parent's size, checked every 500 ms. A popup keeps whatever
    // size it has.
    if (GetWindowLongPtrW(window_, GWL_STYLE) & WS_CHILD)
        SetTimer(window_, kFollowParentTimer, 500, nullptr);
    // The link is created last among the setup steps, after the controls exist and the window is
    // listed, so its first messages can already be shown.
    link_.reset(new GameLink(window_, host, port, session, Narrow(gameName_)));
    link_->Start();
    // Layout and Refresh run once here so the first paint shows placed controls with their texts,
    // without waiting for a WM_SIZE.
    Layout();
    Refresh();
}

// A popup asked for at the default position gets no size at all (the default applies to
// overlapped windows only): such a table takes a usable size in the middle of the screen.
void GameWindow::GiveAPopupItsSize(const CREATESTRUCTW& create) {
    // Children, and windows given both a positive width and a positive height, keep their size. A
    // zero or negative size counts as not given.
    if ((create.style & WS_CHILD) || (create.cx > 0 && create.cy > 0))
        return;
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Example: a 1920x1040 work area gives 800x600 placed at (560, 220). A 700-wide work area
    // gives width 700 placed at its left edge.
    const int width = std::min(kPopupWidth, static_cast<int>(work.right - work.left));
    const int height = std::min(kPopupHeight, static_cast<int>(work.bottom - work.top));
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The control ids double as HMENU values, which is how GetDlgItem finds the controls and how
// WM_COMMAND and WM_DRAWITEM identify them. All controls start at zero size until Layout places
// them.
void GameWindow::CreateControls() {
    const int labels[] = {SAMPLE_GAME_TITLE,   SAMPLE_GAME_ACTIVITY, SAMPLE_GAME_SESSION,
                          SAMPLE_GAME_SERVER,  SAMPLE_GAME_STATUS,   SAMPLE_GAME_ROUND,
                          SAMPLE_GAME_ANSWER,  SAMPLE_GAME_MOUSE,    SAMPLE_GAME_SOUND_STATE,
                          SAMPLE_GAME_LANGUAGE};
    // The labels are owner-drawn statics, so their text is stored but painted by OnDrawItem.
    for (int id : labels) {
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, 0, 0,
                        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        ModuleInstance(), nullptr);
    }
    const int buttons[] = {SAMPLE_GAME_BET_BUTTON, SAMPLE_GAME_SOUND_BUTTON,
                           SAMPLE_GAME_LEAVE_BUTTON};
    for (int id : buttons) {
        CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0,
                        0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        ModuleInstance(), nullptr);
    }
    // Only the title is set here. Every other text comes from Refresh once the link exists.
    SetText(SAMPLE_GAME_TITLE, gameName_);
}

// Everything is placed relative to the client size, so the table fills a full screen as
// well as a small window.
void GameWindow::Layout() {
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    // Scale is the smaller of the width/640 and height/480 ratios, clamped to 0.6..2.0. A 1280x720
    // client gives min(2.0, 1.5) = 1.5, so s(22) = 33. A 320x240 client would give 0.5, raised to
    // 0.6.
    const double scale = std::max(0.6, std::min(2.0, std::min(width / 640.0, height / 480.0)));
    // Scales a design size and truncates toward zero, so s(22) at 0.6 gives 13.
    auto s = [&](int size) { return static_cast<int>(size * scale); };
    // The fonts are recreated on every layout so that text follows the new scale.
    fonts_.Create(scale);

    const int pad = s(22);
    const int inner = width - 2 * pad;
    // The scene is reset before panels are pushed; reusing it would keep the panels of earlier
    // layouts.
    scene_ = TableScene();
    scene_.client = client;
    scene_.scale = scale;
    scene_.game = kind_;

    // The final TRUE makes each moved control repaint.
    auto place = [&](int id, const RECT& box) {
        MoveWindow(GetDlgItem(window_, id), box.left, box.top, box.right - box.left,
                   box.bottom - box.top, TRUE);
    };
    // The blocks are stacked from the top: header, the session/server panel, then the status
    // banner.
    int y = pad;
    const int headerHeight = s(48);
    const int activityWidth = std::min(s(210), inner / 2);
    place(SAMPLE_GAME_TITLE, Box(pad + s(6), y, inner - activityWidth - s(12), headerHeight));
    place(SAMPLE_GAME_ACTIVITY, Box(width - pad - activityWidth, y + s(10), activityWidth, s(28)));
    y += headerHeight + s(6);

    // One text line height, shared by all single-line labels and the panels built around them.
    const int line = s(24);
    RECT info = Box(pad, y, inner, 2 * line + s(16));
    scene_.panels.push_back(info);
    place(SAMPLE_GAME_SESSION, Box(pad + s(14), y + s(8), inner - s(28), line));
    place(SAMPLE_GAME_SERVER, Box(pad + s(14), y + s(8) + line, inner - s(28), line));
    y = info.bottom + s(10);

    place(SAMPLE_GAME_STATUS, Box(pad, y, inner, s(50)));
    y += s(50) + s(10);

    // The bottom is built upward: buttons on the bottom padding, and the announcements strip 12
    // scaled units above them.
    const int buttonHeight = s(44);
    const int buttonsTop = height - pad - buttonHeight;
    const int announcementsTop = buttonsTop - s(12) - line - s(12);
    RECT announcements = Box(pad, announcementsTop, inner, line + s(12));
    scene_.panels.push_back(announcements);
    // The announcements strip is split into three equal columns for mouse, sound and language,
    // inside a 14-unit inner margin on each side.
    const int third = (inner - s(28)) / 3;
    place(SAMPLE_GAME_MOUSE, Box(pad + s(14), announcementsTop + s(6), third, line));
    place(SAMPLE_GAME_SOUND_STATE, Box(pad + s(14) + third, announcementsTop + s(6), third, line));
    place(SAMPLE_GAME_LANGUAGE, Box(pad + s(14) + 2 * third, announcementsTop + s(6), third, line));

    // The round panel takes whatever height is left between the status banner and the
    // announcements, but never less than s(40).
    const int roundHeight = std::max(s(40), announcementsTop - s(10) - y);
    scene_.panels.push_back(Box(pad, y, inner, roundHeight));
    // The emblem is a square at most s(150), 20 units shorter than the panel, and never negative.
    const int emblem = std::max(0, std::min(roundHeight - s(20), s(150)));
    scene_.emblem = Box(pad + s(14), y + (roundHeight - emblem) / 2, emblem, emblem);
    const int textLeft = pad + s(14) + emblem + s(18);
    const int textWidth = std::max(0, pad + inner - s(14) - textLeft);
    place(SAMPLE_GAME_ROUND, Box(textLeft, y + s(12), textWidth, line + s(4)));
    const int answerTop = y + s(16) + line;
    place(SAMPLE_GAME_ANSWER,
          Box(textLeft, answerTop, textWidth, std::max(0, y + roundHeight - s(12) - answerTop)));

    // Three buttons, each at most s(170) wide. Bet and sound sit on the left, and leave is aligned
    // to the right edge.
    const int buttonWidth = std::min(s(170), (inner - s(24)) / 3);
    place(SAMPLE_GAME_BET_BUTTON, Box(pad, buttonsTop, buttonWidth, buttonHeight));
    place(SAMPLE_GAME_SOUND_BUTTON,
          Box(pad + buttonWidth + s(12), buttonsTop, buttonWidth, buttonHeight));
    place(SAMPLE_GAME_LEAVE_BUTTON,
          Box(width - pad - buttonWidth, buttonsTop, buttonWidth, buttonHeight));

    // Every child is invalidated too, because each one repaints the part of the table behind it
    // and that part moves with the layout.
    InvalidateRect(window_, nullptr, FALSE);
    for (HWND child = GetWindow(window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        InvalidateRect(child, nullptr, FALSE);
}

// Sets and repaints a control only when its text actually changes, which keeps the periodic
// Refresh calls from flickering.
void GameWindow::SetText(int id, const std::wstring& text) {
    HWND control = GetDlgItem(window_, id);
    if (WindowText(control) != text) {
        SetWindowTextW(control, text.c_str());
        InvalidateRect(control, nullptr, FALSE);
    }
}

// All states before a connection exists share one text that shows host and port. Only the Failed
// state falls through to describe the link's problem.
std::wstring GameWindow::StatusText() const {
    const int language = CurrentAnnouncements().language;
    auto say = [&](Text text, std::initializer_list<std::wstring> args = {}) {
        return Say(language, text, args);
    };
    using State = GameLink::State;
    using Problem = GameLink::Problem;
    switch (link_->state()) {
    case State::Idle:
    case State::Resolving:
    case State::Connecting:
        return say(Text::Connecting, {Widen(link_->host()), std::to_wstring(link_->port())});
    case State::Joining:
        return say(Text::Joining);
    case State::Ready:
        return say(Text::Ready);
    case State::Waiting:
        return say(Text::Waiting);
    case State::Stopped:
        return say(Text::Leaving);
    case State::Failed:
        break;
    }
    std::wstring what;
    switch (link_->problem()) {
    case Problem::NoServer:
        what = say(Text::NoServer);
        break;
    case Problem::BadPort:
        what = say(Text::BadPort, {std::to_wstring(link_->port())});
        break;
    case Problem::LookupFailed:
        what = say(Text::LookupFailed, {Widen(link_->host())});
        break;
    case Problem::Refused:
        what = say(Text::Refused);
        break;
    // Problem::None is reported with the connect-failed text and the link's error code.
    case Problem::None:
    case Problem::ConnectFailed:
        what = say(Text::ConnectFailed, {std::to_wstring(link_->errorCode())});
        break;
    case Problem::ConnectTimeout:
        what = say(Text::ConnectTimeout, {std::to_wstring(kConnectSeconds)});
        break;
    case Problem::NoAnswer:
        what = say(Text::NoAnswer, {std::to_wstring(kAnswerSeconds)});
        break;
    case Problem::Closed:
        what = say(Text::Closed);
        break;
    case Problem::SessionRefused:
        what = say(Text::SessionRefused,
                   {link_->reason().empty() ? say(Text::UnknownReason) : Widen(link_->reason())});
        break;
    case Problem::AnswerTooLong:
        what = say(Text::AnswerTooLong);
        break;
    }
    // Every failure text ends with a hint that depends on CanRetry.
    return what + L" " + say(link_->CanRetry() ? Text::RetryOrLeave : Text::LeaveOnly);
}

// Describes the last round in the current announcement language.
std::wstring GameWindow::RoundText() const {
    const int language = CurrentAnnouncements().language;
    const GameLink::Round& round = link_->lastRound();
    // Round number 0 means no round has been played yet, so the other fields are not used.
    if (round.number == 0)
        return Say(language, Text::NoRoundYet);
    const std::wstring number = std::to_wstring(round.number);
    const std::wstring amount = std::to_wstring(round.amount);
    if (!round.accepted) {
        const std::wstring reason =
            round.reason.empty() ? Say(language, Text::UnknownReason) : Widen(round.reason);
        return Say(language, Text::RoundRefused, {number, amount, reason});
    }
    const std::wstring outcome = round.result.empty()
                                     ? Say(language, Text::OutcomeAccepted)
                                     : Say(language, Text::OutcomeResult, {Widen(round.result)});
    return Say(language, Text::RoundResult, {number, amount, outcome});
}

// Brings every text and the enabled state of the buttons up to date.
void GameWindow::Refresh() {
    // Refresh can be reached before OnCreate creates the link and after WM_DESTROY resets it; in
    // both cases it does nothing.
    if (!link_)
        return;
    // The announcements are read once, so every label in this pass uses the same snapshot.
    const Announcements now = CurrentAnnouncements();
    const int language = now.language;
    auto say = [&](Text text, std::initializer_list<std::wstring> args = {}) {
        return Say(language, text, args);
    };
    SetText(SAMPLE_GAME_ACTIVITY, say(hostActive_ ? Text::TableActive : Text::TableInactive));
    SetText(SAMPLE_GAME_SESSION,
            say(Text::Session,
                {link_->session().empty() ? say(Text::NewSession) : Widen(link_->session())}));
    SetText(SAMPLE_GAME_SERVER,
            link_->host().empty()
                ? say(Text::NoServerShown)
                : say(Text::Server, {Widen(link_->host()), std::to_wstring(link_->port())}));
    SetText(SAMPLE_GAME_STATUS, StatusText());
    SetText(SAMPLE_GAME_ROUND, RoundText());
    SetText(SAMPLE_GAME_ANSWER, link_->lastAnswer().empty()
                                    ? say(Text::NoAnswerYet)
                                    : say(Text::LastAnswer, {Shortened(link_->lastAnswer())}));
    // Mouse and sound are three-valued: a negative value means unknown, 1 means shown or on, and
    // any other value means hidden or off.
    SetText(SAMPLE_GAME_MOUSE, say(now.mouse < 0    ? Text::MouseUnknown
                                   : now.mouse == 1 ? Text::MouseShown
                                                    : Text::MouseHidden));
    SetText(SAMPLE_GAME_SOUND_STATE, say(now.sound < 0    ? Text::SoundUnknown
                                         : now.sound == 1 ? Text::SoundOn
                                                          : Text::SoundOff));
    // Language 0 and 1 have their own names. Any other known language is shown by its number.
    SetText(SAMPLE_GAME_LANGUAGE, !now.languageKnown ? say(Text::LanguageUnknown)
                                  : language == 0    ? say(Text::LanguageRussian)
                                  : language == 1
                                      ? say(Text::LanguageEnglish)
                                      : say(Text::LanguageOther, {std::to_wstring(language)}));
    SetText(SAMPLE_GAME_BET_BUTTON, say(Text::BetButton, {std::to_wstring(kBetAmount)}));
    SetText(SAMPLE_GAME_SOUND_BUTTON,
            say(now.sound == 1 ? Text::SoundButtonOn : Text::SoundButtonOff));
    SetText(SAMPLE_GAME_LEAVE_BUTTON, say(Text::LeaveButton));

    using State = GameLink::State;
    const State state = link_->state();
    // Betting is allowed when the link is Ready, and also after a failure the link can retry.
    const bool canBet = state == State::Ready || (state == State::Failed && link_->CanRetry());
    HWND bet = GetDlgItem(window_, SAMPLE_GAME_BET_BUTTON);
    // Both sides are negated to compare plain truth values, so EnableWindow is called only when
    // the state changes.
    if (!IsWindowEnabled(bet) != !canBet)
        EnableWindow(bet, canBet);
    // The banner's colour follows the state even when its text stays.
    InvalidateRect(GetDlgItem(window_, SAMPLE_GAME_STATUS), nullptr, FALSE);
    InvalidateRect(GetDlgItem(window_, SAMPLE_GAME_ACTIVITY), nullptr, FALSE);
}

// Double-buffers only the update rectangle: the table is painted into a bitmap of that size, then
// copied in one BitBlt.
void GameWindow::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    // An empty update rectangle is skipped, since a zero-sized bitmap cannot be created.
    RECT area = paint.rcPaint;
    if (area.right > area.left && area.bottom > area.top) {
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right - area.left, area.bottom - area.top);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // Shifting the viewport lets PaintTable draw in client coordinates while the bitmap holds
        // only the update area.
        SetViewportOrgEx(memory, -area.left, -area.top, nullptr);
        PaintTable(memory, scene_);
        SetViewportOrgEx(memory, 0, 0, nullptr);
        BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memory, 0,
               0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(window_, &paint);
}

// Returns the control's rectangle in this window's client coordinates, so the painter knows which
// part of the table lies behind it.
RECT GameWindow::ControlRect(HWND control) const {
    RECT box;
    GetWindowRect(control, &box);
    // Treats the RECT as two POINTs, top-left and bottom-right, converted from screen coordinates.
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&box), 2);
    return box;
}

// Picks how a label is drawn from its id and, for the status banner, from the link's state.
LabelStyle GameWindow::StyleOf(int id) const {
    using State = GameLink::State;
    switch (id) {
    case SAMPLE_GAME_TITLE:
        return LabelStyle::Title;
    case SAMPLE_GAME_ACTIVITY:
        return hostActive_ ? LabelStyle::ActivityOn : LabelStyle::ActivityOff;
    case SAMPLE_GAME_STATUS:
        // With no link, or a failed one, the banner uses the error colours; otherwise it is ok
        // when Ready and busy in every other state.
        if (!link_ || link_->state() == State::Failed)
            return LabelStyle::StatusError;
        return link_->state() == State::Ready ? LabelStyle::StatusOk : LabelStyle::StatusBusy;
    case SAMPLE_GAME_ANSWER:
        return LabelStyle::Small;
    default:
        return LabelStyle::Plain;
    }
}

// Splits owner-drawn items into buttons and labels. Only the bet button gets the primary style.
void GameWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    const RECT where = ControlRect(item.hwndItem);
    const int id = static_cast<int>(item.CtlID);
    if (item.CtlType == ODT_BUTTON) {
        PaintButton(item, scene_, where,
                    id == SAMPLE_GAME_BET_BUTTON ? ButtonStyle::Primary : ButtonStyle::Secondary,
                    fonts_.button());
        return;
    }
    const LabelStyle style = StyleOf(id);
    const HFONT font = style == LabelStyle::Title   ? fonts_.title()
                       : style == LabelStyle::Small ? fonts_.small()
                                                    : fonts_.body();
    PaintLabel(item, scene_, where, style, font);
}

void GameWindow::OnCommand(int id, int code) {
    // Owner-drawn buttons report a quick second click as a double click.
    if ((code != BN_CLICKED && code != BN_DOUBLECLICKED) || leaving_)
        return;
    switch (id) {
    case SAMPLE_GAME_BET_BUTTON:
        // Refresh follows the bet at once so that the status and the bet button reflect the new
        // link state.
        link_->Bet();
        Refresh();
        break;
    case SAMPLE_GAME_SOUND_BUTTON:
        ToggleSound();
        break;
    case SAMPLE_GAME_LEAVE_BUTTON:
        Leave();
        break;
    default:
        break;
    }
}

// Tells the parent; the parent may destroy this window meanwhile, so nothing of it is used
// after the call.
void GameWindow::ToggleSound() {
    // Turns sound off only when it is known to be on. An unknown or off state turns it on.
    const int enabled = CurrentAnnouncements().sound == 1 ? 0 : 1;
    AnnounceSound(enabled);
    // The new state is announced locally first, then sent to the parent. A parent that does not
    // answer within kParentReplyMs, or hangs, is abandoned.
    HWND parent = GetParent(window_);
    if (parent && IsWindow(parent)) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(parent, SAMPLE_GAME_SOUND, static_cast<WPARAM>(enabled), 0,
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kParentReplyMs, &ignored);
    }
}

// Runs at most once per table because of leaving_.
void GameWindow::Leave() {
    if (leaving_)
        return;
    leaving_ = true;
    // The link stops before the refresh, so the status already shows the leaving text.
    link_->Stop();
    Refresh();
    // The handle is copied into a local: the parent may destroy this window while it handles the
    // notice. That deletes this object, so after the send only the local handle is used.
    HWND self = window_;
    HWND parent = GetParent(self);
    if (parent && IsWindow(parent)) {
        // The parent receives a WM_NOTIFY with code SAMPLE_GAME_NOTIFY_ENDED whose hwndFrom
        // identifies this table.
        NMHDR notice = {};
        notice.hwndFrom = self;
        notice.idFrom = 0;
        notice.code = SAMPLE_GAME_NOTIFY_ENDED;
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(parent, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kParentReplyMs, &ignored);
    }
    // The game's window is the game's to close; closing it from the queue keeps the button
    // that was pressed alive until its own click handling is done.
    if (IsWindow(self))
        PostMessageW(self, WM_CLOSE, 0, 0);
}

// Called from the timer. It resizes the table to the parent's client size without moving it.
void GameWindow::FollowParentSize() {
    HWND parent = GetParent(window_);
    if (!parent)
        return;
    RECT wanted;
    RECT own;
    GetClientRect(parent, &wanted);
    GetClientRect(window_, &own);
    // Only a size difference triggers SetWindowPos, so the timer does not cause repeated WM_SIZE
    // and Layout calls.
    if (wanted.right != own.right || wanted.bottom != own.bottom)
        SetWindowPos(window_, nullptr, 0, 0, wanted.right, wanted.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

// No background brush is set, since WM_ERASEBKGND is suppressed and OnPaint covers the whole
// client area.
bool RegisterGameWindowClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    // CS_HREDRAW and CS_VREDRAW repaint the whole table after any resize, because every position
    // depends on the size.
    windowClass.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = GameWindow::Proc;
    windowClass.hInstance = ModuleInstance();
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = kClassNameW;
    if (RegisterClassExW(&windowClass))
        return true;
    // A second registration fails with ERROR_CLASS_ALREADY_EXISTS, which still counts as success.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The module instance given here matches the one used at registration.
void UnregisterGameWindowClass() {
    UnregisterClassW(kClassNameW, ModuleInstance());
}

} // namespace sample_games
