// The library's exports: registration, the game list and the host's announcements.

#include "GameWindow_win.h"
#include "PluginState_win.h"
#include "SamplePlugin.h"

#include <atomic>

namespace {

// The one handle this library gives out; any other value is refused.
const int32_t kRegistrationHandle = 0x53470001;
const char kGameList[] = "dice\r\nroulette";

std::atomic<int> registrations{0};

bool IsRegistered(int32_t handle) {
    return handle == kRegistrationHandle && registrations > 0;
}

// Window procedures of this library stay in use as long as any table is open, so the library
// must never be unloaded once a class of it is registered.
void PinLibrary() {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinLibrary), &pinned);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        sample_games::SetModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" {

int32_t WINAPI RegisterPlugin(void) {
    if (!sample_games::RegisterGameWindowClass())
        return 0;
    PinLibrary();
    ++registrations;
    return kRegistrationHandle;
}

const char* WINAPI GetPluginClassName(int32_t handle) {
    return IsRegistered(handle) ? sample_games::kGameWindowClassName : nullptr;
}

const char* WINAPI GetPluginGameList(int32_t handle) {
    return IsRegistered(handle) ? kGameList : nullptr;
}

void WINAPI UnregisterPlugin(int32_t handle) {
    if (!IsRegistered(handle))
        return;
    if (--registrations == 0)
        sample_games::UnregisterGameWindowClass();
}

void WINAPI SetMouseVisible(int32_t visible) {
    sample_games::AnnounceMouse(visible != 0);
}

void WINAPI SetSoundEnabled(int32_t enabled) {
    sample_games::AnnounceSound(enabled != 0);
}

void WINAPI SetLanguage(int32_t language) {
    sample_games::AnnounceLanguage(language);
}

} // extern "C"
