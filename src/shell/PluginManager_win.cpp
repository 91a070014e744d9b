/*
 * Loads plug-in libraries, binds their exports by name, registers them, records which plug-in
 * provides each game, tells them the shared settings and opens game windows. PluginIntf holds one
 * library: Load binds the entry points, and Register obtains the nonzero handle that ClassName,
 * GameList and Unregister pass back. PluginManager keeps the registered PluginIntf objects in
 * `plugins`, while `games` points into them, so Shutdown clears the map before the list. The
 * published manager is one file-level pointer, which the destructor clears if it still points at
 * that manager.
 */
#include "shell/PluginManager.h"

#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/StringList.h"

#include <memory>
#include <windows.h>

using slib::string;

namespace {

PluginManager* publishedManager = nullptr;

// The detour through void* converts the system's procedure type to the wanted pointer type; a
// missing export gives null.
template <typename Function> Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A library that cannot be loaded is reported in the log, not in a box of the system's.
HMODULE LoadByFullPath(const string& path) {
    DWORD previousMode = 0;
    // Loading errors show no system box on this thread, and the previous mode is restored
    // afterwards.
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    // The path is a full one and the libraries it needs are looked for beside it first, so
    // that no library of the current folder or of the search path stands in for it.
    HMODULE module = LoadLibraryExA(path.CStr(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Restoring the error mode may change the last error, so it is saved and set again for Load to
    // log.
    const DWORD error = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    SetLastError(error);
    return module;
}

// Calls one announcement of a plug-in. Code of a plug-in is not ours: whatever it raises is
// logged here and goes no further, so the other plug-ins are still told and nothing unwinds
// through the message dispatch that asked for the announcement.
void Announce(const PluginIntf& plugin, PluginIntf::SettingFunction function, const char* name,
              int32_t value) {
    // A missing optional entry point is skipped without a message; Load already logged it.
    if (function == nullptr)
        return;
    try {
        function(value);
    } catch (...) {
        slib::Log(string::Format("[plugin] %s : %s failed", plugin.path.CStr(), name));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One library

void PluginIntf::Forget() {
    // Unregisters the library if it is registered, clears the required entry points and frees the
    // library, so that Load starts from nothing.
    if (handle != 0 && unregisterPlugin != nullptr)
        unregisterPlugin(handle);
    handle = 0;
    registerPlugin = nullptr;
    getClassName = nullptr;
    getGameList = nullptr;
    unregisterPlugin = nullptr;
    if (module != nullptr) {
        FreeLibrary(module);
        module = nullptr;
    }
}

void PluginIntf::Load(const string& libraryPath) {
    Forget();
    HMODULE loaded = LoadByFullPath(libraryPath);
    if (loaded == nullptr) {
        slib::Log(string::Format("[plugin] %s : not loaded (error %lu)", libraryPath.CStr(),
                                 static_cast<unsigned long>(GetLastError())));
        return;
    }
    registerPlugin = Export<RegisterFunction>(loaded, "RegisterPlugin");
    getClassName = Export<TextFunction>(loaded, "GetPluginClassName");
    getGameList = Export<TextFunction>(loaded, "GetPluginGameList");
    unregisterPlugin = Export<HandleFunction>(loaded, "UnregisterPlugin");
    setMouseVisible = Export<SettingFunction>(loaded, "SetMouseVisible");
    setSoundEnabled = Export<SettingFunction>(loaded, "SetSoundEnabled");
    setLanguage = Export<SettingFunction>(loaded, "SetLanguage");
    // The three setting exports are optional; without any of the four required ones the library is
    // freed and `module` stays null, which callers read as "not a plug-in".
    if (!registerPlugin || !getClassName || !getGameList || !unregisterPlugin) {
        FreeLibrary(loaded);
        return;
    }
    module = loaded;
    slib::Log(string::Format("[plugin] %s : loaded", libraryPath.CStr()));
    const struct {
        SettingFunction function;
        const char* name;
    } optional[] = {{setMouseVisible, "SetMouseVisible"},
                    {setSoundEnabled, "SetSoundEnabled"},
                    {setLanguage, "SetLanguage"}};
    for (const auto& entry : optional) {
        if (entry.function == nullptr)
            slib::Log(string::Format("[plugin] %s : %s is missed", libraryPath.CStr(), entry.name));
    }
    // The path is kept only for a library that loaded with all required entry points.
    path = libraryPath;
}

bool PluginIntf::Register() {
    if (module == nullptr)
        return false;
    slib::Log(string::Format("[%s] registering ...", path.CStr()));
    // A handle of 0 means the plug-in refused registration.
    handle = registerPlugin();
    slib::Log(string::Format("[%s] registered %s.", path.CStr(), handle != 0 ? "ok" : "fail"));
    return handle != 0;
}

void PluginIntf::Unregister() {
    if (module == nullptr || handle == 0)
        return;
    slib::Log(string::Format("[%s] unregistering ...", path.CStr()));
    unregisterPlugin(handle);
    slib::Log(string::Format("[%s] unregister.", path.CStr()));
}

string PluginIntf::ClassName() const {
    // Without a module the text is empty and the library is not called.
    return module != nullptr ? string(getClassName(handle)) : string();
}

string PluginIntf::GameList() const {
    return module != nullptr ? string(getGameList(handle)) : string();
}

// ---------------------------------------------------------------------------------------------
// The manager

PluginManager::PluginManager() = default;

PluginManager::~PluginManager() {
    if (publishedManager == this)
        publishedManager = nullptr;
}

PluginManager* PluginManager::Current() {
    return publishedManager;
}

void PluginManager::Publish(PluginManager* manager) {
    publishedManager = manager;
}

// The plug-ins come from the program's own folder only: a program started from a downloads
// folder must not run whatever library lies there. Started from its home folder, the program's
// folder is the current one.
void PluginManager::LoadPlugins() {
    LoadPluginsFrom(slib::Directory(slib::ExecutablePath()));
    // The current settings are told once all libraries are registered, so every plug-in learns
    // them even if they never change.
    AnnounceSound(soundEnabled);
    AnnounceLanguage(language);
}

void PluginManager::LoadPluginsFrom(const string& folder) {
    slib::StringList names;
    slib::FindFiles(folder, string(), "*.dll", names, false);
    // Each file's failure is only logged; the rest are still tried.
    for (int i = 0; i < names.Count; ++i)
        RegisterLibrary(slib::Combine(folder, names.Get(i)));
}

bool PluginManager::RegisterLibrary(const string& libraryPath) {
    // The unique pointer deletes the object on each early return; only a registered plug-in passes
    // to the list.
    std::unique_ptr<PluginIntf> plugin(new PluginIntf);
    plugin->Load(libraryPath);
    if (plugin->module == nullptr)
        return false;
    if (!plugin->Register())
        return false;
    slib::Log(string::Format("[plugin] registered %s", libraryPath.CStr()));
    PluginIntf* registered = plugin.release();
    plugins.Add(registered);
    slib::StringList lines;
    // The game list is read one game per line; empty lines and games already claimed are skipped.
    // If A lists "chess" and "cards" and B lists "cards" and "go", then chess and cards go to A
    // and go to B, and GamesText gives "chess;cards;go".
    lines.SetText(registered->GameList());
    for (int i = 0; i < lines.Count; ++i) {
        const string& game = lines.Get(i);
        if (game.IsEmpty() || games.Contains(game))
            continue;
        gameNames.Add(game);
        games.Set(game, registered);
    }
    return true;
}

void PluginManager::AnnounceMouse(bool visible) {
    slib::Log(string::Format("[plugin] mouse = %s", visible ? "on" : "off"));
    for (int i = 0; i < plugins.Count; ++i) {
        const PluginIntf& plugin = *plugins.Get(i);
        Announce(plugin, plugin.setMouseVisible, "SetMouseVisible", visible ? 1 : 0);
    }
}

void PluginManager::AnnounceSound(bool enabled) {
    slib::Log(string::Format("[plugin] sound = %s", enabled ? "on" : "off"));
    for (int i = 0; i < plugins.Count; ++i) {
        const PluginIntf& plugin = *plugins.Get(i);
        Announce(plugin, plugin.setSoundEnabled, "SetSoundEnabled", enabled ? 1 : 0);
    }
}

void PluginManager::AnnounceLanguage(int32_t number) {
    slib::Log(string::Format("[plugin] language = %d", number));
    for (int i = 0; i < plugins.Count; ++i) {
        const PluginIntf& plugin = *plugins.Get(i);
        Announce(plugin, plugin.setLanguage, "SetLanguage", number);
    }
}

void PluginManager::UpdateSound(bool enabled) {
    // Only a change is announced, and the new value is kept for the next comparison.
    if (enabled == soundEnabled)
        return;
    soundEnabled = enabled;
    AnnounceSound(enabled);
}

void PluginManager::UpdateLanguage(int32_t number) {
    if (number == language)
        return;
    language = number;
    AnnounceLanguage(number);
}

string PluginManager::GamesText() const {
    return gameNames.Join(";");
}

bool PluginManager::StartGame(const string& game, const string& session, int32_t port,
                              const string& ip) {
    // A game that no plug-in lists is logged and refused.
    PluginIntf* plugin = games.Get(game, nullptr);
    if (plugin == nullptr) {
        slib::Log(string::Format("game '%s' not found", game.CStr()));
        return false;
    }
    const string className = plugin->ClassName();
    // Points into strings of this call, which is enough because the game window may use the
    // parameters only while it is created.
    GameLaunchParams params = {ip.CStr(), port, session.CStr()};
    HWND created = nullptr;
    // Inside a main window the game is a child that fills its client area.
    if (mainWindow != nullptr) {
        RECT client = {};
        GetClientRect(mainWindow, &client);
        created =
            CreateWindowExA(0, className.CStr(), game.CStr(), WS_CHILD | WS_VISIBLE, client.left,
                            client.top, client.right - client.left, client.bottom - client.top,
                            mainWindow, nullptr, nullptr, &params);
    } else {
        created = CreateWindowExA(0, className.CStr(), game.CStr(), WS_POPUP | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, nullptr, &params);
    }
    if (created == nullptr)
        return false;
    // Kept so that the main window can tell the game window about activation.
    gameWindow = created;
    // A child is just shown, while a pop-up is shown with its normal size and position.
    ShowWindow(created, mainWindow != nullptr ? SW_SHOW : SW_SHOWNORMAL);
    UpdateWindow(created);
    return true;
}

void PluginManager::Shutdown() {
    // The maps hold pointers into `plugins`, so they are cleared before the list.
    gameNames.Clear();
    games.Clear();
    for (int i = 0; i < plugins.Count; ++i) {
        plugins.Get(i)->Unregister();
        slib::Log(string::Format("[plugin] unregistered %s", plugins.Get(i)->path.CStr()));
    }
    plugins.Clear();
}
