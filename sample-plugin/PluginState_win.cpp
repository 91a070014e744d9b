/*
 * Keeps the host's announcements in atomics and a mutex-guarded list of open game windows. Each
 * Announce function stores its value, then posts kAnnouncementsChanged to every listed window,
 * which reads the values back through CurrentAnnouncements. The module instance is stored by
 * SetModuleInstance and read by ModuleInstance.
 */
#include "PluginState_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace sample_games {

namespace {

// -1 means the host has announced nothing yet; the Announce functions store only 1 or 0.
std::atomic<int> mouseState{-1};
std::atomic<int> soundState{-1};
// Kept apart from languageState because any int is a valid language number, so no value of it can
// mean "not announced".
std::atomic<bool> languageKnown{false};
std::atomic<int> languageState{0};

// Hosts call the exports on their main thread, but nothing stops a host from announcing on
// another one, so the window list is guarded.
std::mutex windowsLock;
std::vector<HWND> gameWindows;

HINSTANCE moduleInstance = nullptr;

void TellGameWindows() {
    std::lock_guard<std::mutex> lock(windowsLock);
    for (HWND window : gameWindows)
        PostMessageW(window, kAnnouncementsChanged, 0, 0);
}

} // namespace

// Each field is loaded on its own, so an announcement made during this call may show in some
// fields and not in others.
Announcements CurrentAnnouncements() {
    Announcements now;
    now.mouse = mouseState;
    now.sound = soundState;
    now.languageKnown = languageKnown;
    now.language = languageState;
    return now;
}

void AnnounceMouse(int visible) {
    mouseState = visible ? 1 : 0;
    TellGameWindows();
}

void AnnounceSound(int enabled) {
    soundState = enabled ? 1 : 0;
    TellGameWindows();
}

void AnnounceLanguage(int language) {
    languageState = language;
    // Set after the number, so a reader that finds languageKnown true also finds the announced
    // number.
    languageKnown = true;
    TellGameWindows();
}

void AddGameWindow(HWND window) {
    std::lock_guard<std::mutex> lock(windowsLock);
    gameWindows.push_back(window);
}

void RemoveGameWindow(HWND window) {
    std::lock_guard<std::mutex> lock(windowsLock);
    // Removes every copy of the handle; a handle not in the list leaves it unchanged.
    gameWindows.erase(std::remove(gameWindows.begin(), gameWindows.end(), window),
                      gameWindows.end());
}

void SetModuleInstance(HINSTANCE instance) {
    moduleInstance = instance;
}

HINSTANCE ModuleInstance() {
    return moduleInstance;
}

} // namespace sample_games
