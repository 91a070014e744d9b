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

// Joins the path onto the build directory the macro names; FixtureFile and WriteFixtureFile pass
// the result through WinePath before opening it.
std::string UnixBuildPath(const std::string& relative) {
    return std::string(LAUNCHER_BINARY_DIR) + "/" + relative;
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Any attributes count, so a directory of that name also exists.
bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Copies the bitmap out as 32-bit pixels and drops the fourth byte of each. A stored B=10, G=20,
// R=30 becomes rgb 30, 20, 10.
Picture PictureOfBitmap(HBITMAP bitmap, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks for top-down rows, so row 0 of the result is the picture's top row.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The screen DC only supplies the device the DIB conversion needs and is released at once.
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

// Creates the key under HKEY_CURRENT_USER when it is missing and throws on failure; the caller
// must close the returned key.
HKEY CreateKey(const char* path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the registry key");
    return key;
}

// A null value deletes the value instead of writing it. The length written includes the
// terminating NUL, so "ru" stores 3 bytes.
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

// EnumChildWindows callback: returning FALSE stops the walk at the first child whose text matches
// exactly, so found stays null when none does.
BOOL CALLBACK MatchText(HWND window, LPARAM parameter) {
    TextSearch* search = reinterpret_cast<TextSearch*>(parameter);
    if (WindowTextOf(window) == search->text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Fields in order: position and size on the window, the resource numbers for normal, hover,
// pressed and disabled, then alpha. The close button's middle is at 540+12, 0+12.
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

// Loads the resource without alpha, so the pixels come out as stored.
Picture SkinBitmap(int number) {
    BitmapSlot slot;
    slot.Load(number, false);
    return PictureOfBitmap(slot.Get(), slot.Width(), slot.Height());
}

// Cuts the rectangle out of the same background resource PaintedOnBackground draws on, row by row.
// For a whole picture 100 wide, pixel x=10, y=2 starts at (2*100+10)*3 = 630.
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
    // The source DC is released before paint runs, so paint sees only the canvas holding the
    // background.
    SelectObject(source, previousSource);
    DeleteDC(source);
    paint(canvas);
    // The result bitmap is taken out of the canvas before GetDIBits reads it, since a bitmap still
    // selected into a DC cannot be read.
    SelectObject(canvas, previousCanvas);
    DeleteDC(canvas);
    ReleaseDC(nullptr, screen);
    Picture out = PictureOfBitmap(result, width, height);
    DeleteObject(result);
    return out;
}

// Builds an unparented button whose size comes from its normal picture, and paints it the way the
// window does, over the background where it sits.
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
    // The first query only learns the type and size; the bytes are read only for a non-empty
    // REG_BINARY value, and anything else gives an empty string.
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
    // FALSE lets the copy overwrite an executable left in the folder.
    if (!CopyFileA(exe.c_str(), (folder_.Path() + exeName_ + ".exe").c_str(), FALSE))
        throw std::runtime_error("cannot copy " + exe);
    // The program opens its log before the command line's settings join; the files beside
    // it are read by then.
    if (program == Program::Launcher)
        WriteFile("setup.ini", "[log]\r\nlevel=15\r\n");
}

// A failed test shows the end of the program's log, which says what the program saw.
Host::~Host() {
    // The running program is dropped before the log is read.
    running_.reset();
    if (::testing::Test::HasFailure()) {
        const std::string log = Log();
        // Only the last 4000 characters are printed; a 10000-character log prints from offset
        // 6000.
        printf("---- end of %s%s.log ----\n%s\n----\n", folder_.Path().c_str(), exeName_.c_str(),
               log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    }
}

// Calling Start again replaces the running program held in running_.
void Host::Start(const std::string& arguments) {
    // The fixture's servers sign their revisions with a key of their own.
    const std::string key = FixtureFile("keys/publisher.b64");
    // The key file's bytes are appended to the command line as they are.
    running_.reset(new testing_support::RunningProgram(
        folder_.Path() + exeName_ + ".exe",
        arguments + " log.level=15 updater.publisher_key=" + key));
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

HWND Host::WaitForBox(DWORD timeoutMs) const {
    HWND box = WaitForWindow("#32770", timeoutMs);
    // Only a box that was found is raised.
    if (box != nullptr)
        KeepOnTop(box);
    return box;
}

bool Host::WaitForLog(const std::string& text, DWORD timeoutMs) const {
    // The unsigned subtraction of tick counts stays correct when GetTickCount wraps. The log is
    // read again before each timeout check, every 50 ms.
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
    // -999 marks a Host that was never started.
    return running_ ? running_->WaitForExit(timeoutMs) : -999;
}

bool Host::IsRunning() const {
    return running_ && running_->IsRunning();
}

DWORD Host::ProcessId() const {
    return running_ ? running_->ProcessId() : 0;
}

void KeepOnTop(HWND window) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

POINT WindowOrigin(HWND window) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return POINT{rect.left, rect.top};
}

void ClickSkinButton(HWND form, const SkinButton& button) {
    const POINT origin = WindowOrigin(form);
    // For CloseButton this is the form's origin plus (552, 12).
    Click(origin.x + button.left + button.width / 2, origin.y + button.top + button.height / 2);
}

void ClickChild(HWND child) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    // Uses the child's screen rectangle, so the point holds wherever the parent sits.
    Click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

std::wstring WindowTextOf(HWND window) {
    wchar_t text[1024] = {0};
    // Text longer than 1023 characters is cut off.
    GetWindowTextW(window, text, 1024);
    return text;
}

HWND ChildWithText(HWND parent, const std::wstring& text) {
    TextSearch search = {text, nullptr};
    // EnumChildWindows also walks grandchildren, so a match may be nested below parent.
    EnumChildWindows(parent, MatchText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace ui_test
