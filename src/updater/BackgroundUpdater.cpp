#include "updater/BackgroundUpdater.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "pack/PackFileAdapter.h"
#include "pack/ProcessPack.h"
#include "pack/VersionRecord.h"
#include "streams/Progress.h"
#include "updater/BoundedAnswer.h"
#include "updater/SelfUpdate.h"
#include "updater/UpdateEngine.h"

using slib::string;

namespace {

const char* const DefaultConnectUrl = "localhost/server.cgi";
const char* const DefaultConnectName = "global";
const int RetryCountdownSeconds = 5;
// How long the destructor lets a still running thread finish before it is killed.
const uint32_t DestructorWaitMs = 5000;

CPackFile* RequirePack(CPackFile* pack) {
    if (pack == nullptr)
        throw slib::invalid_parameter("pack");
    return pack;
}

} // namespace

CBackgroundUpdater::CBackgroundUpdater(void* window)
    : CBackgroundUpdater(window, ProcessPack(), slib::ExecutablePath(),
                         ConfiguredEngineSettings(slib::ExecutablePath())) {}

// The engine checks the program's signature through the self-update, which asks the engine
// for it: the three are made in this order and then joined.
CBackgroundUpdater::CBackgroundUpdater(void* window, CPackFile* pack, const string& programPath,
                                       const UpdateEngineSettings& settings)
    : window(window), pack(RequirePack(pack)), programPath(programPath) {
    selfUpdate.reset(new CSelfUpdate(programPath, pack, nullptr, settings.trust.publisherKey));
    adapter.reset(new CPackFileAdapter(programPath, pack, selfUpdate.get()));
    UpdateEngineSettings engineSettings = settings;
    // The engine and the resource manager must agree on which resource is the program.
    engineSettings.selfName = adapter->SelfName();
    engine.reset(new CUpdateEngine(adapter.get(), engineSettings, &cancellation));
    selfUpdate->SetSignatureSource(engine.get());
}

// Deleting the object under a running thread would pull its fields away from it: the thread
// is stopped first, and killed only when it does not stop.
CBackgroundUpdater::~CBackgroundUpdater() {
    try {
        if (IsRunning()) {
            slib::Log("warning : thread in progress");
            Terminate();
            if (!WaitFor(DestructorWaitMs))
                Kill();
        }
    } catch (...) {
        // A failed query must not escape a destructor.
    }
    slib::Log("~CBackgroundUpdater");
}

void CBackgroundUpdater::OnFinished(int) {}

// Only flags: the running thread notices them at its next check. The thread's own flag ends
// the waits of its sockets.
void CBackgroundUpdater::Terminate() {
    cancellation.Cancel();
    CThread::Terminate();
}

bool CBackgroundUpdater::HasWork() const {
    return engine->HasWork();
}

void CBackgroundUpdater::set_self_data(slib::CStream* stream) {
    selfUpdate->UpdateSelf(stream);
}

// A stop asked for before the thread got here stays asked for. A program that got through a
// run has got through its start: a self-update that brought it is confirmed (by the new
// program, never by the one that installed it).
int CBackgroundUpdater::Execute() {
    if (!AbortRequested())
        cancellation.Reset();
    const int result = RunGuarded();
    if (!selfUpdate->InstalledNewCopy())
        ConfirmSelfUpdate(programPath);
    return result;
}

int CBackgroundUpdater::RunGuarded() {
    for (;;) {
        try {
            return RunSteps();
        } catch (const slib::abort_operation&) {
            slib::WriteAbove(1, "terminated");
            return EndRun(Stopped);
        } catch (const slib::socket_stream_timeout&) {
        } catch (const slib::remote_exception&) {
        } catch (const slib::http_exception&) {
            ++connectIndex;
        } catch (const slib::socket_exception&) {
            ++connectIndex;
        } catch (const slib::exception& error) {
            ShowText(error.Message());
            return Failed;
        } catch (...) {
            ShowText(slib::Tr("Updating failed."));
            return Failed;
        }
        // A stop that came while the request failed must not start another round.
        if (!cancellation.IsCancelled())
            WaitBeforeRetry();
        if (cancellation.IsCancelled()) {
            slib::WriteAbove(1, "terminated");
            return EndRun(Stopped);
        }
    }
}

// One attempt of the run; network failures leave it for Execute to retry.
int CBackgroundUpdater::RunSteps() {
    if (mode == CheckAndUpdate || mode == CheckOnly) {
        CheckForUpdates();
        if (cancellation.IsCancelled())
            return EndRun(Stopped);
    }
    if ((mode == CheckAndUpdate || mode == UpdateOnly) && !cancellation.IsCancelled() &&
        engine->HasWork()) {
        InstallUpdates();
        if (cancellation.IsCancelled()) {
            slib::WriteAbove(1, "update terminated.");
            return EndRun(Stopped);
        }
    }
    // After an update a refused program is what the user should see last: the content may
    // have come, the program did not. A check alone shows what it found (the refusal is in the
    // log), so that the offer of the content is not hidden.
    if (mode != CheckOnly && !engine->ProgramRefusal().IsEmpty())
        ShowText(engine->ProgramRefusal());
    slib::WriteAbove(1, "update finished.");
    return EndRun(Finished);
}

void CBackgroundUpdater::CheckForUpdates() {
    slib::WriteAbove(1, "start update ...");
    ResolveServer();
    if (cancellation.IsCancelled())
        return;
    if (!slib::IsSwitchOn("fullcheck"))
        engine->SetLocalRevision(StoredRevision());
    engine->Check();
    if (!cancellation.IsCancelled())
        ReportFindings();
}

void CBackgroundUpdater::InstallUpdates() {
    engine->Run();
    if (cancellation.IsCancelled())
        return;
    SetVersion(*pack, serverUrl, static_cast<int>(engine->LocalRevision()));
    if (slib::IsSwitchOn("purgeafterupdate")) {
        ShowText(slib::Tr("Defragmenting data ..."));
        pack->Defragment();
    }
    ShowText(slib::Tr("Update was successful!"));
}

void CBackgroundUpdater::ReportFindings() {
    const UpdateFindings findings = engine->Findings();
    if (!engine->HasWork()) {
        ShowText(slib::Tr("No updates detected."));
    } else if (findings.newProgram) {
        ShowText(slib::Tr("New loader is available!"));
    } else {
        const string size = slib::FormatSize(static_cast<int32_t>(findings.totalBytes));
        ShowText(string::Format(slib::Tr("Available new version %d (%s)!").CStr(),
                                static_cast<int>(findings.targetRevision), size.CStr()));
    }
}

void CBackgroundUpdater::WaitBeforeRetry() {
    for (int seconds = RetryCountdownSeconds; seconds >= 1 && !cancellation.IsCancelled();
         --seconds) {
        ShowText(string::Format(slib::Tr("Connection failed. Try again in %d seconds.").CStr(),
                                seconds));
        cancellation.Sleep(1000);
    }
    ShowText(slib::Tr("Server connection..."));
}

// The command line names the service outright; otherwise after failures the numbered
// connect_N sections take turns, and the section "connect" is the last resort.
void CBackgroundUpdater::ResolveServer() {
    string url = slib::CommandLineValue("url");
    string name = slib::CommandLineValue("name");
    if (connectIndex >= 1 && (url.IsEmpty() || name.IsEmpty())) {
        const string section = string::Format("connect_%d", connectIndex);
        url = slib::GetConfigString(section, "url", "");
        name = slib::GetConfigString(section, "name", "");
    }
    if (url.IsEmpty() || name.IsEmpty()) {
        connectIndex = 0;
        url = slib::GetConfigString("connect", "url", DefaultConnectUrl);
        name = slib::GetConfigString("connect", "name", DefaultConnectName);
    }
    connect = CUpdaterUrl(url, 0);
    string answer;
    RequestUpdateUrl(url, name, answer);
    const string serverText = FindValue(answer, "url").Trim();
    const string revisionText = FindValue(answer, "revision").Trim();
    if (serverText.IsEmpty() || revisionText.IsEmpty())
        throw slib::exception(slib::Tr("Update server not specified."));
    engine->UseServer(serverText, static_cast<uint32_t>(revisionText.ToInt(0)));
    serverUrl = serverText;
}

// Numbered hosts of a templated url are tried in turn while their requests fail. The answer
// is a few name=value lines; a longer one is refused as it arrives.
void CBackgroundUpdater::RequestUpdateUrl(const string& url, const string& name, string& answer) {
    for (;;) {
        try {
            CHttpClient client(connect.Url());
            client.request.contentType = "text/html";
            client.request.url.query = "getupdateurl";
            client.parameters.SetValue("server", name);
            slib::WriteAbove(1, "request to " + url + " service " + name);
            client.Get();
            RefuseUnaskedEncoding(client);
            answer = ReadBoundedText(*client.Body(), answer_limits::TextBytes);
            return;
        } catch (const slib::socket_exception&) {
            if (!connect.templated || !connect.NextServer())
                throw;
        } catch (const slib::http_exception&) {
            if (!connect.templated || !connect.NextServer())
                throw;
        }
    }
}

// A host other than the one the content came from may number its revisions differently:
// everything is then compared afresh.
uint32_t CBackgroundUpdater::StoredRevision() {
    string host;
    int revision = 0;
    GetVersion(*pack, host, revision);
    if (host.Equals(serverUrl, true))
        return static_cast<uint32_t>(revision);
    slib::WriteAbove(1, "update server was changed");
    return 0;
}

void CBackgroundUpdater::ShowText(const string& text) {
    slib::Log("[updater] " + text);
    engine->Progress().SetCaption(text);
}

int CBackgroundUpdater::EndRun(int exitCode) {
    PostEndMessage();
    return exitCode;
}
