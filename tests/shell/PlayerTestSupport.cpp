/*
 * Test helpers for the player module. PlayerHost points TMP at a scratch folder and loads the
 * module from the built DLL's bytes. It then creates a popup window holding one player child
 * window, serves registered files on resource requests and records every notification.
 * Notifications reach OnNotify only through HostProc, via the object pointer stored in the
 * window's user data, and only while the thread pumps messages through PumpUntil or Pump. Snapshot
 * and Layout read what the player shows, MakeBmp, FlashHeader, FrameFields and Deflate build movie
 * bytes, and EchoPeer answers TCP messages on its own thread, sharing received_ with callers under
 * lock_.
 */
#include <winsock2.h>

#include "shell/PlayerTestSupport.h"

#include "support/PlayerAutomation.h"
#include "support/ProgramRunner.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace player_tests {

namespace {

// Window class registered at most once per process, by the first PlayerHost constructed.
const char kHostClass[] = "PlayerKitTestHost";
const int kPlayerId = 7;

std::string Environment(const char* name) {
    char value[MAX_PATH * 2] = {0};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    // An unset variable and one too long for the buffer both come back empty, because
    // GetEnvironmentVariableA returns 0 or the required size in those cases.
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

void SetEnvironment(const char* name, const std::string& value) {
    // An empty value deletes the variable, so restoring an empty saved TMP leaves TMP unset.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// Low byte first: 0x1234 is appended as 0x34, 0x12.
void PutLittle16(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

// Low byte first: 0x11223344 is appended as 0x44, 0x33, 0x22, 0x11.
void PutLittle32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

// Reads the whole built file through its stream buffer; the result is empty when nothing could be
// read.
std::string ModuleBytes() {
    std::ifstream in(testing_support::BuildPath("player_module.dll"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// ---- The host ----------------------------------------------------------------------------

PlayerHost::PlayerHost() : PlayerHost(Options()) {}

PlayerHost::PlayerHost(const Options& options) : scratch_("player_kit") {
    // TMP is saved here and put back by the destructor.
    savedTemp_ = Environment("TMP");
    // TMP gets the scratch path without its final character. Both variables are set before the
    // module loads, so the module sees them while it starts.
    const std::string temp = scratch_.Path().substr(0, scratch_.Path().size() - 1);
    SetEnvironment("TMP", temp);
    SetEnvironment("PLAYER_AUTOMATION", options.automation);

    // The static lambda runs once per process and its result is cached. If registration fails
    // once, every later host stops here too.
    static const bool registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = HostProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kHostClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    // Each early return leaves a partly built host: Loaded() reports false, and the destructor
    // still restores the environment because UnloadNow checks every handle for null.
    if (!registered)
        return;
    {
        // The DLL bytes live only in this block and are released once PlayerLoadModule returns.
        const std::string bytes = ModuleBytes();
        module_ = PlayerLoadModule(bytes.data(), bytes.size());
    }
    if (module_ == nullptr)
        return;
    host_ = CreateWindowExA(options.topmost ? WS_EX_TOPMOST : 0, kHostClass, "player host",
                            WS_POPUP | WS_VISIBLE, options.x, options.y, options.width,
                            options.height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (host_ == nullptr)
        return;
    // Stored after CreateWindowExA, so creation messages reach DefWindowProcA. It is stored before
    // the player is created, so notifications sent while the player is being built are recorded.
    SetWindowLongPtrA(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The child sits at 0,0 with the host's full size. A WS_POPUP window has no frame, so this
    // fills the client area.
    player_ = PlayerCreateWindow(module_, 0, "", WS_CHILD | WS_VISIBLE, 0, 0, options.width,
                                 options.height, host_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPlayerId)), nullptr);
    // Handles messages queued during creation before the test goes on.
    Pump(50);
}

PlayerHost::~PlayerHost() {
    // Destroys the windows and unloads the module before TMP is restored, so the module still sees
    // the scratch TMP while it shuts down.
    UnloadNow();
    SetEnvironment("TMP", savedTemp_);
    SetEnvironment("PLAYER_AUTOMATION", "");
}

void PlayerHost::UnloadNow() {
    if (host_ != nullptr) {
        // User data is cleared before destruction, so notifications the dying player sends fall
        // through to DefWindowProcA instead of reaching a host being torn down.
        SetWindowLongPtrA(host_, GWLP_USERDATA, 0);
        DestroyWindow(host_);
        host_ = nullptr;
    }
    if (module_ != nullptr) {
        // The module is unloaded only after its window is gone. A second call does nothing because
        // each handle is nulled.
        PlayerUnloadModule(module_);
        module_ = nullptr;
    }
    player_ = nullptr;
}

LRESULT CALLBACK PlayerHost::HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null before the constructor stores the pointer and after UnloadNow clears it.
    auto* host = reinterpret_cast<PlayerHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (host != nullptr && message == WM_NOTIFY)
        return host->OnNotify(reinterpret_cast<const NMHDR*>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT PlayerHost::OnNotify(const NMHDR* header) {
    // Null strings from the notification become empty. hasArgs keeps a null args apart from an
    // empty one.
    HostEvent event;
    event.code = header->code;
    if (header->code == PLAYER_NOTIFY_COMMAND) {
        const auto* command = reinterpret_cast<const PlayerCommandNotify*>(header);
        event.command = command->command ? command->command : "";
        event.hasArgs = command->args != nullptr;
        event.args = command->args ? command->args : "";
    } else if (header->code == PLAYER_NOTIFY_LOAD_RESOURCE) {
        const auto* request = reinterpret_cast<const PlayerResourceNotify*>(header);
        event.path = request->path ? request->path : "";
        // Only an exact path match is served. With no match, or no stream, nothing is written and
        // the event is still recorded.
        const auto found = files_.find(event.path);
        if (found != files_.end() && request->stream != nullptr) {
            ULONG written = 0;
            request->stream->Write(found->second.data(), static_cast<ULONG>(found->second.size()),
                                   &written);
        }
    }
    // The event is recorded and any file served before onNotify runs, so a callback that calls
    // Count already sees this event.
    events_.push_back(event);
    if (onNotify)
        onNotify(event);
    return 0;
}

void PlayerHost::Put(const std::string& movie) {
    // SendMessageA is synchronous, so pointing at the string's buffer is valid for the whole call.
    PlayerMovie bytes = {movie.data(), static_cast<uint32_t>(movie.size())};
    SendMessageA(player_, PLAYER_PUT_MOVIE, 0, reinterpret_cast<LPARAM>(&bytes));
}

bool PlayerHost::PutAndWait(const std::string& movie, DWORD timeoutMs) {
    // Counting before Put means an earlier movie's ready notification cannot end the wait.
    // Example: with one recorded, the wait needs a second. One sent during Put itself also counts.
    const size_t before = Count(PLAYER_NOTIFY_READY_STATE);
    Put(movie);
    return PumpUntil([&] { return Count(PLAYER_NOTIFY_READY_STATE) > before; }, timeoutMs);
}

void PlayerHost::SetVariable(const std::string& name, const std::string& value) {
    // Both pointers stay valid because SendMessageA returns only after the player handled the
    // message.
    PlayerVariable variable = {name.c_str(), value.c_str()};
    SendMessageA(player_, PLAYER_SET_VARIABLE, 0, reinterpret_cast<LPARAM>(&variable));
}

bool PlayerHost::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    // done is checked before any wait, so a condition that already holds returns true at once.
    const DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction keeps elapsed correct across a GetTickCount wrap.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        // Sleeps until input arrives, for at most 50 ms or the time left. Example: a 120 ms
        // timeout with 100 ms elapsed waits at most 20 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(50, timeoutMs - elapsed),
                                  QS_ALLINPUT);
        MSG message;
        // Drains every queued message before done is checked again.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return true;
}

void PlayerHost::Pump(DWORD ms) {
    // The predicate never holds, so this always runs for the full time and returns false.
    PumpUntil([] { return false; }, ms);
}

size_t PlayerHost::Count(UINT code) const {
    // Counts over every event since construction; events_ is never cleared.
    size_t count = 0;
    for (const HostEvent& event : events_)
        count += event.code == code ? 1 : 0;
    return count;
}

std::vector<HostEvent> PlayerHost::Commands() const {
    std::vector<HostEvent> commands;
    for (const HostEvent& event : events_) {
        if (event.code == PLAYER_NOTIFY_COMMAND)
            commands.push_back(event);
    }
    return commands;
}

// ---- Pictures ----------------------------------------------------------------------------

Snapshot::Snapshot(HWND player) {
    HBITMAP bitmap = nullptr;
    // A zero result or a null bitmap leaves width_ at 0, so Valid() is false.
    if (!SendMessageA(player, PLAYER_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&bitmap)) ||
        bitmap == nullptr)
        return;
    BITMAP facts = {};
    GetObjectA(bitmap, sizeof(facts), &facts);
    // bits_ keeps the bitmap's own depth, while pixels_ is always converted to 32 bits.
    bits_ = facts.bmBitsPixel;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = facts.bmWidth;
    // A negative height asks for top-down rows, so pixels_[y * width + x] has row 0 at the top.
    info.bmiHeader.biHeight = -facts.bmHeight;
    info.bmiHeader.biPlanes = 1;
    // 32-bit BI_RGB puts each pixel in a uint32_t as 0x00RRGGBB.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    pixels_.resize(static_cast<size_t>(facts.bmWidth) * facts.bmHeight);
    HDC screen = GetDC(nullptr);
    const int rows =
        GetDIBits(screen, bitmap, 0, facts.bmHeight, pixels_.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // The snapshot deletes the bitmap it was handed.
    DeleteObject(bitmap);
    // Size is published only when every row converted; otherwise the snapshot stays invalid even
    // though pixels_ is sized.
    if (rows == facts.bmHeight) {
        width_ = facts.bmWidth;
        height_ = facts.bmHeight;
    }
}

COLORREF Snapshot::At(int x, int y) const {
    // Also catches an invalid snapshot, whose width and height are 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return CLR_INVALID;
    const uint32_t pixel = pixels_[static_cast<size_t>(y) * width_ + x];
    // Reorders 0x00RRGGBB into a COLORREF. Example: 0x00FF8000 gives RGB(255, 128, 0).
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

bool Snapshot::Contains(const RECT& area, COLORREF color, int tolerance) const {
    // The area is clipped to the snapshot; an empty or outside area, or an invalid snapshot, gives
    // false.
    for (int y = std::max<LONG>(0, area.top); y < std::min<LONG>(height_, area.bottom); ++y) {
        for (int x = std::max<LONG>(0, area.left); x < std::min<LONG>(width_, area.right); ++x) {
            if (testing_support::NearColour(At(x, y), color, tolerance))
                return true;
        }
    }
    return false;
}

int Snapshot::Differences(const Snapshot& other, const RECT& area) const {
    int count = 0;
    // The area is not clipped. Pixels outside both snapshots are CLR_INVALID in both and are not
    // counted; pixels outside only one are.
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            count += At(x, y) != other.At(x, y) ? 1 : 0;
    }
    return count;
}

std::vector<LayoutItem> Layout(HWND player) {
    std::vector<LayoutItem> items;
    const testing_support::PlayerAnswer answer = testing_support::AskPlayer(player, "layout");
    for (const std::string& line : answer.Lines()) {
        LayoutItem item;
        char kind[32] = {0};
        int x = 0, y = 0, w = 0, h = 0, consumed = 0;
        // %n stores the offset after h and any following blanks, and it does not add to the return
        // count. Lines with fewer than five fields are skipped. Example: "button 10 20 30 40 Play"
        // gives kind "button", rect {10, 20, 40, 60}, detail "Play".
        if (sscanf(line.c_str(), "%31s %d %d %d %d %n", kind, &x, &y, &w, &h, &consumed) < 5)
            continue;
        item.kind = kind;
        item.rect = RECT{x, y, x + w, y + h};
        item.detail = line.substr(static_cast<size_t>(consumed));
        items.push_back(item);
    }
    return items;
}

std::optional<LayoutItem> FindItem(const std::vector<LayoutItem>& items, const std::string& kind,
                                   const std::string& detail) {
    for (const LayoutItem& item : items) {
        // The first item wins. The detail must match exactly, trailing blanks included.
        if (item.kind == kind && item.detail == detail)
            return item;
    }
    return std::nullopt;
}

// ---- Movie bytes -------------------------------------------------------------------------

std::string MakeBmp(int width, int height, int bits,
                    const std::function<uint32_t(int, int)>& pixel) {
    // Rows are rounded up to 4 bytes. Example: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12,
    // which is 9 pixel bytes plus 3 of padding.
    const int stride = ((width * bits + 31) / 32) * 4;
    const uint32_t dataSize = static_cast<uint32_t>(stride * height);
    std::string bmp = "BM";
    // File header: total size, reserved, and pixel data at offset 54, after both headers.
    PutLittle32(&bmp, 14 + 40 + dataSize);
    PutLittle32(&bmp, 0);
    PutLittle32(&bmp, 14 + 40);
    // 40-byte info header. The positive height marks the rows as stored bottom-up.
    PutLittle32(&bmp, 40);
    PutLittle32(&bmp, static_cast<uint32_t>(width));
    PutLittle32(&bmp, static_cast<uint32_t>(height));
    PutLittle16(&bmp, 1);
    PutLittle16(&bmp, static_cast<uint16_t>(bits));
    PutLittle32(&bmp, 0); // BI_RGB
    PutLittle32(&bmp, dataSize);
    // 2835 pixels per metre in each direction, about 72 dpi.
    PutLittle32(&bmp, 2835);
    PutLittle32(&bmp, 2835);
    PutLittle32(&bmp, 0);
    PutLittle32(&bmp, 0);
    // The last row is written first, so pixel(x, 0) ends up as the top row of the picture.
    for (int row = height - 1; row >= 0; --row) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = pixel(x, row);
            // Bytes go out as blue, green, red, plus alpha at 32 bits. Any other depth writes
            // three bytes per pixel.
            line.push_back(static_cast<char>(argb & 0xFF));
            line.push_back(static_cast<char>((argb >> 8) & 0xFF));
            line.push_back(static_cast<char>((argb >> 16) & 0xFF));
            if (bits == 32)
                line.push_back(static_cast<char>(argb >> 24));
        }
        // Pads each row with zeros to the stride.
        line.resize(static_cast<size_t>(stride), '\0');
        bmp += line;
    }
    return bmp;
}

std::string FlashHeader(const char* signature, int version, uint32_t declaredLength) {
    // Takes exactly three characters of signature, then one version byte and the length, low byte
    // first.
    std::string header(signature, 3);
    header.push_back(static_cast<char>(version));
    PutLittle32(&header, declaredLength);
    return header;
}

std::string FrameFields(int32_t widthTwips, int32_t heightTwips, uint16_t rate, uint16_t frames) {
    // Picks the smallest width whose top bit can stay clear for the sign. Example: 8000 and 6000
    // twips stop at 14, since 1 << 13 = 8192 > 8000.
    int bits = 1;
    while ((1 << (bits - 1)) <= std::max(widthTwips, heightTwips))
        ++bits;
    // Order is x minimum, x maximum, y minimum, y maximum, with both minimums 0.
    const int32_t values[4] = {0, widthTwips, 0, heightTwips};
    std::vector<int> stream;
    // The bit count itself goes first as a 5-bit field, most significant bit first.
    for (int i = 4; i >= 0; --i)
        stream.push_back((bits >> i) & 1);
    for (int32_t value : values) {
        for (int i = bits - 1; i >= 0; --i)
            stream.push_back((static_cast<uint32_t>(value) >> i) & 1);
    }
    std::string fields;
    // Packs the bits most significant first and fills the last byte with zeros. Example: 5 + 4 *
    // 14 = 61 bits make 8 bytes.
    for (size_t i = 0; i < stream.size(); i += 8) {
        int byte = 0;
        for (size_t j = 0; j < 8; ++j)
            byte = (byte << 1) | (i + j < stream.size() ? stream[i + j] : 0);
        fields.push_back(static_cast<char>(byte));
    }
    // Rate and frame count follow the rectangle, low byte first.
    PutLittle16(&fields, rate);
    PutLittle16(&fields, frames);
    return fields;
}

std::string Deflate(const std::string& bytes) {
    // compressBound is large enough for any input, and the buffer is cut to the size compress
    // reports.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
}

// ---- The echo peer -----------------------------------------------------------------------

EchoPeer::EchoPeer() : listener_(INVALID_SOCKET) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // Tries each port from 18820 below kRefusingPort and keeps the first that binds and listens.
    // If none does, port_ stays 0 and no thread starts.
    for (int port = 18820; port < kRefusingPort; ++port) {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(listener, 4) == 0) {
            listener_ = listener;
            port_ = port;
            break;
        }
        closesocket(listener);
    }
    if (port_ != 0)
        thread_ = std::thread([this] { Run(); });
}

EchoPeer::~EchoPeer() {
    // Run checks stop_ after every select wait of at most 100 ms, so the join returns soon. The
    // listener is closed only after the thread is gone.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
}

std::vector<std::string> EchoPeer::Received() const {
    // Returns a copy under the lock, since the thread appends while tests read.
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

namespace {

// Waits up to 100 ms for the socket to be readable.
bool Readable(SOCKET socket) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait = {0, 100000};
    // The first argument is ignored on Windows. A timeout or an error both give false.
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

} // namespace

void EchoPeer::Run() {
    const SOCKET listener = static_cast<SOCKET>(listener_);
    // Serves one connection at a time; others wait in the listen backlog of 4.
    while (!stop_) {
        if (!Readable(listener))
            continue;
        SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            continue;
        std::string pending;
        while (!stop_) {
            // Going round the loop again re-checks stop_ while the connection is idle.
            if (!Readable(connection))
                continue;
            char buffer[4096];
            const int received = recv(connection, buffer, sizeof(buffer), 0);
            // Zero, meaning the peer closed, or an error ends this connection and returns to
            // accept.
            if (received <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(received));
            size_t end;
            // Splits at each NUL and keeps any unfinished tail for the next recv. Example: "ab\0c"
            // records "ab" and keeps "c".
            while ((end = pending.find('\0')) != std::string::npos) {
                const std::string message = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    received_.push_back(message);
                }
                // The answer carries its own NUL terminator, like the incoming messages.
                const std::string answer = "<echo>" + message + "</echo>" + std::string(1, '\0');
                send(connection, answer.data(), static_cast<int>(answer.size()), 0);
            }
        }
        closesocket(connection);
    }
}

} // namespace player_tests
