#pragma once

// What the library keeps for the whole process: the host's announcements, the open game
// windows that show them, and the library's own module.

#include <windows.h>

namespace sample_games {

// The last values the host announced. Mouse and sound are 1 or 0, and -1 while the host has
// announced nothing; the language is the number as announced.
struct Announcements {
    int mouse = -1;
    int sound = -1;
    bool languageKnown = false;
    int language = 0;
};

Announcements CurrentAnnouncements();
void AnnounceMouse(int visible);
void AnnounceSound(int enabled);
void AnnounceLanguage(int language);

// Posted to every open game window when an announcement changes.
const UINT kAnnouncementsChanged = WM_APP + 1;

void AddGameWindow(HWND window);
void RemoveGameWindow(HWND window);

void SetModuleInstance(HINSTANCE instance);
HINSTANCE ModuleInstance();

} // namespace sample_games
