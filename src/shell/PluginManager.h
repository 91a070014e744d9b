#pragma once

#include "foundation/HashMap.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "foundation/WinTypes.h"

#include <cstdint>

// Every export of a plug-in library uses the system's calling convention, which differs from
// the compiler's own only on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define PLUGIN_CALL __stdcall
#else
#define PLUGIN_CALL
#endif

// What a game window receives as its creation parameter; valid only while it is created.
struct GameLaunchParams {
    const char* ip;
    int32_t port;
    const char* session;
};

// One loaded plug-in library and its entry points. Destroying it neither calls nor unloads
// the library.
class PluginIntf {
public:
    typedef int32_t(PLUGIN_CALL* RegisterFunction)();
    typedef const char*(PLUGIN_CALL* TextFunction)(int32_t handle);
    typedef void(PLUGIN_CALL* HandleFunction)(int32_t handle);
    typedef void(PLUGIN_CALL* SettingFunction)(int32_t value);

    // Loads the library from that full path; `module` stays null when it does not load or
    // lacks one of the four required entry points.
    void Load(const slib::string& libraryPath);
    bool Register();
    void Unregister();
    slib::string ClassName() const;
    slib::string GameList() const;

    slib::string path;
    HMODULE module = nullptr;
    int32_t handle = 0;
    RegisterFunction registerPlugin = nullptr;
    TextFunction getClassName = nullptr;
    TextFunction getGameList = nullptr;
    HandleFunction unregisterPlugin = nullptr;
    SettingFunction setMouseVisible = nullptr;
    SettingFunction setSoundEnabled = nullptr;
    SettingFunction setLanguage = nullptr;

private:
    void Forget();
};

// The plug-in games: the registered libraries, which of them provides which game, and the
// three settings every plug-in is told about. One instance lives for the main-loop phase and
// is published while it does.
class PluginManager {
public:
    PluginManager();
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // The published manager, or null.
    static PluginManager* Current();
    static void Publish(PluginManager* manager);

    // Loads the plug-in libraries that lie beside the program, then tells them the current
    // sound and language.
    void LoadPlugins();
    // Registers every "*.dll" of the folder, in the order the folder lists them, each by its
    // full path.
    void LoadPluginsFrom(const slib::string& folder);
    // Loads and registers one library and takes the games it lists that no earlier library
    // provides; false when the library is not a registered plug-in.
    bool RegisterLibrary(const slib::string& libraryPath);

    // A plug-in whose entry point raises is logged and skipped; the others are still told.
    void AnnounceMouse(bool visible);
    void AnnounceSound(bool enabled);
    void AnnounceLanguage(int32_t number);
    void UpdateSound(bool enabled);
    void UpdateLanguage(int32_t number);

    // The games of every plug-in, joined with ";".
    slib::string GamesText() const;
    // Creates the game's window in the main window (or as a pop-up before there is one).
    bool StartGame(const slib::string& game, const slib::string& session, int32_t port,
                   const slib::string& ip);
    // Unregisters every plug-in; the libraries stay loaded.
    void Shutdown();

    bool mouseVisible = true;
    slib::CPointerList<PluginIntf> plugins{true};
    slib::HashMap<PluginIntf*> games;
    slib::StringList gameNames;
    HWND mainWindow = nullptr;
    HWND gameWindow = nullptr;
    bool soundEnabled = false;
    int32_t language = 0;
};
