// Shared by the window tests: real mouse and keyboard on the test display, screenshots with
// pixel probes, the skin's pictures as the window should show them, and a running copy of
// the start-up stand-in (tests/ui/host/UiHost.cpp) in a folder of its own.
#pragma once

#include "support/ProgramRunner.h"
#include "support/Display.h"
#include "support/ScratchFolder.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui_test {

// Ports of tests/ui/servers/ui_fixture.py.
const char* const ServiceUrl = "http://127.0.0.1:18860/updateurl.cgi";
const char* const ClosedServiceUrl = "http://127.0.0.1:18861/updateurl.cgi";
const char* const LoginServiceUrl = "http://127.0.0.1:18862/updateurl.cgi";

// The file the fixture left under BINARY_DIR/ui_servers, or writes there.
std::string FixtureFile(const std::string& relative);
void WriteFixtureFile(const std::string& relative, const std::string& bytes);

// ---- the display ----

using testing_support::Click;
using testing_support::Match;
using testing_support::MoveMouse;
using testing_support::Picture;
using testing_support::Screenshot;
using testing_support::WaitForPicture;
using testing_support::Xdotool;

// ---- the skin ----

// A bitmap resource of the program as 32-bit BGRA rows (not premultiplied), with its size.
Picture SkinBitmap(int number);
// What a skinned button should look like on the window: the picture drawn the way the window
// draws it, over the background where the button sits.
Picture ButtonOnBackground(int picture, int left, int top, bool alpha);
// The background's pixels in the rectangle.
Picture BackgroundPart(int left, int top, int width, int height);
// The background's rectangle with `paint` drawn over it (its origin at the rectangle's
// top-left corner), as the window paints its controls.
Picture PaintedOnBackground(int left, int top, int width, int height,
                            const std::function<void(HDC)>& paint);

// The pictures of the window's buttons and where they sit.
struct SkinButton {
    int left, top, width, height;
    int normal, hover, pressed, disabled;
    bool alpha;
};
extern const SkinButton CloseButton;
extern const SkinButton StartButton;
extern const SkinButton StartButtonRussian;
extern const SkinButton InstallButton;

// ---- the registry ----

void SetMakerSetting(const char* name, const char* value);
void SetUserValue(const char* name, const char* value);
// The raw bytes of a binary value under the user's key; empty when missing.
std::string UserBinaryValue(const char* name);
void SetUserBinaryValue(const char* name, const std::string& bytes);
void DeleteUserValue(const char* name);

// ---- the program ----

// Which program a test runs: the launcher itself, or the start-up stand-in, which shows a
// plain main window after Start and runs the periodic check at a test's pace.
enum class Program { Launcher, StandIn };

class Host {
public:
    explicit Host(const std::string& name, Program program = Program::StandIn);
    ~Host();

    // Starts the program with the arguments (plus a detailed log).
    void Start(const std::string& arguments);
    void WriteFile(const std::string& name, const std::string& content) const;
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const;
    std::string Folder() const { return folder_.Path(); }

    HWND WaitForWindow(const char* className, DWORD timeoutMs = 20000) const;
    HWND WaitForForm() const { return WaitForWindow("ProgressForm"); }
    HWND WaitForMainWindow(DWORD timeoutMs = 20000) const {
        return WaitForWindow(program_ == Program::Launcher ? "LAUNCHER" : "UiHostMainWindow",
                             timeoutMs);
    }
    // A message box (or other dialog of the system's dialog class) of the program.
    // It is kept above the program's other windows, which the tests keep on top.
    HWND WaitForBox(DWORD timeoutMs = 10000) const;

    std::string Log() const { return ReadFile(exeName_ + ".log"); }
    // The pack beside the program.
    std::string PackPath() const {
        return Folder() + (program_ == Program::Launcher ? exeName_ + ".dat" : "pack.dat");
    }
    bool WaitForLog(const std::string& text, DWORD timeoutMs) const;
    int WaitForExit(DWORD timeoutMs = 20000);
    bool IsRunning() const;
    DWORD ProcessId() const;

private:
    testing_support::ScratchFolder folder_;
    Program program_;
    std::string exeName_;
    std::unique_ptr<testing_support::RunningProgram> running_;
};

// Keeps the program's window above the windows of tests of other labels that share the
// display, so that what is probed and clicked is this window.
void KeepOnTop(HWND window);
// The window's top-left corner on the screen.
POINT WindowOrigin(HWND window);
// Clicks the middle of a button of the skinned window.
void ClickSkinButton(HWND form, const SkinButton& button);
// Clicks the middle of a child window (a control, a message box's button).
void ClickChild(HWND child);
// The text of a window as wide characters.
std::wstring WindowTextOf(HWND window);
// The child window with the text, or null.
HWND ChildWithText(HWND parent, const std::wstring& text);

} // namespace ui_test
