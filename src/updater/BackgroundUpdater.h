#pragma once

#include "foundation/String.h"
#include "foundation/Thread.h"
#include "pack/PackFileAdapter.h"
#include "updater/SelfUpdate.h"
#include "updater/UpdateEngine.h"

#include <atomic>
#include <cstdint>

class CPackFile;

namespace slib {
class CStream;
}

// The message that tells the update window (or the main thread) that a run has ended; both
// parameters are 0.
const unsigned UpdaterFinishedMessage = 1026;

// The worker that keeps the client current: asks the update-url service which update server
// to use, runs the update engine against it, records the reached server and revision in the
// pack and tells the user what happened through progress texts.
class CBackgroundUpdater : public slib::CThread, private ISignatureSource {
public:
    enum Mode { CheckAndUpdate = 0, CheckOnly = 1, UpdateOnly = 2 };
    enum RunResult { Finished = 0, Stopped = 2, Failed = -1 };

    // Works on the process-wide pack and replaces the running executable. `window` (an HWND)
    // receives the end message; null sends it to the main thread.
    explicit CBackgroundUpdater(void* window);
    // Works on the given pack (not owned) and treats `programPath` as the program itself.
    CBackgroundUpdater(void* window, CPackFile* pack, const slib::string& programPath);
    ~CBackgroundUpdater() override;

    int Execute() override;
    void OnFinished(int result) override;
    void Terminate() override;

    void SetMode(int value) { mode = value; }
    int Mode() const { return mode; }

    // Installs a new copy of the program (its bytes in `stream`), verified against the
    // publisher key; the resource manager calls it when the engine writes the program.
    void set_self_data(slib::CStream* stream);

    void ResolveServer();
    void WaitBeforeRetry();
    uint32_t StoredRevision();

    CUpdateEngine& Engine() { return engine; }
    const slib::string& ServerUrl() const { return serverUrl; }
    int ConnectIndex() const { return connectIndex; }
    void SetConnectIndex(int value) { connectIndex = value; }
    bool StopRequested() const { return stopRequested.load(); }

    // The connection url as ResolveServer parsed it last.
    bool connectTemplated = false;
    slib::string connectUrl; // a printf format when templated
    int connectCurrent = 0;
    int connectFirst = 0;
    int connectLast = 0;

private:
    int RunSteps();
    void ReportFindings();
    void RequestUpdateUrl(const slib::string& url, const slib::string& name,
                          slib::StringList& answer);
    void ParseConnectUrl(const slib::string& url);
    slib::string ConnectRequestUrl() const;
    void ShowText(const slib::string& text);
    int EndRun(int exitCode);
    void PostEndMessage();
    slib::string FetchProgramSignature() override;

    void* window;
    CPackFile* pack;
    CSelfUpdate selfUpdate;
    CPackFileAdapter adapter;
    CUpdateEngine engine;
    std::atomic<bool> stopRequested{false};
    slib::string serverUrl;
    int connectIndex = 0;
    int mode = CheckAndUpdate;
};
