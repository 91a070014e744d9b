#include "UiTestSupport.h"

#include "support/HostCommand.h"
#include "ui/GraphicControls.h"
#include "ui/Graphics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ui_test {

namespace {

const DWORD CommandTimeoutMs = 20000;

std::string UnixBuildPath(const std::string& relative) {
    return std::string(LAUNCHER_BINARY_DIR) + "/" + relative;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file name under the build tree for one command's results, unique in the whole run.
std::string CommandFile(const char* suffix) {
    static LONG serial = 0;
    CreateDirectoryA(testing_support::WinePath(UnixBuildPath("ui_desktop")).c_str(), nullptr);
    return UnixBuildPath("ui_desktop/" + std::to_string(GetCurrentProcessId()) + "_" +
                         std::to_string(InterlockedIncrement(&serial)) + suffix);
}

// Runs desktop.py and waits for the file that says it has finished; its exit status.
int RunDesktop(const std::string& arguments) {
    const std::string done = CommandFile(".done");
    const std::string script = std::string(LAUNCHER_SOURCE_DIR) + "/tests/ui/desktop.py";
    if (!testing_support::RunHostPython(script,
                                        arguments.substr(0, arguments.find(' ')) + " " + done +
                                            arguments.substr(arguments.find(' ')),
                                        CommandTimeoutMs))
        return -1;
    const std::string windowsDone = testing_support::WinePath(done);
    const DWORD start = GetTickCount();
    while (!FileExists(windowsDone)) {
        if (GetTickCount() - start > CommandTimeoutMs)
            return -1;
        Sleep(20);
    }
    const std::string status = ReadBytes(windowsDone);
    DeleteFileA(windowsDone.c_str());
    return atoi(status.c_str());
}

// Skips blanks and comment lines of a PPM header, then reads one number.
int PpmNumber(const std::string& bytes, size_t& at) {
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
    while (at < bytes.size() && isdigit(static_cast<unsigned char>(bytes[at])))
        value = value * 10 + (bytes[at++] - '0');
    return value;
}

Picture PictureOfBitmap(HBITMAP bitmap, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, height, bgra.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        picture.rgb[i * 3] = bgra[i * 4 + 2];
        picture.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        picture.rgb[i * 3 + 2] = bgra[i * 4];
    }
    return picture;
}

bool Near(COLORREF a, COLORREF b) {
    return abs(GetRValue(a) - GetRValue(b)) <= 3 && abs(GetGValue(a) - GetGValue(b)) <= 3 &&
           abs(GetBValue(a) - GetBValue(b)) <= 3;
}

HKEY CreateKey(const char* path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the registry key");
    return key;
}

void SetString(const char* path, const char* name, const char* value) {
    HKEY key = CreateKey(path);
    if (value)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(strlen(value) + 1));
    else
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

struct TextSearch {
    std::wstring text;
    HWND found;
};

BOOL CALLBACK MatchText(HWND window, LPARAM parameter) {
    TextSearch* search = reinterpret_cast<TextSearch*>(parameter);
    if (WindowTextOf(window) == search->text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

const SkinButton CloseButton = {540, 0, 24, 24, 1014, 1015, 1016, 1014, false};
const SkinButton StartButton = {403, 242, 128, 42, 1026, 1046, 1028, 1027, true};
const SkinButton StartButtonRussian = {403, 242, 128, 42, 1041, 1048, 1043, 1042, true};
const SkinButton InstallButton = {403, 242, 128, 42, 1038, 1047, 1040, 1039, true};

std::string FixtureFile(const std::string& relative) {
    return ReadBytes(testing_support::WinePath(UnixBuildPath("ui_servers/" + relative)));
}

void WriteFixtureFile(const std::string& relative, const std::string& bytes) {
    std::ofstream out(testing_support::WinePath(UnixBuildPath("ui_servers/" + relative)),
                      std::ios::binary);
    out << bytes;
}

bool Xdotool(const std::string& arguments) {
    return RunDesktop("xdo " + arguments) == 0;
}

void Click(int x, int y) {
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

void MoveMouse(int x, int y) {
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
}

Picture Screenshot() {
    const std::string out = CommandFile(".ppm");
    Picture picture;
    if (RunDesktop("shot " + out) != 0)
        return picture;
    const std::string windowsOut = testing_support::WinePath(out);
    const std::string bytes = ReadBytes(windowsOut);
    DeleteFileA(windowsOut.c_str());
    if (bytes.compare(0, 2, "P6") != 0)
        return picture;
    size_t at = 2;
    const int width = PpmNumber(bytes, at);
    const int height = PpmNumber(bytes, at);
    PpmNumber(bytes, at);
    ++at; // the single blank after the maximum value
    const size_t size = static_cast<size_t>(width) * height * 3;
    if (bytes.size() < at + size)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
    return picture;
}

double Match(const Picture& screen, int left, int top, const Picture& expected) {
    if (expected.width == 0 || expected.height == 0)
        return 0;
    int matching = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (screen.Contains(left + x, top + y) &&
                Near(screen.At(left + x, top + y), expected.At(x, y)))
                ++matching;
        }
    }
    return static_cast<double>(matching) / (expected.width * expected.height);
}

bool WaitForPicture(int left, int top, const Picture& expected, double share, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (Match(Screenshot(), left, top, expected) >= share)
            return true;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

Picture SkinBitmap(int number) {
    BitmapSlot slot;
    slot.Load(number, false);
    return PictureOfBitmap(slot.Get(), slot.Width(), slot.Height());
}

Picture BackgroundPart(int left, int top, int width, int height) {
    const Picture whole = SkinBitmap(1013);
    Picture part;
    part.width = width;
    part.height = height;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const size_t i = (static_cast<size_t>(y) * whole.width + x) * 3;
            part.rgb.insert(part.rgb.end(), whole.rgb.begin() + i, whole.rgb.begin() + i + 3);
        }
    return part;
}

Picture PaintedOnBackground(int left, int top, int width, int height,
                            const std::function<void(HDC)>& paint) {
    BitmapSlot background;
    background.Load(1013, false);
    HDC screen = GetDC(nullptr);
    HDC canvas = CreateCompatibleDC(screen);
    HDC source = CreateCompatibleDC(screen);
    HBITMAP result = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previousCanvas = SelectObject(canvas, result);
    HGDIOBJ previousSource = SelectObject(source, background.Get());
    BitBlt(canvas, 0, 0, width, height, source, left, top, SRCCOPY);
    SelectObject(source, previousSource);
    DeleteDC(source);
    paint(canvas);
    SelectObject(canvas, previousCanvas);
    DeleteDC(canvas);
    ReleaseDC(nullptr, screen);
    Picture out = PictureOfBitmap(result, width, height);
    DeleteObject(result);
    return out;
}

Picture ButtonOnBackground(int number, int left, int top, bool alpha) {
    ImageButton button(nullptr);
    button.normalPicture.Load(number, alpha);
    button.alphaPictures = alpha;
    return PaintedOnBackground(left, top, button.normalPicture.Width(),
                               button.normalPicture.Height(), [&](HDC dc) { button.Paint(dc); });
}

void SetMakerSetting(const char* name, const char* value) {
    SetString("Software\\Tolvik", name, value);
}

void SetUserValue(const char* name, const char* value) {
    SetString("Software\\Kestrelon", name, value);
}

std::string UserBinaryValue(const char* name) {
    HKEY key = CreateKey("Software\\Kestrelon");
    DWORD type = 0;
    DWORD size = 0;
    std::string bytes;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size > 0) {
        bytes.resize(size);
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&bytes[0]), &size);
    }
    RegCloseKey(key);
    return bytes;
}

void SetUserBinaryValue(const char* name, const std::string& bytes) {
    HKEY key = CreateKey("Software\\Kestrelon");
    RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

void DeleteUserValue(const char* name) {
    SetString("Software\\Kestrelon", name, nullptr);
}

// ---- Host ----

Host::Host(const std::string& name, Program program)
    : folder_("ui_" + name), program_(program),
      exeName_(program == Program::Launcher ? "launcher" : "UiHost") {
    const std::string exe = testing_support::BuildPath(exeName_ + ".exe");
    if (!CopyFileA(exe.c_str(), (folder_.Path() + exeName_ + ".exe").c_str(), FALSE))
        throw std::runtime_error("cannot copy " + exe);
}

// A failed test shows the end of the program's log, which says what the program saw.
Host::~Host() {
    running_.reset();
    if (::testing::Test::HasFailure()) {
        const std::string log = Log();
        printf("---- end of %s%s.log ----\n%s\n----\n", folder_.Path().c_str(), exeName_.c_str(),
               log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    }
}

void Host::Start(const std::string& arguments) {
    running_.reset(new testing_support::RunningProgram(folder_.Path() + exeName_ + ".exe",
                                                       arguments + " log.level=15"));
}

void Host::WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream out(folder_.Path() + name, std::ios::binary);
    out << content;
}

std::string Host::ReadFile(const std::string& name) const {
    return ReadBytes(folder_.Path() + name);
}

bool Host::Exists(const std::string& name) const {
    return FileExists(folder_.Path() + name);
}

HWND Host::WaitForWindow(const char* className, DWORD timeoutMs) const {
    return running_ ? running_->WaitForWindow(className, timeoutMs) : nullptr;
}

bool Host::WaitForLog(const std::string& text, DWORD timeoutMs) const {
    const DWORD start = GetTickCount();
    for (;;) {
        if (Log().find(text) != std::string::npos)
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
}

int Host::WaitForExit(DWORD timeoutMs) {
    return running_ ? running_->WaitForExit(timeoutMs) : -999;
}

bool Host::IsRunning() const {
    return running_ && running_->IsRunning();
}

DWORD Host::ProcessId() const {
    return running_ ? running_->ProcessId() : 0;
}

POINT WindowOrigin(HWND window) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return POINT{rect.left, rect.top};
}

void ClickSkinButton(HWND form, const SkinButton& button) {
    const POINT origin = WindowOrigin(form);
    Click(origin.x + button.left + button.width / 2, origin.y + button.top + button.height / 2);
}

void ClickChild(HWND child) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    Click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

std::wstring WindowTextOf(HWND window) {
    wchar_t text[1024] = {0};
    GetWindowTextW(window, text, 1024);
    return text;
}

HWND ChildWithText(HWND parent, const std::wstring& text) {
    TextSearch search = {text, nullptr};
    EnumChildWindows(parent, MatchText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace ui_test
