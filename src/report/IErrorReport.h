#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"
#include "gateway/TrafficObserver.h"

#include <cstdint>

// The error report as the rest of the program uses it for the whole main-loop phase: it files
// reports (the traffic watchers', the movie's), keeps the installation's revision and
// identifier for their header, and may run the error-report button over the movie, which
// the main window keeps in step with itself.
class IErrorReport : public IErrorReporter {
public:
    ~IErrorReport() override {}

    // The values the report header carries.
    virtual void SetRevision(int32_t revision) = 0;
    virtual void SetTerminalId(const slib::string& terminalId) = 0;

    // Shows the button over `covered` (the movie's window), at the offsets from the anchored
    // edges ("right,top", ...) of `followed` (the main window), on the report's own thread.
    virtual void StartButton(HWND covered, const slib::string& anchors, int offsetX, int offsetY,
                             HWND followed) = 0;
    // The window asked for a report's picture from now on: the movie's, or null while no movie
    // runs (a game took its place), when the screen is copied.
    virtual void SetScreenshotSource(HWND movie) = 0;
    // Whether the button's thread runs, and its identifier (0 when it does not).
    virtual bool IsButtonRunning() const = 0;
    virtual uint32_t ButtonThreadId() const = 0;
    // The followed window moved or changed its size: the button takes its place again.
    virtual void FollowedWindowMoved() = 0;
    // Keeps the button above other windows, or lets them cover it.
    virtual void SetButtonTopmost(bool topmost) = 0;
    // Asks the button's thread to end once the user has closed its dialog.
    virtual void StopButton() = 0;
};
