#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"

// An icon in the notification area that belongs to one window: it tells the window about
// clicks through a message of its own, shows a tip, and can show a balloon while it is there.
class TrayIcon {
public:
    // Balloon icons.
    enum BalloonIcon { NoIcon = 0, InfoIcon = 1, WarningIcon = 2, ErrorIcon = 3 };

    explicit TrayIcon(unsigned id);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void SetWindow(HWND value) { window = value; }
    void SetCallbackMessage(unsigned value) { callbackMessage = value; }
    // Takes effect at once while the icon is shown.
    void SetIcon(HICON value);

    void Add();
    void Remove();
    // Keeps at most 127 characters.
    void SetTip(const slib::string& text);
    // Shown only while the icon is in the notification area, for 10 seconds; keeps at most
    // 255 characters of the text and 63 of the title.
    void ShowBalloon(const slib::string& text, const slib::string& title, int icon);

    bool IsAdded() const { return added; }
    unsigned Id() const { return id; }
    const slib::string& Tip() const { return tip; }

private:
    unsigned id;
    HWND window = nullptr;
    unsigned callbackMessage = 0;
    HICON icon = nullptr;
    slib::string tip;
    bool added = false;
};
