/*
 * Connects the program to the player kit. It creates player windows, feeds them movies from the
 * pack, passes variables to the main player, carries out the movie's commands and serves the files
 * the movie asks for. The bridge is published in a file-level pointer so the subclassed window
 * procedure and the static GUID hook can reach it. The main player's WM_DESTROY either ends the
 * program or makes way for a plug-in game; gameRunning decides which, and Launch sets it before
 * closing the player while OnGameEnded clears it before running the main movie again.
 */
#include "shell/ContentBridge.h"

#include "PlayerKit.h"
#include "foundation/Config.h"
#include "foundation/Delegate.h"
#include "foundation/Log.h"
#include "foundation/PendingException.h"
#include "foundation/Registry.h"
#include "foundation/StringList.h"
#include "foundation/Timer.h"
#include "pack/PackFile.h"
#include "report/IErrorReport.h"
#include "shell/DataModule.h"
#include "shell/MainWindow.h"
#include "shell/MovieCommand.h"
#include "shell/PluginManager.h"
#include "streams/MemoryStream.h"
#include "streams/OleStreamAdapter.h"
#include "streams/Stream.h"
#include "updater/IFilePatcher.h"
#include "updater/ProcessControl.h"

#include <windows.h>

using slib::string;

namespace {

// Set by the constructor, and cleared by the destructor only while it still points at that bridge,
// so a newer bridge stays published when an older one is destroyed.
ContentBridge* publishedBridge = nullptr;
// The kit's own procedure of the main player, which gets every message the bridge leaves.
WNDPROC originalPlayerProc = nullptr;

// Delay before a deferred ready is tried. OnReadyTimer keeps the timer while there is still no
// main player.
const UINT kReadyDelayMs = 100;

string ArgsText(const char* args) {
    return args != nullptr ? string(args) : string("(null)");
}

} // namespace

bool& SoundFlag() {
    static bool soundOn = true;
    return soundOn;
}

void StoreUserSetting(const char* name, const string& value) {
    slib::RegistryKey key;
    if (key.CreateForWrite(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        key.WriteString(name, value);
}

// A report's picture shows the movie while one runs, and the screen (the game) otherwise.
void ShowReportTheMovie(HWND movie) {
    IErrorReport* report = TheDataModule().Report.Get();
    if (report != nullptr)
        report->SetScreenshotSource(movie);
}

// The main player's window procedure: its destruction ends the program, unless a plug-in
// game closed it to take its place.
struct MainPlayerSubclass {
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Every message except the main player's WM_DESTROY goes straight to the kit's procedure,
        // as does every message while no bridge is published.
        ContentBridge* bridge = publishedBridge;
        if (message != WM_DESTROY || bridge == nullptr || window != bridge->mainPlayer)
            return CallWindowProcW(originalPlayerProc, window, message, wParam, lParam);
        if (bridge->gameRunning) {
            // The kit's procedure handles the destruction first. Only then is the player
            // forgotten, and report pictures switch to the screen instead of a dead window.
            const LRESULT result =
                CallWindowProcW(originalPlayerProc, window, message, wParam, lParam);
            // No main player until the game ends: a deferred "ready" waits for the next one.
            bridge->mainPlayer = nullptr;
            ShowReportTheMovie(nullptr);
            return result;
        }
        // Undoes RunMovie's HideMouse under the same mouse switch test, then tells the plug-ins
        // that the mouse is visible again.
        slib::CallCatching<int>(0, [] {
            if (!slib::IsSwitchOn("mouse")) {
                ShowCursor(TRUE);
                PluginManager* plugins = PluginManager::Current();
                if (plugins != nullptr && !plugins->mouseVisible) {
                    plugins->mouseVisible = true;
                    plugins->AnnounceMouse(true);
                }
            }
            return 0;
        });
        // In this branch the message is not passed to the kit's procedure; the posted quit ends
        // the program's message loop.
        PostQuitMessage(0);
        return 0;
    }
};

ContentBridge::ContentBridge(HMODULE playerModule, CPackFile* pack, IFilePatcher* patcher)
    : playerModule(playerModule), pack(pack), patcher(patcher), variables(*this) {
    publishedBridge = this;
}

ContentBridge::~ContentBridge() {
    if (publishedBridge == this)
        publishedBridge = nullptr;
}

ContentBridge* ContentBridge::Current() {
    return publishedBridge;
}

void ContentBridge::GuidChanged() {
    if (publishedBridge != nullptr)
        publishedBridge->OnGuidChanged();
}

// ---------------------------------------------------------------------------------------------
// Movies

void ContentBridge::RunMovie(const string& name, int x, int y, int width, int height, HWND parent,
                             bool isMain) {
    // mainWindow is taken from every call, secondary movies included, so Minimize, the ready timer
    // and OnGameEnded use the latest parent.
    slib::Log(string::Format("run %s in x=%d, y=%d, width=%d, height=%d", name.CStr(), x, y, width,
                             height));
    mainWindow = parent;
    // Only the main movie moves the parent onto the rectangle. Its child player then sits at 0,0
    // with the same size, while a pop-up is placed at x,y.
    if (isMain)
        SetWindowPos(parent, nullptr, x, y, width, height, SWP_NOZORDER);
    const DWORD style = isMain ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
    HWND player = PlayerCreateWindow(playerModule, 0, "", style, isMain ? 0 : x, isMain ? 0 : y,
                                     width, height, parent, nullptr, nullptr);
    if (player == nullptr)
        return;
    if (!slib::IsSwitchOn("mouse"))
        HideMouse();
    if (isMain) {
        // Registered as the main player before the variables below are set, because HandVariable
        // sends only to mainPlayer.
        mainPlayer = player;
        mainMovieName = name;
        SubclassMainPlayer(player);
        ShowReportTheMovie(player);
    }
    PutMovie(player, name);
    // These variables reach only the main player. For a secondary movie they go to the existing
    // main player, or nowhere when there is none.
    BeginVariableBatch();
    variables.ClearLauncherVars();
    SetStartVariables();
    EndVariableBatch();
    ShowWindow(player, SW_SHOWNORMAL);
    UpdateWindow(player);
}

void ContentBridge::HideMouse() {
    ShowCursor(FALSE);
    PluginManager* plugins = PluginManager::Current();
    if (plugins != nullptr && plugins->mouseVisible) {
        plugins->mouseVisible = false;
        plugins->AnnounceMouse(false);
    }
}

// The player is a wide-character window; it stays one under the bridge's procedure.
void ContentBridge::SubclassMainPlayer(HWND player) {
    const LONG_PTR previous = SetWindowLongPtrW(
        player, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainPlayerSubclass::Proc));
    // A player that already runs Proc keeps the stored original. Storing Proc itself would make
    // Proc call itself without end.
    if (reinterpret_cast<WNDPROC>(previous) != &MainPlayerSubclass::Proc)
        originalPlayerProc = reinterpret_cast<WNDPROC>(previous);
}

// The movie goes to the player from memory; a missing entry gives an empty movie.
void ContentBridge::PutMovie(HWND player, const string& name) {
    slib::CMemoryStream movie;
    if (pack != nullptr)
        pack->Read(name, movie);
    // The pointer refers into the memory of movie, which lives until the synchronous SendMessageA
    // returns; without a pack the size is 0.
    PlayerMovie bytes = {movie.Memory(), static_cast<uint32_t>(movie.size())};
    SendMessageA(player, PLAYER_PUT_MOVIE, 0, reinterpret_cast<LPARAM>(&bytes));
}

void ContentBridge::SetStartVariables() {
    const string guid = TheDataModule().Guid.Get();
    if (!guid.IsEmpty())
        SetMovieVariable("GUID", guid);
    string storedQuery;
    slib::RegistryKey key;
    // Without the key, LANG, the stored referral and SOUND are not set, and SoundFlag keeps its
    // value.
    if (key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey)) {
        const string language = MovieLanguage(key.ReadString("language"));
        if (!language.IsEmpty())
            SetMovieVariable("LANG", language);
        storedQuery = key.ReadString("ref");
        // Any stored value other than "on" turns sound off.
        SoundFlag() = key.ReadString("sound").Equals("on", true);
        SetMovieVariable("SOUND", SoundFlag() ? 1 : 0);
    }
    SetMovieVariable("TVERSION_CURRENT", TheDataModule().Version.Get());
    PluginManager* plugins = PluginManager::Current();
    if (plugins != nullptr) {
        const string games = plugins->GamesText();
        if (!games.IsEmpty())
            SetMovieVariable("EXT_GAMES", games);
    }
    // A session kept from a launched game is passed to the new main movie.
    if (!savedSession.IsEmpty())
        SetMovieVariable("TSESSION", savedSession);
    SetConfiguredVariables();
    const string query = PartnerQuery(storedQuery);
    if (!query.IsEmpty())
        SetMovieVariable("QUERY", query);
}

// [flash] vars: "name=value;name=value". An empty item names no variable and is passed over.
void ContentBridge::SetConfiguredVariables() {
    slib::StringList items;
    items.Split(slib::GetConfigString("flash", "vars", string()), ';');
    for (int i = 0; i < items.Count; ++i) {
        const string& item = items.Get(i);
        if (item.IsEmpty())
            continue;
        const int at = item.Find('=');
        // Example: "a=1;b;;c=x=y" sets a to 1 and b to empty, skips the empty item, and sets c to
        // x=y, since only the first = splits.
        if (at < 0)
            SetMovieVariable(item, string());
        else
            SetMovieVariable(item.Mid(0, at), item.Mid(at + 1));
    }
}

// The partner the user came from: the stored referral, or else the pack's partner file.
string ContentBridge::PartnerQuery(const string& stored) const {
    if (!stored.IsEmpty() || pack == nullptr)
        return stored;
    slib::CMemoryStream partner;
    pack->Read("partner_info.dat", partner);
    return string(partner.Memory(), partner.size());
}

// ---------------------------------------------------------------------------------------------
// Variables

void ContentBridge::SetMovieVariable(const string& name, const string& value) {
    variables.Set(name, value);
}

void ContentBridge::SetMovieVariable(const string& name, int32_t value) {
    variables.Set(name, value);
}

void ContentBridge::HandVariable(const string& name, const string& value) {
    // While no main player exists, which includes the time a game runs, the value is not sent.
    if (mainPlayer == nullptr)
        return;
    PlayerVariable variable = {name.CStr(), value.CStr()};
    SendMessageA(mainPlayer, PLAYER_SET_VARIABLE, 0, reinterpret_cast<LPARAM>(&variable));
}

void ContentBridge::OnGuidChanged() {
    slib::WriteAbove(2, "GUID=" + TheDataModule().Guid.Get());
    if (mainPlayer == nullptr)
        return;
    BeginVariableBatch();
    SetMovieVariable("GUID", TheDataModule().Guid.Get());
    EndVariableBatch();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool ContentBridge::OnMovieCommand(const string& command, const char* args) {
    // The command is logged and written before it is dispatched. The result is true for every
    // command, unknown ones included.
    slib::Log(string::Format("[fpc] command:%s?%s", command.CStr(), ArgsText(args).CStr()));
    slib::WriteAbove(
        3, string::Format("command: \"%s\", args: \"%s\"", command.CStr(), ArgsText(args).CStr()));
    switch (ParseMovieCommand(command)) {
    case MovieCommand::Ready:
        // A ready with any argument is deferred; the deferred call comes back here with null args
        // and takes the direct branch.
        if (args != nullptr) {
            DeferReady();
        } else {
            BeginVariableBatch();
            SetMovieVariable("READY", "TRUE");
            EndVariableBatch();
        }
        break;
    case MovieCommand::Quit:
        PostQuitMessage(0);
        break;
    case MovieCommand::Restart:
        ProcessControl().StartAgain(" /autoupdate");
        PostQuitMessage(0);
        break;
    case MovieCommand::Launch:
        Launch(args);
        break;
    case MovieCommand::Minimize:
        PostMessageA(mainWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case MovieCommand::Maximize:
        ToggleWindowMode();
        break;
    case MovieCommand::Error:
        ReportContentError(args);
        break;
    case MovieCommand::Sound:
        ChangeSound(args);
        break;
    case MovieCommand::Language:
        ChangeLanguage(args);
        break;
    case MovieCommand::Unknown:
        break;
    }
    return true;
}

// "ready" is carried out a moment later, once a main player exists. A second "ready" before
// then replaces the first: its timer is stopped, so that only one is ever pending.
void ContentBridge::DeferReady() {
    // The old timer is destroyed before the new one exists, so two timers never run at once.
    readyTimer.reset();
    readyTimer.reset(new slib::Timer(mainWindow));
    readyTimer->OnTimer.Add(
        new slib::MemberDelegateVoid<ContentBridge>(this, &ContentBridge::OnReadyTimer));
    readyTimer->SetInterval(kReadyDelayMs);
    readyTimer->SetEnabled(true);
}

void ContentBridge::OnReadyTimer() {
    // Without a main player, for example during a game, the timer is kept and the ready waits for
    // a later tick.
    if (mainPlayer == nullptr)
        return;
    OnMovieCommand("ready", nullptr);
    // Deletes the timer this runs from, which the timer allows.
    readyTimer.reset();
}

void ContentBridge::Launch(const char* args) {
    const LaunchRequest request = ParseLaunchRequest(args != nullptr ? string(args) : string());
    if (!request.valid)
        return;
    // Stored before the game starts, so the session is kept even when starting fails.
    savedSession = request.session;
    PluginManager* plugins = PluginManager::Current();
    if (plugins != nullptr &&
        plugins->StartGame(request.game, request.session, request.port, request.ip)) {
        // Set before the player is closed, because its WM_DESTROY reads gameRunning and would
        // otherwise end the program.
        gameRunning = true;
        PostMessageA(mainPlayer, WM_CLOSE, 0, 0);
        return;
    }
    slib::Log(string::Format("start '%s' fail.", request.firstItem.CStr()));
}

void ContentBridge::ReportContentError(const char* args) {
    IErrorReport* report = TheDataModule().Report.Get();
    if (report != nullptr)
        report->SendReportNow(string::Format("flash raise error: %s", args != nullptr ? args : ""),
                              true);
}

void ContentBridge::ChangeSound(const char* args) {
    // The flag, the plug-ins and the registry all get the new value; the registry stores "on" or
    // "off", which SetStartVariables reads back.
    SoundFlag() = SoundRequested(args);
    PluginManager* plugins = PluginManager::Current();
    if (plugins != nullptr)
        plugins->UpdateSound(SoundFlag());
    StoreUserSetting("sound", SoundFlag() ? "on" : "off");
}

void ContentBridge::ChangeLanguage(const char* args) {
    const LanguageChoice choice = ParseLanguage(args);
    if (!choice.supported) {
        slib::Log(
            string::Format("warning: unsupported lang '%s'", args != nullptr ? args : "(null)"));
        return;
    }
    PluginManager* plugins = PluginManager::Current();
    if (plugins != nullptr)
        plugins->UpdateLanguage(choice.number);
    StoreUserSetting("language", choice.word);
}

// ---------------------------------------------------------------------------------------------
// Files and games

// The movie's files come from the pack, changed on the way when the patcher has changes for
// them.
bool ContentBridge::OnLoadExternalResource(const char* path, IStream* output) {
    const string requested = path != nullptr ? string(path) : string();
    slib::Log(string::Format("> OnLoadExternalResource : %s", requested.CStr()));
    if (output != nullptr && pack != nullptr) {
        slib::COleStreamAdapter adapter(output);
        const string name = ResourceEntryName(requested);
        // The patcher is asked with the path as requested, while the pack is read under the name
        // ResourceEntryName gives.
        if (patcher != nullptr && patcher->HasPatches(requested)) {
            // A patched file is read whole into memory, changed there, rewound and copied; an
            // unpatched file streams straight from the pack into the output.
            slib::CMemoryStream file;
            pack->Read(name, file);
            patcher->Apply(requested, file);
            file.set_position(0);
            slib::CopyAll(adapter, file);
        } else {
            pack->Read(name, adapter);
        }
    }
    slib::Log(string::Format("< OnLoadExternalResource : %s", requested.CStr()));
    return true;
}

void ContentBridge::OnGameEnded() {
    // Cleared before RunMovie, so that destroying the new main player ends the program again.
    gameRunning = false;
    RECT frame = {};
    // The main window's screen rectangle becomes the movie's, so RunMovie moves the window onto
    // the place it already has.
    GetWindowRect(mainWindow, &frame);
    RunMovie(mainMovieName, frame.left, frame.top, frame.right - frame.left,
             frame.bottom - frame.top, mainWindow, true);
    ShowWindow(mainWindow, SW_SHOW);
    if (mainPlayer != nullptr) {
        RECT client = {};
        GetClientRect(mainWindow, &client);
        MoveWindow(mainPlayer, 0, 0, client.right, client.bottom, TRUE);
        // The keyboard went with the game's window: without a focus the user's keys would
        // arrive as system keys and Ctrl+Q, Ctrl+W would no longer work.
        SetFocus(mainPlayer);
    }
    // The session is sent to the new movie and then forgotten, so a later RunMovie does not pass
    // it on.
    SetMovieVariable("TSESSION", savedSession);
    savedSession = string();
}
