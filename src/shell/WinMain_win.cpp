#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "shell/Startup.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    // The log starts with the process, from the settings beside the program, so that its
    // first lines come before anything start-up does.
    slib::AttachParentConsole();
    slib::Logger::Instance().ReadConfiguration();
    try {
        Startup startup(instance, commandLine, showCommand);
        return startup.Run();
    } catch (const slib::exception& error) {
        // Only the single-instance mutex can fail this early: no guard is in place yet.
        MessageBoxA(nullptr, error.Message().CStr(), "Error", MB_OK | MB_ICONERROR);
        return -1;
    }
}
