#include "shell/Startup.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/InvokerWindow.h"
#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"
#include "foundation/Registry.h"
#include "foundation/Translator.h"
#include "gateway/Gateways.h"
#include "gateway/TrafficObserver.h"
#include "pack/PackFileIni.h"
#include "pack/PackTool.h"
#include "pack/ProcessPack.h"
#include "shell/ConfigDump.h"
#include "shell/DataModule.h"
#include "shell/MachineId.h"
#include "shell/MainLoop.h"
#include "shell/WindowClasses.h"
#include "streams/ResourceStream.h"
#include "streams/StreamText.h"
#include "updater/SelfUpdate.h"

using slib::string;

const char kSingleInstanceMutex[] = "{86D7EF51-D745-431f-93E3-5954B519D3A5}";

namespace {

string appCaption;
// Installation has still to record the home folder: the pack is not opened at start-up.
bool installPending = false;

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

// With "useinstalldir" on, the pack belongs to the home folder; until installation has
// recorded one there is no pack to open.
bool HomeFolderPending() {
    if (!slib::IsSwitchOn("useinstalldir"))
        return false;
    slib::RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, slib::kUserSettingsKey))
        return true;
    return key.ReadString("home_folder").IsEmpty();
}

// The process-wide pack and the settings stored in it, which override the files beside the
// program (the command line, appended later, still overrides them).
void OpenPackAndItsSettings() {
    CPackFile* pack = OpenProcessPack();
    AddPackIniSources(slib::ConfigChain(), pack, slib::ExecutablePath(),
                      slib::CommandLineValue("setup"));
}

// Stands in for the error report until the program has one: a watcher's report request is
// only written to the log, so that the operator still sees which keyword passed. The real
// report plugs in here through the same interface.
class LogOnlyErrorReporter : public IErrorReporter {
public:
    void SendReportNow(const string& text, bool quiet) override {
        slib::Log(string::Format("[report] report requested : %s%s", text.CStr(),
                                 quiet ? " (quiet)" : ""));
    }
};

IErrorReporter& WatcherReporter() {
    static LogOnlyErrorReporter reporter;
    return reporter;
}

// The gateways and the traffic watchers that look at their messages, started where the main
// window's creation runs the second half of start-up. Gateways already started are stopped
// again when a later one cannot be.
void StartGatewaysAndWatchers() {
    try {
        StartGateways();
        StartWatchers(&WatcherReporter());
    } catch (...) {
        WatchersStop();
        StopGateways();
        throw;
    }
}

void ShowConfigDump() {
    const string text = BuildConfigDump(TheDataModule().Guid.Get());
    MessageBoxA(nullptr, text.CStr(), appCaption.CStr(), MB_OK);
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
        MessageBoxA(nullptr, error.Message().CStr(), "Error", MB_OK | MB_ICONERROR);
        return -1;
    } catch (...) {
        return -1;
    }
}

int Startup::StartAndLoop() {
    slib::CreateInvokerWindow();
    DeleteSelfUpdateLeftover();
    LoadBuiltInSettings();

    int packToolExitCode = 0;
    if (RunPackTool(commandLine_, appCaption, packToolExitCode))
        return packToolExitCode;

    installPending = HomeFolderPending();
    if (!installPending)
        OpenPackAndItsSettings();

    TheDataModule().Guid.Set(ReadMachineId());

    if (slib::CommandLine().Find("/config") >= 0) {
        ShowConfigDump();
        return 0;
    }

    slib::AppendCommandLineSettings();
    appCaption = slib::GetConfigString("general", "caption", appCaption);
    slib::WriteAbove(2, "[startup] caption : " + appCaption);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));

    StartGatewaysAndWatchers();
    const int exitCode = RunMainLoop(appCaption);
    Shutdown();
    return exitCode;
}

// Takes down, in reverse order, what start-up created for the main-loop phase: the watchers
// first, so that no session reports while the rest winds down; the gateways stop their
// sessions cooperatively and wait for them.
void Startup::Shutdown() {
    slib::WriteAbove(1, "[startup] shutdown");
    WatchersStop();
    StopGateways();
}

void Startup::FinalCleanUp() {
    slib::DestroyInvokerWindow();
    instanceMutex_.reset();
}
