#pragma once

#include "foundation/NamedMutex.h"
#include "foundation/String.h"
#include "foundation/WinTypes.h"

#include <memory>

class ContentBridge;
class IErrorReport;
class PlayerModule;
class PluginManager;

// The program's life on the main thread: start-up in a fixed order, the main loop and the
// shutdown that reverses it. Run returns the process's exit code.
class Startup {
public:
    Startup(HINSTANCE instance, const char* commandLine, int showCommand);
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
    ~Startup();

    int Run();

private:
    bool TakeSingleInstance();
    int RunGuarded();
    int StartAndLoop();
    bool LoadPlayer();
    void CreateErrorReport();
    void CreatePluginManager();
    void InitialiseMainWindow(HWND window);
    void RunScreens(HWND window);
    void StartErrorReportButton(HWND window);
    void Shutdown();
    void ShutdownQuietly();
    void FinalCleanUp();

    HINSTANCE instance_;
    slib::string commandLine_;
    int showCommand_;
    std::unique_ptr<slib::NamedMutex> instanceMutex_;
    std::unique_ptr<PlayerModule> player_;
    std::unique_ptr<ContentBridge> bridge_;
    std::unique_ptr<IErrorReport> errorReport_;
    std::unique_ptr<PluginManager> plugins_;
};

// The caption of message boxes and windows, read from "general" at start-up.
slib::string AppCaption();

// The name of the mutex that keeps a second copy of the program from starting.
extern const char kSingleInstanceMutex[];
