#pragma once

#include "foundation/String.h"
#include "foundation/Thread.h"
#include "updater/UpdateCancellation.h"
#include "updater/UpdaterSettings.h"
#include "updater/UpdaterUrl.h"

#include <cstdint>
#include <memory>

class CPackFile;
class CPackFileAdapter;
class CSelfUpdate;
class CUpdateEngine;

namespace slib {
class CStream;
}

// The message that tells the update window (or the main thread) that a run has ended; both
// parameters are 0.
const unsigned UpdaterFinishedMessage = 1026;

// The worker that keeps the client current: asks the update-url service which update server
// to use, runs the update engine against it, records the reached server and revision in the
// pack and tells the user what happened through progress texts.
//
// For the update window: construct it with the window, SetMode, Start; IsRunning, Terminate,
// WaitPumping, ExitCode and ErrorText come from CThread; HasWork tells after a run whether
// the engine still has work (an update to offer).
class CBackgroundUpdater : public slib::CThread {
public:
    enum Mode { CheckAndUpdate = 0, CheckOnly = 1, UpdateOnly = 2 };
    enum RunResult { Finished = 0, Stopped = 2, Failed = -1 };

    // Works on the process-wide pack and replaces the running executable, with the settings
    // of the command line and the built-in SETUP.INI. `window` (an HWND) receives the end
    // message; null sends it to the main thread.
    explicit CBackgroundUpdater(void* window);
    // Works on the given pack (not owned) and treats `programPath` as the program itself.
    CBackgroundUpdater(void* window, CPackFile* pack, const slib::string& programPath,
                       const UpdateEngineSettings& settings);
    ~CBackgroundUpdater() override;

    int Execute() override;
    void OnFinished(int result) override;
    void Terminate() override;

    void SetMode(int value) { mode = value; }
    int Mode() const { return mode; }
    bool HasWork() const;

    // Installs a new copy of the program (its bytes in `stream`), verified against the
    // publisher key; the resource manager calls it when the engine writes the program.
    void set_self_data(slib::CStream* stream);

    void ResolveServer();
    void WaitBeforeRetry();
    uint32_t StoredRevision();

    const CUpdateEngine& Engine() const { return *engine; }
    const slib::string& ServerUrl() const { return serverUrl; }
    int ConnectIndex() const { return connectIndex; }
    void SetConnectIndex(int value) { connectIndex = value; }
    // The connection url as ResolveServer parsed it last, with the numbered host it reached.
    const CUpdaterUrl& ConnectUrl() const { return connect; }

private:
    int RunGuarded();
    int RunSteps();
    void CheckForUpdates();
    void InstallUpdates();
    void ReportFindings();
    void RequestUpdateUrl(const slib::string& url, const slib::string& name, slib::string& answer);
    void ShowText(const slib::string& text);
    int EndRun(int exitCode);
    void PostEndMessage();

    void* window;
    CPackFile* pack;
    slib::string programPath;
    CUpdateCancellation cancellation;
    std::unique_ptr<CSelfUpdate> selfUpdate;
    std::unique_ptr<CPackFileAdapter> adapter;
    std::unique_ptr<CUpdateEngine> engine;
    slib::string serverUrl;
    int connectIndex = 0;
    int mode = CheckAndUpdate;
    CUpdaterUrl connect{slib::string(), 0};
};
