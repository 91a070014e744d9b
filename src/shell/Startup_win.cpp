#include "shell/Startup.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/Registry.h"
#include "foundation/Translator.h"
#include "foundation/WideText.h"
#include "gateway/CasinoHttpAuthHandler.h"
#include "gateway/Gateways.h"
#include "gateway/TrafficObserver.h"
#include "pack/PackFile.h"
#include "pack/PackFileIni.h"
#include "pack/PackTool.h"
#include "pack/ProcessPack.h"
#include "report/ErrorReport.h"
#include "foundation/Delegate.h"
#include "foundation/List.h"
#include "shell/ConfigDump.h"
#include "shell/ContentBridge.h"
#include "ui/ContentRevision.h"
#include "shell/DataModule.h"
#include "shell/Installation.h"
#include "shell/MachineId.h"
#include "shell/MainLoop.h"
#include "shell/MainWindow.h"
#include "shell/PlayerModule.h"
#include "shell/PluginManager.h"
#include "shell/UpdateCheck.h"
#include "shell/WindowClasses.h"
#include "streams/ResourceStream.h"
#include "streams/StreamText.h"
#include "ui/PeriodicUpdateCheck.h"
#include "ui/StartupWindow.h"
#include "ui/Window.h"
#include "updater/SelfUpdate.h"
#include "updater/XmlFilePatcher.h"

#include <cstdlib>
#include <windows.h>

using slib::string;

const char kSingleInstanceMutex[] = "{86D7EF51-D745-431f-93E3-5954B519D3A5}";

namespace {

string appCaption;
// Installation has still to record the home folder: the pack is not opened at start-up.
bool installPending = false;
// The first start of a program the updater just put in place: it is confirmed as good once
// its main window stands, else the next start puts the previous program back.
bool selfUpdateOnTrial = false;

string ResourceText(const char* name) {
    slib::CResourceStream stream(name);
    string text;
    const int32_t size = stream.size();
    if (size > 0) {
        text.Reserve(size);
        slib::Read(stream, text.Data(), size);
        text.SetLength(size);
    }
    return text;
}

// Russian is shown when the user's stored language begins with "ru" ("ru", "russian", ...).
void LoadLanguage() {
    slib::RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        return;
    const string language = key.ReadString("language").ToLower();
    if (string::StartsWith("ru", language))
        slib::ProcessTranslator().LoadDictionary(ResourceText("DICT.XML"), "ru");
}

void LoadBuiltInSettings() {
    slib::CResourceStream stream("SETUP.INI");
    slib::AddConfigSource(new slib::CMemIniFile(slib::ReadLines(stream)), true);
}

// With "useinstalldir" on, the program runs from its home folder: started elsewhere, it copies
// itself there and starts the installed program instead. Until installation has recorded a
// home folder there is no pack to open. True when this copy is to end now.
bool RelaunchFromHomeFolder() {
    if (!slib::IsSwitchOn("useinstalldir"))
        return false;
    string home;
    slib::RegistryKey key;
    if (key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        home = key.ReadString("home_folder");
    if (home.IsEmpty()) {
        installPending = true;
        return false;
    }
    const string running = slib::ExecutablePath();
    const string exeName = slib::GetConfigString("install", "exename", slib::FileName(running));
    if (!IsPlainName(exeName))
        throw slib::exception("Setting install.exename must be a plain name: '" + exeName + "'");
    // The recorded folder ends with a separator; the name is joined without doubling it.
    const string target = slib::Combine(home, exeName);
    if (SamePath(running, target)) {
        SetCurrentDirectoryA(home.CStr());
        return false;
    }
    slib::Log("restart from home folder");
    const string copy = slib::Combine(home, slib::FileName(running));
    slib::CreateDirectories(copy);
    slib::CopyTo(running, copy, true);
    ProcessInfo started;
    started.workingFolder = WithoutTrailingBackslash(home);
    StartProcess(started, QuotedCommand(target));
    return true;
}

// The process-wide pack and the settings stored in it, which override the files beside the
// program (the command line, appended later, still overrides them).
void OpenPackAndItsSettings() {
    CPackFile* pack = OpenProcessPack();
    AddPackIniSources(slib::ConfigChain(), pack, slib::ExecutablePath(),
                      slib::CommandLineValue("setup"));
}

// The gateways and the traffic watchers that look at their messages; the watchers file their
// reports with the error report. Gateways already started are stopped again when a later one
// cannot be.
void StartGatewaysAndWatchers(IErrorReporter* reporter) {
    try {
        StartGateways();
        StartWatchers(reporter);
    } catch (...) {
        WatchersStop();
        StopGateways();
        throw;
    }
}

// The monitors in the system's order.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(monitor, &info))
        reinterpret_cast<slib::List<RECT>*>(list)->Add(info.rcMonitor);
    return TRUE;
}

// The Install button's action. Installation (the copy in the home folder, its record, the
// shortcut and the start of the installed copy) takes this place; until the program has it,
// the user is told and the window stays.
// The update window's Install button. A failed installation is shown and leaves the window
// open, so the user can try again or start the program from where it is.
void InstallFromUpdateWindow() {
    slib::Log("[startup] installation requested");
    try {
        Install();
    } catch (const slib::exception& error) {
        ShowError(error.Message());
    }
}

void ShowConfigDump() {
    const string text = BuildConfigDump(TheDataModule().Guid.Get());
    slib::ShowMessageBox(nullptr, text, appCaption, MB_OK);
}

} // namespace

string AppCaption() {
    return appCaption;
}

Startup::Startup(HINSTANCE instance, const char* commandLine, int showCommand)
    : instance_(instance), commandLine_(commandLine), showCommand_(showCommand) {}

Startup::~Startup() = default;

int Startup::Run() {
    RegisterAppWindowClass(instance_);
    LoadLanguage();
    instanceMutex_.reset(new slib::NamedMutex(kSingleInstanceMutex));
    if (!TakeSingleInstance())
        return 1;
    const int exitCode = RunGuarded();
    FinalCleanUp();
    return exitCode;
}

// Another copy holds the mutex for as long as it runs; this one gives up after the
// mutex's own wait and leaves the other copy alone.
bool Startup::TakeSingleInstance() {
    try {
        instanceMutex_->Lock();
        return true;
    } catch (const slib::exception&) {
        if (slib::LogLevel() > 0)
            slib::Write("one copy is already run.");
        instanceMutex_.reset();
        return false;
    }
}

int Startup::RunGuarded() {
    try {
        return StartAndLoop();
    } catch (const slib::exception& error) {
        slib::WriteAbove(1, "terminate : " + error.Message());
        slib::ShowMessageBox(nullptr, error.Message(), "Error", MB_OK | MB_ICONERROR);
        ShutdownQuietly();
        return -1;
    } catch (...) {
        ShutdownQuietly();
        return -1;
    }
}

int Startup::StartAndLoop() {
    slib::CreateInvokerWindow();
    selfUpdateOnTrial =
        RecoverSelfUpdateAtStart(slib::ExecutablePath(),
                                 slib::CommandLine().Find("/autoupdate") >= 0) == StartOnTrial;
    LoadBuiltInSettings();

    int packToolExitCode = 0;
    if (RunPackTool(commandLine_, appCaption, packToolExitCode))
        return packToolExitCode;

    if (RelaunchFromHomeFolder())
        return 0;
    if (!installPending)
        OpenPackAndItsSettings();

    TheDataModule().Guid.Set(ReadMachineId());

    if (slib::CommandLine().Find("/config") >= 0) {
        ShowConfigDump();
        return 0;
    }

    // A new machine identifier reaches the movie at once.
    TheDataModule().Guid.Changed().Add(new slib::StaticDelegateVoid(&ContentBridge::GuidChanged));

    slib::AppendCommandLineSettings();
    appCaption = slib::GetConfigString("general", "caption", appCaption);
    slib::WriteAbove(2, "[startup] caption : " + appCaption);
    HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    SetCursor(arrow);
    SetToolkitCursor(arrow);

    // A server that asks for a password gets the login dialog, from the update window's
    // first request on.
    CasinoHttpAuthHandler::Install();
    // The start-up update window, modally, before the movie: the user starts the client
    // from it, or closes it and the program ends with 0.
    if (!RunUpdateWindow())
        return 0;

    RegisterMainWindowClass(instance_);
    if (!LoadPlayer()) {
        slib::Log("Player initialization fail.");
        return -1;
    }
    CreateErrorReport();
    CreatePluginManager();
    if (!CreateMainWindow(showCommand_, appCaption,
                          [this](HWND window) { InitialiseMainWindow(window); })) {
        Shutdown();
        return 0;
    }
    plugins_->mainWindow = MainWindowHandle();
    if (selfUpdateOnTrial)
        ConfirmSelfUpdate(slib::ExecutablePath());
    CasinoHttpAuthHandler::Install().SetOwnerWindow(MainWindowHandle());
    ArmCheckTimer(MainWindowHandle());
    StartPeriodicUpdateCheck();

    const int exitCode = RunMainLoop(appCaption);
    Shutdown();
    return exitCode;
}

bool Startup::RunUpdateWindow() {
    StartupWindowSettings settings;
    settings.caption = slib::GetConfigString("updater", "caption", appCaption);
    settings.showVersion = !installPending;
    settings.install = InstallFromUpdateWindow;
    return RunStartupUpdateWindow(settings) == StartRequested;
}

// The check timer's updater: while the client runs it looks for a newer revision now and
// then and tells the user with a balloon.
void Startup::StartPeriodicUpdateCheck() {
    if (installPending || slib::GetConfigInt("general", "checkupdateinterval", 0) <= 0)
        return;
    PeriodicCheckSettings settings;
    settings.caption = appCaption;
    updateCheck_.reset(new PeriodicUpdateCheck(settings));
    RegisterBackgroundUpdater(updateCheck_->Updater());
}

bool Startup::LoadPlayer() {
    player_ = PlayerModule::LoadBuiltIn();
    if (!player_)
        return false;
    bridge_.reset(new ContentBridge(player_->Handle(), ProcessPack()));
    return true;
}

void Startup::CreateErrorReport() {
    errorReport_.reset(new ErrorReport);
    errorReport_->SetRevision(TheDataModule().Version.Get());
    errorReport_->SetTerminalId(TheDataModule().Guid.Get());
    TheDataModule().Report.Set(errorReport_.get());
}

// The sound setting the plug-ins are told before any of them is loaded.
void Startup::CreatePluginManager() {
    plugins_.reset(new PluginManager);
    PluginManager::Publish(plugins_.get());
    plugins_->UpdateSound(SoundFlag());
}

// The second half of start-up, while the main window handles WM_CREATE.
void Startup::InitialiseMainWindow(HWND window) {
    TheDataModule().Version.Set(atoi(ContentRevisionText(ProcessPack()).CStr()));
    plugins_->LoadPlugins();
    StartGatewaysAndWatchers(errorReport_.get());
    PrepareFilePatcher();
    RunScreens(window);
    StartErrorReportButton(window);
    if (slib::GetConfigInt("window", "window", 0) == 1) {
        PublishMainWindow(window);
        ToggleWindowMode();
    }
}

// The movie's files are patched by the sections of the built-in settings, then of the pack's
// ini entries, each overriding the ones before path by path; "$NAME$" values come from the
// command line's name=value arguments and the machine identifier.
void Startup::PrepareFilePatcher() {
    if (!patcher_)
        patcher_.reset(new CXmlFilePatcher(slib::ExecutablePath()));
    CPackFile* pack = ProcessPack();
    patcher_->Refresh(pack);
    slib::CResourceStream builtIn("SETUP.INI");
    patcher_->AddLines(slib::ReadLines(builtIn));
    patcher_->AddSource("pack.ini");
    if (pack != nullptr)
        patcher_->AddSource(slib::FileName(slib::ChangeExtension(pack->GetFileName(), "ini")));
    const string setup = slib::CommandLineValue("setup");
    if (!setup.IsEmpty())
        patcher_->AddSource(setup);
    slib::StringList& values = patcher_->Values();
    values.Clear();
    for (int i = 0; i < slib::CommandLineArgumentCount(); ++i)
        values.Add(slib::CommandLineArgument(i));
    values.Add("GUID=" + TheDataModule().Guid.Get());
    bridge_->SetFilePatcher(patcher_.get());
}

// One movie per monitor that [run] names one for; the first monitor's is the main movie.
void Startup::RunScreens(HWND window) {
    slib::List<RECT> monitors;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    for (int n = 0; n < monitors.Count; ++n) {
        string name = slib::GetConfigString("run", string::Format("screen_%d", n), string());
        if (name.IsEmpty() && n == 0)
            name = "loader.swf";
        if (name.IsEmpty())
            continue;
        const RECT& area = monitors.Get(n);
        bridge_->RunMovie(name, area.left, area.top, area.right - area.left, area.bottom - area.top,
                          window, n == 0);
    }
}

void Startup::StartErrorReportButton(HWND window) {
    if (slib::IsSwitchOn("noerrorreport") ||
        slib::GetConfigInt("error_report.flash", "enabled", 0) != 1)
        return;
    errorReport_->StartButton(bridge_->MainPlayer(),
                              slib::GetConfigString("error_report.flash", "anchors", "right,top"),
                              slib::GetConfigInt("error_report.flash", "offset_x", -160),
                              slib::GetConfigInt("error_report.flash", "offset_y", 34), window);
}

// Takes down, in reverse order, what start-up created for the main-loop phase: the watchers
// first, so that no session reports while the rest winds down; then the plug-ins and the
// player (the bridge goes with it, so that the player windows' end no longer ends the
// program); the gateways stop their sessions cooperatively and wait for them; the error
// report goes last, once nothing can file a report any more.
void Startup::Shutdown() {
    slib::WriteAbove(1, "[startup] shutdown");
    RegisterBackgroundUpdater(nullptr);
    updateCheck_.reset();
    WatchersStop();
    PluginManager::Publish(nullptr);
    if (plugins_)
        plugins_->Shutdown();
    bridge_.reset();
    player_.reset();
    patcher_.reset();
    StopGateways();
    TheDataModule().Report.Set(nullptr);
    if (errorReport_)
        errorReport_->StopButton();
    plugins_.reset();
    errorReport_.reset();
}

// After an error that ended start-up or the loop: whatever did start still stops.
void Startup::ShutdownQuietly() {
    try {
        Shutdown();
    } catch (...) {
    }
}

void Startup::FinalCleanUp() {
    slib::DestroyInvokerWindow();
    instanceMutex_.reset();
}
