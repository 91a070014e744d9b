/*
 * Runs the player window that a host embeds: the host puts a movie with PLAYER_PUT_MOVIE, sets its
 * variables, and is told of progress, readiness, commands and file loads through WM_NOTIFY sent to
 * the parent. A PlayerWindow is created at WM_NCCREATE and kept in slot 0 of the window's extra
 * bytes. It is deleted only after WM_NCDESTROY, once no Handle call is left on the stack, because
 * any notification can let the host destroy the window or put another movie. Putting a movie
 * raises generation_ and posts the start, which loads the scene's files, reports ready and may
 * open an XML socket. When enabled, automation requests arrive as WM_COPYDATA, are queued, run one
 * per posted message, and are answered by WM_COPYDATA back to the sender.
 */
#include "PlayerWindow_win.h"

#include "Bitmap.h"
#include "Digest_win.h"
#include "MovieInfo.h"
#include "PlayerAutomationProtocol.h"

#include <windowsx.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace player {

namespace {

// Messages the window posts to itself; they lie above WM_APP, so they cannot collide with system
// messages.
const UINT kStartMovieMessage = WM_APP + 1;
const UINT kSocketMessage = WM_APP + 2;
const UINT kAutomationMessage = WM_APP + 4;

// Both timers belong to this window; OnTimer tells them apart by these ids.
const UINT_PTR kConnectTimer = 1;
const UINT_PTR kAnswerTimer = 2;
// Both timeouts are in milliseconds and are divided by 1000 for their messages, so 10000 reads as
// "within 10 seconds".
const UINT kConnectTimeoutMs = 10000;
const UINT kAnswerTimeoutMs = 10000;
// An answer whose receiver does not take it within this many milliseconds is given up, so a hung
// client cannot stall the player for long.
const UINT kAnswerDeliveryMs = 5000;

// Movies and files larger than these are refused rather than copied.
const uint64_t kMovieMaxBytes = 256ull * 1024 * 1024;
// ReadStream refuses a file above this size, and RequestFile then records it with the md5
// "too-large".
const uint64_t kFileMaxBytes = 64ull * 1024 * 1024;

// Caps that keep a long session bounded: the traffic log drops its oldest entry, the file list
// stops recording, and a full request queue answers "too many requests".
const size_t kTrafficMaxEntries = 1000;
const size_t kFilesMaxEntries = 1000;
const size_t kQueuedRequestsMax = 64;

// Process-wide switch read by every player window; while it is false, WM_COPYDATA falls through to
// DefWindowProc.
bool automationEnabled = false;
// Guards liveWindows, which each window adds itself to and removes itself from, and which
// ForEachPlayerWindow reads.
std::mutex windowsLock;
std::vector<HWND> liveWindows;

// Called from the constructor, so a window is listed from WM_NCCREATE onwards.
void TrackWindow(HWND window) {
    std::lock_guard<std::mutex> hold(windowsLock);
    liveWindows.push_back(window);
}

// Called at WM_NCDESTROY; erase-remove drops every entry equal to the handle.
void ForgetWindow(HWND window) {
    std::lock_guard<std::mutex> hold(windowsLock);
    liveWindows.erase(std::remove(liveWindows.begin(), liveWindows.end(), window),
                      liveWindows.end());
}

// Text longer than the limit keeps that many characters plus "...": 100 characters with a limit of
// 80 give 83, and exactly 80 stay unchanged.
std::string Shorten(const std::string& text, size_t most) {
    return text.size() <= most ? text : text.substr(0, most) + "...";
}

// A linear scan over the scene's items; it decides whether a loaded file is decoded as a BMP
// picture.
bool IsPicturePath(const Scene& scene, const std::string& path) {
    for (const SceneItem& item : scene.items) {
        if (item.picture == path)
            return true;
    }
    return false;
}

// Reads what the host wrote into the stream, from its start; false when it is too large.
bool ReadStream(IStream* stream, std::string* bytes, uint64_t* size) {
    // Seeking to the end reports the total size however far the host's writes left the pointer;
    // the size is passed out before the limit check, so a refused file still records its real
    // size.
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER end = {};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)))
        return false;
    *size = end.QuadPart;
    if (end.QuadPart > kFileMaxBytes)
        return false;
    // Back to the start, so that reading begins at offset 0.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Read may return fewer bytes than asked; a failed or empty read stops the loop, and the final
    // resize trims the buffer to what arrived, which still counts as taken.
    bytes->resize(static_cast<size_t>(end.QuadPart));
    size_t offset = 0;
    while (offset < bytes->size()) {
        ULONG read = 0;
        const HRESULT result =
            stream->Read(&(*bytes)[offset], static_cast<ULONG>(bytes->size() - offset), &read);
        if (FAILED(result) || read == 0)
            break;
        offset += read;
    }
    bytes->resize(offset);
    return true;
}

} // namespace

// Takes effect for the next WM_COPYDATA on any window.
void EnableAutomation(bool enabled) {
    automationEnabled = enabled;
}

// The list is copied under the lock and the actions run without it, so an action that destroys a
// window, and so reaches ForgetWindow, cannot deadlock on the non-recursive mutex.
void ForEachPlayerWindow(void (*action)(HWND window)) {
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> hold(windowsLock);
        windows = liveWindows;
    }
    for (HWND window : windows)
        action(window);
}

// ---- Life of the window ------------------------------------------------------------------

PlayerWindow::PlayerWindow(HWND window) : window_(window) {
    // The window starts with the no-movie panel, and its facts answer a "movie" request made
    // before any movie is put.
    panel_ = NoMoviePanel();
    facts_ = panel_.facts;
    TrackWindow(window);
}

PlayerWindow::~PlayerWindow() = default;

// Messages that arrive before WM_NCCREATE find no object and go to DefWindowProc; returning FALSE
// from WM_NCCREATE when allocation fails makes the window's creation fail.
LRESULT CALLBACK PlayerWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PlayerWindow*>(GetWindowLongPtrW(window, 0));
    if (self == nullptr && message == WM_NCCREATE) {
        self = new (std::nothrow) PlayerWindow(window);
        if (self == nullptr)
            return FALSE;
        SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(self));
    }
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // depth_ counts nested calls, since Handle can re-enter through notifications sent to the
    // host; deleting only at depth 0 keeps self valid for every outer call that is still running.
    ++self->depth_;
    LRESULT result = 0;
    try {
        result = self->Handle(message, wParam, lParam);
    } catch (...) {
        // Nothing may escape into the host's message loop; the message counts as unhandled.
        result = 0;
    }
    --self->depth_;
    // destroyed_ is set at WM_NCDESTROY, so the outermost call that returns afterwards frees the
    // object.
    if (self->destroyed_ && self->depth_ == 0)
        delete self;
    return result;
}

LRESULT PlayerWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case PLAYER_PUT_MOVIE:
        return OnPutMovie(reinterpret_cast<const PlayerMovie*>(lParam));
    case PLAYER_SET_VARIABLE:
        return OnSetVariable(reinterpret_cast<const PlayerVariable*>(lParam));
    case PLAYER_SNAPSHOT:
        return OnSnapshot(reinterpret_cast<HBITMAP*>(lParam));
    case kStartMovieMessage:
        // wParam carries the generation the start was posted for.
        OnStartMovie(static_cast<unsigned>(wParam));
        return 0;
    case kSocketMessage:
        // XmlSocket reports its network events to this window as kSocketMessage, since OpenSocket
        // hands it that message id.
        if (socket_)
            socket_->OnNetworkEvent(wParam, lParam);
        return 0;
    case kAutomationMessage:
        OnAutomationQueued();
        return 0;
    case kPlayerDestroyMessage:
        DestroyWindow(window_);
        return 0;
    case WM_COPYDATA:
        // With automation off, the data goes to DefWindowProc as if this window did not know the
        // message.
        if (!automationEnabled)
            break;
        return OnCopyData(reinterpret_cast<HWND>(wParam),
                          reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    // Background erasing is skipped: OnPaint covers the whole client area from a memory bitmap,
    // and erasing first would flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_LBUTTONDOWN:
        OnMouseDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_LBUTTONUP:
        OnMouseUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_MOUSELEAVE:
        // A requested leave event fires once, so the flag is cleared and the next mouse move asks
        // again.
        trackingLeave_ = false;
        if (hover_ >= 0) {
            hover_ = -1;
            Repaint();
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Losing the capture cancels a press, so the later button-up cannot click.
        if (pressed_ >= 0) {
            pressed_ = -1;
            Repaint();
        }
        return 0;
    case WM_SETCURSOR:
        // The hand is set only in the client area and over a hovered button; anywhere else the
        // default cursor applies.
        if (LOWORD(lParam) == HTCLIENT && OnSetCursor())
            return TRUE;
        break;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_NCDESTROY:
        // The slot is zeroed so that any later message sees no object; the delete itself waits in
        // WindowProc until depth_ reaches 0.
        destroyed_ = true;
        ForgetWindow(window_);
        SetWindowLongPtrW(window_, 0, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void PlayerWindow::OnDestroy() {
    ++generation_; // a movie start still queued has nothing to start any more
    // Pending work is answered before the window goes: a waiting socket request fails, and each
    // queued request that parses gets an error; one that does not parse gets no answer.
    CloseSocket();
    if (socketAnswer_.client != nullptr)
        AnswerSocket(false, "the player window was destroyed");
    for (const PendingRequest& request : requests_) {
        AutomationRequest parsed;
        if (ParseAutomationRequest(request.text, &parsed))
            Answer(request.client, AutomationError(parsed.id, "the player window was destroyed"));
    }
    requests_.clear();
}

// ---- The movie ---------------------------------------------------------------------------

LRESULT PlayerWindow::OnPutMovie(const PlayerMovie* movie) {
    // A null movie changes nothing and returns 0.
    if (movie == nullptr)
        return 0;
    // The new generation makes a queued start, or a file load still running for the previous
    // movie, stop at its next check.
    ++generation_;
    // Everything belonging to the previous movie is dropped, variables included, so a host must
    // set variables after putting the movie.
    CloseSocket();
    socketState_ = SocketState::None;
    socketEndpoint_.clear();
    socketProblem_.clear();
    lastSent_.clear();
    lastReceived_.clear();
    traffic_.clear();
    variables_.clear();
    files_.clear();
    pictures_.clear();
    scene_.reset();
    pressed_ = hover_ = -1;
    loaded_ = false;
    movie_.clear();

    // A movie with null bytes counts as an empty movie of size 0.
    const uint32_t size = movie->bytes != nullptr ? movie->size : 0;
    // A 300 MB movie exceeds the 256 MiB limit, shows the too-large panel and leaves movie_ empty;
    // the start is still posted below.
    if (size > kMovieMaxBytes) {
        panel_ = TooLargePanel(size, kMovieMaxBytes);
        facts_ = panel_.facts;
    } else {
        // Copying or describing a large movie may throw bad_alloc; the catch shows the too-large
        // panel with a memory message instead.
        try {
            const uint8_t* bytes = static_cast<const uint8_t*>(movie->bytes);
            movie_.assign(bytes, bytes + size);
            DescribeMovie();
        } catch (const std::bad_alloc&) {
            movie_.clear();
            panel_ = TooLargePanel(size, kMovieMaxBytes);
            panel_.subtitle = "There is not enough memory for the movie.";
            facts_ = panel_.facts;
        }
    }
    Repaint();
    // The movie starts once the host has finished putting it (and setting its variables).
    PostMessageW(window_, kStartMovieMessage, generation_, 0);
    return 1;
}

// ClassifyMovie decides the kind. Flash movies show a panel of the header's facts; a scene that
// parses becomes scene_ and is drawn instead of the panel, and one that fails shows its errors.
void PlayerWindow::DescribeMovie() {
    const uint8_t* bytes = movie_.data();
    const size_t size = movie_.size();
    switch (ClassifyMovie(bytes, size)) {
    case MovieKind::Flash:
    case MovieKind::FlashLzma:
        panel_ = FlashPanel(ReadFlashFacts(bytes, size));
        facts_ = panel_.facts;
        break;
    case MovieKind::Scene: {
        auto scene = std::make_unique<Scene>();
        std::vector<SceneError> errors;
        if (ParseScene(reinterpret_cast<const char*>(bytes), size, scene.get(), &errors)) {
            scene_ = std::move(scene);
            // Only here do facts_ come from the scene rather than from a panel.
            facts_ = SceneFacts(*scene_, size);
        } else {
            panel_ = SceneErrorPanel(errors, size);
            facts_ = panel_.facts;
        }
        break;
    }
    case MovieKind::Unknown:
        panel_ = UnknownPanel(size);
        facts_ = panel_.facts;
        break;
    }
}

// Starts a movie after the host has put it: a scene loads its files, reporting progress for each,
// while other movies report progress once; then the ready state is notified. Each notification may
// let the host destroy the window or put another movie, so the generation is checked again after
// each one.
void PlayerWindow::OnStartMovie(unsigned generation) {
    if (generation != generation_)
        return;
    if (scene_ && !LoadSceneFiles(generation))
        return;
    if (!scene_ && !NotifyCode(PLAYER_NOTIFY_PROGRESS))
        return;
    if (generation != generation_)
        return;
    // loaded_ enables clicks on the scene's buttons.
    loaded_ = true;
    if (!NotifyCode(PLAYER_NOTIFY_READY_STATE) || generation != generation_ || !scene_)
        return;
    // A socket line opens its connection at start, and its message, if it sends one, goes once the
    // connection is made.
    if (const SceneItem* socket = scene_->SocketItem())
        OpenSocket(socket->host, socket->port, socket->sends ? &socket->message : nullptr);
    if (scene_->sendsReady) {
        // The arguments are copied because the host may replace the scene while it handles the
        // command.
        const std::string args = scene_->readyArgs;
        NotifyCommand("ready", &args);
    }
}

// Asks the host for every file of the scene; false when the window went or another movie
// came meanwhile.
bool PlayerWindow::LoadSceneFiles(unsigned generation) {
    // The paths are copied, so the loop does not depend on scene_; scene_ is read again only after
    // the generation check.
    const std::vector<std::string> paths = scene_->RequestedPaths();
    for (const std::string& path : paths) {
        std::string bytes;
        // RequestFile returns false only when the window was destroyed during the request.
        if (!RequestFile(path, &bytes, nullptr) || generation != generation_)
            return false;
        if (IsPicturePath(*scene_, path)) {
            Image image;
            std::string error;
            // Empty bytes count as not found; this covers a file above the limit as well, because
            // RequestFile clears the buffer and ReadStream refuses it.
            if (bytes.empty())
                error = "not found";
            else
                DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image,
                          &error);
            // A picture whose decoding failed keeps its error and has no bitmap, so IsShown is
            // false; repainting shows each picture as it arrives.
            pictures_[path] = std::make_unique<LoadedPicture>(image, error);
            Repaint();
        }
        if (!NotifyCode(PLAYER_NOTIFY_PROGRESS) || generation != generation_)
            return false;
    }
    return true;
}

LRESULT PlayerWindow::OnSetVariable(const PlayerVariable* variable) {
    if (variable == nullptr)
        return 0;
    // Null names and values become empty strings, and a repeated name is appended rather than
    // replaced, so the order of setting is kept.
    variables_.emplace_back(variable->name ? variable->name : "",
                            variable->value ? variable->value : "");
    Repaint();
    return 1;
}

// On success the caller owns the bitmap written to *target; it returns 0 and leaves *target
// untouched for a null target, an empty client area or a failed GDI call.
LRESULT PlayerWindow::OnSnapshot(HBITMAP* target) {
    if (target == nullptr)
        return 0;
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return 0;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = nullptr;
    // A screen of 24 bits or more gives a bitmap in the screen's own format.
    if (GetDeviceCaps(screen, BITSPIXEL) >= 24) {
        bitmap = CreateCompatibleBitmap(screen, width, height);
    } else {
        // A screen of fewer colours would lose the picture's detail: take 32 bits then.
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    // The memory DC is made only when there is a bitmap, and the screen DC is released whichever
    // way this goes.
    HDC memory = bitmap ? CreateCompatibleDC(screen) : nullptr;
    ReleaseDC(nullptr, screen);
    if (memory == nullptr) {
        if (bitmap)
            DeleteObject(bitmap);
        return 0;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Painted exactly as on screen, but straight into the bitmap, without the copy to the window.
    PaintPlayer(memory, width, height, View());
    SelectObject(memory, old);
    DeleteDC(memory);
    *target = bitmap;
    return 1;
}

// ---- Showing -----------------------------------------------------------------------------

PlayerView PlayerWindow::View() const {
    // The view points into this window's members, so it is valid only until a handler changes
    // them; callers use it at once.
    PlayerView view;
    view.panel = &panel_;
    view.scene = scene_.get();
    view.variables = &variables_;
    view.pictures = &pictures_;
    view.socketState = socketState_;
    view.socketText = SocketText();
    view.pressedItem = pressed_;
    view.hoverItem = hover_;
    return view;
}

// Requires scene_; right and bottom serve as the size because a client rectangle starts at 0,0.
SceneLayout PlayerWindow::Layout() const {
    RECT client;
    GetClientRect(window_, &client);
    return SceneLayout(*scene_, client.right, client.bottom);
}

void PlayerWindow::Repaint() {
    // After WM_NCDESTROY the handle no longer belongs to a live player, so it is not invalidated.
    if (!destroyed_)
        InvalidateRect(window_, nullptr, FALSE);
}

// Drawn into a memory bitmap first, so that nothing flickers while the scene is built up.
void PlayerWindow::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    if (width > 0 && height > 0) {
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
        // If either GDI object cannot be made, nothing is drawn this time, but EndPaint still
        // validates the area.
        if (memory != nullptr && bitmap != nullptr) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            PaintPlayer(memory, width, height, View());
            BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
        }
        if (bitmap)
            DeleteObject(bitmap);
        if (memory)
            DeleteDC(memory);
    }
    EndPaint(window_, &paint);
}

// ---- Input -------------------------------------------------------------------------------

void PlayerWindow::OnMouseDown(POINT point) {
    // Buttons react only after the ready state was notified.
    if (!scene_ || !loaded_)
        return;
    const int button = ButtonAt(*scene_, Layout(), pictures_, point);
    if (button < 0)
        return;
    pressed_ = button;
    // The capture delivers the button-up even when the mouse is released outside the window.
    SetCapture(window_);
    Repaint();
}

void PlayerWindow::OnMouseUp(POINT point) {
    if (pressed_ < 0)
        return;
    // pressed_ is cleared before ReleaseCapture, so the WM_CAPTURECHANGED it sends finds nothing
    // to cancel and does not repaint twice.
    const int pressed = pressed_;
    pressed_ = -1;
    ReleaseCapture();
    Repaint();
    // A click needs the release over the same button that was pressed.
    if (scene_ && ButtonAt(*scene_, Layout(), pictures_, point) == pressed)
        Click(pressed);
}

void PlayerWindow::OnMouseMove(POINT point) {
    if (!scene_)
        return;
    // Leave tracking is asked for once; WM_MOUSELEAVE clears the flag so that the next move asks
    // again.
    if (!trackingLeave_) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window_, 0};
        trackingLeave_ = TrackMouseEvent(&track) != FALSE;
    }
    const int button = ButtonAt(*scene_, Layout(), pictures_, point);
    if (button != hover_) {
        hover_ = button;
        Repaint();
    }
}

bool PlayerWindow::OnSetCursor() {
    if (hover_ < 0)
        return false;
    SetCursor(LoadCursor(nullptr, IDC_HAND));
    return true;
}

void PlayerWindow::Click(int index) {
    // An index outside the scene's items does nothing.
    if (!scene_ || index < 0 || static_cast<size_t>(index) >= scene_->items.size())
        return;
    // A copy: the host may put another movie while it handles the command.
    const SceneItem button = scene_->items[static_cast<size_t>(index)];
    // A button's socket message is sent before its command is notified.
    if (button.sends)
        SendOnSocket(button.message);
    if (!button.command.empty())
        NotifyCommand(button.command, button.hasArgs ? &button.args : nullptr);
}

// ---- Notifications -----------------------------------------------------------------------

bool PlayerWindow::Notify(NMHDR* header) {
    // Returns false when the window is destroyed, before or during the send; without a parent
    // there is nobody to tell and the result is true.
    if (destroyed_)
        return false;
    HWND parent = GetParent(window_);
    if (parent == nullptr)
        return true;
    header->hwndFrom = window_;
    // The parent learns the sender's control id, taken from GWLP_ID.
    header->idFrom = static_cast<UINT_PTR>(GetWindowLongPtrW(window_, GWLP_ID));
    SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
    // The host may destroy the window while it handles the notification; this object outlives that
    // thanks to depth_, so destroyed_ can still be read.
    return !destroyed_;
}

bool PlayerWindow::NotifyCode(UINT code) {
    NMHDR header = {};
    header.code = code;
    return Notify(&header);
}

bool PlayerWindow::NotifyCommand(const std::string& command, const std::string* args) {
    // Copies that live through the notification, whatever the host does meanwhile.
    const std::string commandText = command;
    const std::string argsText = args ? *args : std::string();
    PlayerCommandNotify notify = {};
    notify.header.code = PLAYER_NOTIFY_COMMAND;
    notify.command = commandText.c_str();
    // A null args pointer stays null, so the host can tell "no arguments" from empty arguments.
    notify.args = args ? argsText.c_str() : nullptr;
    return Notify(&notify.header);
}

// The host writes the file into a memory stream while it handles the notification, and the stream
// is read afterwards. The result is the window's liveness, not whether the file was found; if no
// stream can be made, nothing is recorded.
bool PlayerWindow::RequestFile(const std::string& path, std::string* bytes, RequestedFile* record) {
    bytes->clear();
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return !destroyed_;
    const std::string pathText = path;
    PlayerResourceNotify notify = {};
    notify.header.code = PLAYER_NOTIFY_LOAD_RESOURCE;
    notify.path = pathText.c_str();
    notify.stream = stream;
    const bool alive = Notify(&notify.header);
    uint64_t size = 0;
    const bool taken = ReadStream(stream, bytes, &size);
    stream->Release();
    RequestedFile file;
    file.path = path;
    // A refused file records its real size with the md5 "too-large".
    file.size = taken ? bytes->size() : size;
    file.md5 = taken ? Md5Hex(*bytes) : "too-large";
    // Beyond 1000 entries files are no longer listed, but the record is still filled for the
    // caller.
    if (files_.size() < kFilesMaxEntries)
        files_.push_back(file);
    if (record != nullptr)
        *record = file;
    return alive;
}

// ---- The XML socket ----------------------------------------------------------------------

void PlayerWindow::OpenSocket(const std::string& host, uint16_t port, const std::string* message) {
    // Closing first drops messages still waiting for the previous connection.
    CloseSocket();
    socketEndpoint_ = host + ":" + std::to_string(port);
    socketProblem_.clear();
    lastSent_.clear();
    lastReceived_.clear();
    // The message waits in unsent_ until OnSocketConnected sends it.
    if (message != nullptr)
        unsent_.push_back(*message);
    // The socket posts its events to this window as kSocketMessage and reports back through this
    // window's listener methods.
    socket_ =
        std::make_unique<XmlSocket>(window_, kSocketMessage, static_cast<XmlSocketListener*>(this));
    RecordTraffic("connect " + socketEndpoint_);
    std::string error;
    // A connect that fails at once goes the closing way: its state becomes Failed, and a waiting
    // socket request is answered with the error.
    if (!socket_->Connect(host, port, &error)) {
        OnSocketClosed(error);
        return;
    }
    socketState_ = SocketState::Connecting;
    // The connect timer ends the attempt after 10 seconds unless OnSocketConnected kills it first.
    SetTimer(window_, kConnectTimer, kConnectTimeoutMs, nullptr);
    Repaint();
}

// A message is sent when connected, queued while the connection is still being made, sent after a
// fresh connection when the scene has a socket line, and otherwise only logged.
void PlayerWindow::SendOnSocket(const std::string& message) {
    if (socket_ && socket_->IsConnected()) {
        socket_->Send(message);
        lastSent_ = message;
        RecordTraffic("sent " + message);
        Repaint();
    } else if (socket_ && socket_->IsOpen()) {
        unsent_.push_back(message);
    } else if (const SceneItem* line = scene_ ? scene_->SocketItem() : nullptr) {
        // A scene with a socket line connects again for the message.
        OpenSocket(line->host, line->port, &message);
    } else {
        RecordTraffic("not sent (no socket) " + message);
    }
}

// The socket object is kept; the state becomes Closed only if it was open.
void PlayerWindow::CloseSocket() {
    KillTimer(window_, kConnectTimer);
    unsent_.clear();
    if (socket_ && socket_->IsOpen()) {
        socket_->Close();
        RecordTraffic("closed by the player");
        socketState_ = SocketState::Closed;
    }
}

void PlayerWindow::OnSocketConnected() {
    KillTimer(window_, kConnectTimer);
    socketState_ = SocketState::Connected;
    RecordTraffic("connected");
    // The queue is swapped out, so unsent_ is empty and the loop runs over a list nothing else
    // changes.
    std::vector<std::string> waiting;
    waiting.swap(unsent_);
    for (const std::string& message : waiting)
        SendOnSocket(message);
    Repaint();
}

void PlayerWindow::OnSocketMessage(const std::string& message) {
    lastReceived_ = message;
    RecordTraffic("received " + message);
    Repaint();
    // The first message received answers a waiting socket request; AnswerSocket clears the
    // request, so later messages only log.
    if (socketAnswer_.client != nullptr)
        AnswerSocket(true, EscapeAutomationText(message));
}

void PlayerWindow::OnSocketClosed(const std::string& reason) {
    KillTimer(window_, kConnectTimer);
    unsent_.clear();
    // A failure while connecting gives Failed, for example "failed no connection within 10
    // seconds"; an end after connecting gives Closed.
    const bool wasConnected = socketState_ == SocketState::Connected;
    socketState_ = wasConnected ? SocketState::Closed : SocketState::Failed;
    socketProblem_ = reason;
    RecordTraffic((wasConnected ? "closed " : "failed ") + reason);
    Repaint();
    if (socketAnswer_.client != nullptr)
        AnswerSocket(false,
                     "socket " + std::string(wasConnected ? "closed: " : "failed: ") + reason);
}

void PlayerWindow::RecordTraffic(const std::string& entry) {
    // The oldest entry goes first, so the log holds the latest 1000; erasing the front of a vector
    // moves all the others.
    if (traffic_.size() >= kTrafficMaxEntries)
        traffic_.erase(traffic_.begin());
    traffic_.push_back(entry);
}

// Builds the status line, for example "XML socket host:4000: connected  |  sent " followed by at
// most 80 characters of the last message and "..." when it is longer.
std::string PlayerWindow::SocketText() const {
    if (socketEndpoint_.empty())
        return "XML socket: not opened";
    std::string text = "XML socket " + socketEndpoint_ + ": ";
    switch (socketState_) {
    case SocketState::Connecting:
        text += "connecting";
        break;
    case SocketState::Connected:
        text += "connected";
        break;
    case SocketState::Failed:
        text += "failed (" + socketProblem_ + ")";
        break;
    case SocketState::Closed:
        text += socketProblem_.empty() ? "closed" : "closed (" + socketProblem_ + ")";
        break;
    case SocketState::None:
        text += "not opened";
        break;
    }
    if (!lastSent_.empty())
        text += "  |  sent " + Shorten(lastSent_, 80);
    if (!lastReceived_.empty())
        text += "  |  received " + Shorten(lastReceived_, 80);
    return text;
}

void PlayerWindow::OnTimer(UINT_PTR timer) {
    // Each timer fires once: it is killed first, and a connect timer that arrives after the
    // connection was made does nothing.
    KillTimer(window_, timer);
    if (timer == kConnectTimer && socketState_ == SocketState::Connecting) {
        if (socket_)
            socket_->Close();
        OnSocketClosed("no connection within " + std::to_string(kConnectTimeoutMs / 1000) +
                       " seconds");
    } else if (timer == kAnswerTimer && socketAnswer_.client != nullptr) {
        AnswerSocket(false,
                     "no answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " seconds");
    }
}

// ---- Automation --------------------------------------------------------------------------

// Requests are queued and carried out from the window's own message loop, so that the
// sender's SendMessage returns at once and the host handles the notifications they cause
// outside any cross-process call.
LRESULT PlayerWindow::OnCopyData(HWND client, const COPYDATASTRUCT* data) {
    // Data without the automation tag, or from a sender that is not a window, goes to
    // DefWindowProc.
    if (data == nullptr || data->dwData != kPlayerAutomationTag || !IsWindow(client))
        return DefWindowProcW(window_, WM_COPYDATA, reinterpret_cast<WPARAM>(client),
                              reinterpret_cast<LPARAM>(data));
    // Requests that are too large, or that have a length but no data, are refused with FALSE.
    if (data->cbData > kAutomationMaxRequest || (data->cbData > 0 && data->lpData == nullptr))
        return FALSE;
    const std::string text(static_cast<const char*>(data->lpData), data->cbData);
    // With 64 requests queued, a new one is answered at once with an error if it parses, and
    // dropped if it does not.
    if (requests_.size() >= kQueuedRequestsMax) {
        AutomationRequest parsed;
        if (ParseAutomationRequest(text, &parsed))
            Answer(client, AutomationError(parsed.id, "too many requests"));
        return TRUE;
    }
    requests_.push_back(PendingRequest{client, text});
    // One posted message per queued request, so each message carries out exactly one.
    PostMessageW(window_, kAutomationMessage, 0, 0);
    return TRUE;
}

void PlayerWindow::OnAutomationQueued() {
    if (requests_.empty())
        return;
    // Copied before the pop, because Automate can re-enter and change the queue.
    const PendingRequest request = requests_.front();
    requests_.pop_front();
    Automate(request.client, request.text);
}

// An answer to a client that is no longer a window is dropped; SMTO_ABORTIFHUNG and the 5 second
// limit keep a hung client from freezing the player.
void PlayerWindow::Answer(HWND client, const std::string& text) {
    if (!IsWindow(client))
        return;
    COPYDATASTRUCT data = {};
    data.dwData = kPlayerAutomationTag;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR result = 0;
    SendMessageTimeoutW(client, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                        reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kAnswerDeliveryMs,
                        &result);
}

void PlayerWindow::AnswerSocket(bool ok, const std::string& text) {
    // The waiting request is cleared before the answer is sent, so each socket request is answered
    // only once.
    const PendingAnswer answer = socketAnswer_;
    socketAnswer_ = PendingAnswer();
    KillTimer(window_, kAnswerTimer);
    Answer(answer.client, ok ? AutomationOk(answer.id, text) : AutomationError(answer.id, text));
}

// Carries out one request; every branch answers the client, except "socket", whose answer comes
// later from the first received message, a close or failure, or the answer timer.
void PlayerWindow::Automate(HWND client, const std::string& text) {
    AutomationRequest request;
    if (!ParseAutomationRequest(text, &request)) {
        Answer(client, AutomationError("?", "a request is '<id> <verb> [arguments]'"));
        return;
    }
    const std::string& id = request.id;
    std::string body;
    if (request.verb == "command") {
        std::string name, args;
        bool hasArgs = false;
        SplitFirstWord(request.rest, &name, &args, &hasArgs);
        if (name.empty()) {
            Answer(client, AutomationError(id, "command needs a name"));
            return;
        }
        NotifyCommand(name, hasArgs ? &args : nullptr);
        // The answer is ok once the host has handled the command; the host's handling gives
        // nothing back.
        Answer(client, AutomationOk(id, std::string()));
    } else if (request.verb == "file") {
        if (request.rest.empty()) {
            Answer(client, AutomationError(id, "file needs a path"));
            return;
        }
        std::string bytes;
        RequestedFile file;
        // The window's liveness is ignored here; the answer is, for example, "size=1024" and an
        // md5 line, or "md5=too-large" for a refused file.
        RequestFile(request.rest, &bytes, &file);
        Answer(client, AutomationOk(id, "size=" + std::to_string(file.size) + "\nmd5=" + file.md5));
    } else if (request.verb == "socket") {
        std::string endpoint, message, host;
        bool hasMessage = false;
        uint16_t port = 0;
        SplitFirstWord(request.rest, &endpoint, &message, &hasMessage);
        if (!ParseEndpoint(endpoint, &host, &port) || !hasMessage) {
            Answer(client, AutomationError(id, "socket needs host:port and a message"));
            return;
        }
        // Only one socket request may wait at a time, since socketAnswer_ holds a single client.
        if (socketAnswer_.client != nullptr) {
            Answer(client, AutomationError(id, "another socket request is waiting"));
            return;
        }
        socketAnswer_.client = client;
        socketAnswer_.id = id;
        SetTimer(window_, kAnswerTimer, kAnswerTimeoutMs, nullptr);
        // The request replaces any current connection with one to the given endpoint.
        OpenSocket(host, port, &message);
    } else if (request.verb == "variables") {
        for (const auto& variable : variables_)
            body += EscapeAutomationText(variable.first) + "=" +
                    EscapeAutomationText(variable.second) + "\n";
        Answer(client, AutomationOk(id, body));
    } else if (request.verb == "files") {
        for (const RequestedFile& file : files_)
            body += EscapeAutomationText(file.path) + "\t" + std::to_string(file.size) + "\t" +
                    file.md5 + "\n";
        Answer(client, AutomationOk(id, body));
    } else if (request.verb == "traffic") {
        for (const std::string& entry : traffic_)
            body += EscapeAutomationText(entry) + "\n";
        Answer(client, AutomationOk(id, body));
    } else if (request.verb == "movie") {
        for (const std::string& fact : facts_)
            body += EscapeAutomationText(fact) + "\n";
        // The loaded flag follows the movie's facts, as "loaded=1" once the ready state was
        // notified.
        body += std::string("loaded=") + (loaded_ ? "1" : "0") + "\n";
        Answer(client, AutomationOk(id, body));
    } else if (request.verb == "layout") {
        Answer(client, AutomationOk(id, LayoutLines()));
    } else {
        Answer(client, AutomationError(id, "unknown request '" + request.verb + "'"));
    }
}

// One line per scene item: its kind, left, top, width and height in window pixels, then its
// escaped detail; a button drawn at 10,20 to 110,60 with text OK gives "button 10 20 100 40 OK".
// Without a scene the result is empty.
std::string PlayerWindow::LayoutLines() const {
    if (!scene_)
        return std::string();
    std::string lines;
    const SceneLayout layout = Layout();
    for (const SceneItem& item : scene_->items) {
        const char* kind = nullptr;
        std::string detail;
        switch (item.kind) {
        case ItemKind::Button:
            kind = "button";
            detail = item.text;
            break;
        case ItemKind::Picture:
            kind = "picture";
            detail = item.picture;
            break;
        case ItemKind::Variables:
            kind = "variables";
            break;
        case ItemKind::Socket:
            kind = "socket";
            detail = item.host + ":" + std::to_string(item.port);
            break;
        case ItemKind::Text:
            kind = "text";
            detail = item.text;
            break;
        }
        const RECT rect = ItemRect(item, layout, pictures_);
        lines += std::string(kind) + " " + std::to_string(rect.left) + " " +
                 std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) + " " +
                 std::to_string(rect.bottom - rect.top) + " " + EscapeAutomationText(detail) + "\n";
    }
    return lines;
}

} // namespace player
