#include "support/Display.h"

#include "support/HostCommand.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// Each display.py run gets 20 s; a run that goes past it counts as failed, giving -1.
const DWORD kCommandTimeoutMs = 20000;

// Runs display.py to its end; its exit status, or -1 when it did not run to its end.
int RunDisplay(const std::string& arguments) {
    const std::string script = std::string(LAUNCHER_SOURCE_DIR) + "/tests/support/display.py";
    int status = -1;
    if (!RunHostPython(script, arguments, kCommandTimeoutMs, &status))
        return -1;
    return status;
}

// A file name under the build tree, where both sides of Wine see the same folder, unique in
// the whole run.
std::string ShotFile() {
    // The counter is shared by every call and bumped with InterlockedIncrement, so threads get
    // distinct numbers; the process id keeps names apart across test processes, e.g.
    // "<build>/display/1234_7.ppm".
    static LONG serial = 0;
    const std::string folder = std::string(LAUNCHER_BINARY_DIR) + "/display";
    // Only makes sure the folder exists; the failure when it is already there is ignored. The name
    // returned is the Unix path, and callers convert it with WinePath.
    CreateDirectoryA(WinePath(folder).c_str(), nullptr);
    return folder + "/" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(InterlockedIncrement(&serial)) + ".ppm";
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Skips blanks and comment lines of a PPM header, then reads one number.
int PpmNumber(const std::string& bytes, size_t& at) {
    // Loops because a comment can follow blanks and blanks can follow a comment, e.g. "P6\n#
    // made\n640 480\n255\n" gives 640, 480 and 255.
    for (;;) {
        while (at < bytes.size() && isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        if (at < bytes.size() && bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
            continue;
        }
        break;
    }
    int value = 0;
    // No digits at this point gives 0.
    while (at < bytes.size() && isdigit(static_cast<unsigned char>(bytes[at])))
        value = value * 10 + (bytes[at++] - '0');
    return value;
}

Picture PictureOfPpm(const std::string& bytes) {
    Picture picture;
    // Only binary PPM ("P6") is read; anything else, including the empty string from an unreadable
    // file, gives an empty picture.
    if (bytes.compare(0, 2, "P6") != 0)
        return picture;
    size_t at = 2;
    const int width = PpmNumber(bytes, at);
    const int height = PpmNumber(bytes, at);
    // The maximum value is skipped, and the data is read as three bytes a pixel whatever that
    // value is.
    PpmNumber(bytes, at);
    ++at; // the single blank after the maximum value
    // Widened to size_t before multiplying; 640x480 gives 921600 bytes.
    const size_t size = static_cast<size_t>(width) * height * 3;
    // Data shorter than the header promises leaves the picture empty, so probes return
    // CLR_INVALID.
    if (bytes.size() < at + size)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
    return picture;
}

// xdotool takes the text as one argument: quoted for the command line Wine splits.
std::string Quoted(const std::string& text) {
    // For example a"b\c becomes "a\"b\\c".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

RealInputTurn::RealInputTurn() : mutex_(CreateMutexA(nullptr, FALSE, "LauncherTestsRealInput")) {
    // An owner that ended without releasing hands the turn on (WAIT_ABANDONED).
    if (mutex_ != nullptr)
        WaitForSingleObject(mutex_, 120000);
    // Recorded only after the wait, so the position restored is the one this test started from.
    pointerKnown_ = GetCursorPos(&pointer_) != FALSE;
}

RealInputTurn::~RealInputTurn() {
    // The pointer goes back before the mutex is released, so the next holder starts with it in
    // place.
    if (pointerKnown_)
        MoveMouse(pointer_.x, pointer_.y);
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

bool Xdotool(const std::string& arguments) {
    // A status other than 0, and the -1 from a run that did not start or end, both give false.
    return RunDisplay("xdo " + arguments) == 0;
}

void Click(int x, int y) {
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

RECT ClientOnScreen(HWND window) {
    RECT client = {};
    // The client rectangle starts at (0,0); ClientToScreen gives its origin on screen, e.g. a
    // 300x200 client at (50,80) becomes (50,80,350,280).
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    OffsetRect(&client, origin.x, origin.y);
    return client;
}

void ClickOn(HWND window) {
    RECT box = {};
    GetWindowRect(window, &box);
    // The middle of the whole window rectangle, frame included: (100,100,300,200) clicks at
    // (200,150).
    Click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
}

void MoveMouse(int x, int y) {
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
}

void PressKeys(const std::string& keys) {
    Xdotool("key --clearmodifiers " + keys);
}

void TypeText(const std::string& text) {
    Xdotool("type --clearmodifiers --delay 20 " + Quoted(text));
}

Picture Screenshot() {
    // A shot that fails gives an empty picture, which Match scores 0 because every probe is
    // CLR_INVALID.
    const std::string out = ShotFile();
    if (RunDisplay("shot " + out) != 0)
        return Picture();
    const std::string windowsOut = WinePath(out);
    const Picture picture = PictureOfPpm(ReadBytes(windowsOut));
    DeleteFileA(windowsOut.c_str());
    return picture;
}

double Match(const Picture& screen, int left, int top, const Picture& expected) {
    // An empty expected picture scores 0, which also avoids dividing by zero.
    if (expected.width == 0 || expected.height == 0)
        return 0;
    int matching = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            // Screen points outside the shot give CLR_INVALID and count as mismatches.
            if (NearColour(screen.At(left + x, top + y), expected.At(x, y), 3))
                ++matching;
        }
    }
    // For example 90 matching pixels of a 10x10 picture give 0.9.
    return static_cast<double>(matching) / (expected.width * expected.height);
}

bool WaitForPicture(int left, int top, const Picture& expected, double share, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    // The loop body runs at least once, so a timeout of 0 still takes one shot; the unsigned
    // subtraction stays right when GetTickCount wraps.
    do {
        if (Match(Screenshot(), left, top, expected) >= share)
            return true;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

bool NearColour(COLORREF actual, COLORREF expected, int tolerance) {
    // The channels are bytes promoted to int, so the differences may be negative before std::abs.
    return actual != CLR_INVALID && expected != CLR_INVALID &&
           std::abs(GetRValue(actual) - GetRValue(expected)) <= tolerance &&
           std::abs(GetGValue(actual) - GetGValue(expected)) <= tolerance &&
           std::abs(GetBValue(actual) - GetBValue(expected)) <= tolerance;
}

std::string DescribeColour(COLORREF colour) {
    if (colour == CLR_INVALID)
        return "(none)";
    // "#rrggbb" and its zero byte take 8 characters; RGB(255,0,16) prints "#ff0010".
    char text[16];
    snprintf(text, sizeof(text), "#%02x%02x%02x", GetRValue(colour), GetGValue(colour),
             GetBValue(colour));
    return text;
}

} // namespace testing_support
