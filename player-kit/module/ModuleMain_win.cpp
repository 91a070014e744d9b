/*
 * Exports the open and close calls of a Windows player module. Opening checks the interface
 * version, starts Winsock, registers the player window class and sets automation from the
 * environment, and closing undoes those steps. A repeated open returns the class name without
 * redoing the work, and close does nothing unless an open succeeded.
 */
#include "../common/ModuleInterface.h"
#include "PlayerAutomationProtocol.h"
#include "PlayerWindow_win.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

// The module's entry points: the kit opens it once after loading it and closes it once
// before unloading it.

namespace {

// Kept from DllMain for registering and unregistering the window class.
HINSTANCE moduleInstance = nullptr;
bool opened = false;

std::wstring WindowClassName() {
    const std::string narrow = kPlayerWindowClass;
    return std::wstring(narrow.begin(), narrow.end());
}

// True only when the variable is exactly "1". The call returns 1 only for a one-character value,
// and a value too long for the buffer returns a larger required size.
bool AutomationRequested() {
    char value[8] = {0};
    const DWORD length = GetEnvironmentVariableA(kPlayerAutomationVariable, value, sizeof(value));
    return length == 1 && value[0] == '1';
}

// A window may be destroyed only by its own thread, so windows of other threads are sent a request
// instead. The request waits at most 2 seconds, and not at all for a hung thread.
void EndWindow(HWND window) {
    DWORD ignored = 0;
    if (GetWindowThreadProcessId(window, &ignored) == GetCurrentThreadId()) {
        DestroyWindow(window);
        return;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, player::kPlayerDestroyMessage, 0, 0, SMTO_ABORTIFHUNG, 2000,
                        &result);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) const char* PlayerModuleOpen(uint32_t interfaceVersion) {
    if (interfaceVersion != kPlayerModuleInterfaceVersion)
        return nullptr;
    if (opened)
        return kPlayerWindowClass;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return nullptr;
    const std::wstring className = WindowClassName();
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = player::PlayerWindow::WindowProc;
    // Room for one pointer per window.
    windowClass.cbWndExtra = sizeof(void*);
    windowClass.hInstance = moduleInstance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassExW(&windowClass)) {
        WSACleanup();
        return nullptr;
    }
    player::EnableAutomation(AutomationRequested());
    opened = true;
    return kPlayerWindowClass;
}

extern "C" __declspec(dllexport) void PlayerModuleClose() {
    if (!opened)
        return;
    // Windows are ended before the class is unregistered, since a class that still has windows
    // cannot be unregistered.
    player::ForEachPlayerWindow(EndWindow);
    UnregisterClassW(WindowClassName().c_str(), moduleInstance);
    WSACleanup();
    player::EnableAutomation(false);
    opened = false;
}
