#pragma once

#include "foundation/String.h"
#include "foundation/WinTypes.h"
#include "shell/MovieVariables.h"

#include <cstdint>
#include <memory>

class CPackFile;
class IFilePatcher;
struct IStream;

namespace slib {
class Timer;
}

// Everything between the program and the casino's movie: player windows, the movies from the
// pack, the movie's variables, its commands and the files it asks for. Main thread only. One
// instance lives while the player module is loaded and is published while it lives, for the
// main player's window procedure and the machine identifier's change event.
class ContentBridge : private IMovieVariableSink {
public:
    // Neither the player module, the pack nor the patcher is owned; the pack and the patcher
    // may be null (no movies, no patches).
    ContentBridge(HMODULE playerModule, CPackFile* pack, IFilePatcher* patcher = nullptr);
    ~ContentBridge() override;
    ContentBridge(const ContentBridge&) = delete;
    ContentBridge& operator=(const ContentBridge&) = delete;

    static ContentBridge* Current();

    void SetFilePatcher(IFilePatcher* value) { patcher = value; }

    // Creates a player window over the rectangle and plays the pack entry in it: the main
    // movie fills `parent` (which is moved there), a secondary one is a pop-up owned by it.
    void RunMovie(const slib::string& name, int x, int y, int width, int height, HWND parent,
                  bool isMain);

    void SetMovieVariable(const slib::string& name, const slib::string& value);
    void SetMovieVariable(const slib::string& name, int32_t value);
    void BeginVariableBatch() { variables.BeginBatch(); }
    void EndVariableBatch() { variables.EndBatch(); }

    // A command from the movie; `args` is null when it gave none. Always handled.
    bool OnMovieCommand(const slib::string& command, const char* args);
    // Writes the file the movie asked for into `output` (nothing when there is no such file).
    bool OnLoadExternalResource(const char* path, IStream* output);
    void OnGuidChanged();
    // A plug-in game has ended: the main movie comes back.
    void OnGameEnded();

    HWND MainPlayer() const { return mainPlayer; }
    bool GameRunning() const { return gameRunning; }
    const slib::string& SavedSession() const { return savedSession; }
    const MovieVariables& Variables() const { return variables; }
    bool ReadyPending() const { return readyTimer != nullptr; }

    // For the change event of the machine identifier: tells the published bridge.
    static void GuidChanged();

private:
    void HandVariable(const slib::string& name, const slib::string& value) override;
    bool HasMainPlayer() const override { return mainPlayer != nullptr; }

    void SubclassMainPlayer(HWND player);
    void HideMouse();
    void PutMovie(HWND player, const slib::string& name);
    void SetStartVariables();
    void SetConfiguredVariables();
    slib::string PartnerQuery(const slib::string& stored) const;

    void DeferReady();
    void OnReadyTimer();
    void Launch(const char* args);
    void ReportContentError(const char* args);
    void ChangeSound(const char* args);
    void ChangeLanguage(const char* args);

    friend struct MainPlayerSubclass;

    HMODULE playerModule;
    CPackFile* pack;
    IFilePatcher* patcher;
    MovieVariables variables;
    HWND mainWindow = nullptr;
    HWND mainPlayer = nullptr;
    slib::string mainMovieName;
    std::unique_ptr<slib::Timer> readyTimer;
    slib::string savedSession;
    bool gameRunning = false;
};

// Whether sound is on: true at start, then what the registry, the movie or a game says.
bool& SoundFlag();

// Stores a per-user value ("sound", "language") under the program's registry key; nothing
// is written when the key cannot be created.
void StoreUserSetting(const char* name, const slib::string& value);
