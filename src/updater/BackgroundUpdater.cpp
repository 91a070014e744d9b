#include "updater/BackgroundUpdater.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/StringList.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "pack/PackFile.h"
#include "pack/ProcessPack.h"
#include "pack/VersionRecord.h"
#include "streams/MemoryStream.h"
#include "streams/Progress.h"
#include "streams/Stream.h"
#include "updater/MasterCgi.h"
#include "updater/UpdaterUrl.h"
#include "streams/StreamText.h"

#include <chrono>
#include <thread>

using slib::string;

namespace {

const char* const DefaultConnectUrl = "localhost/server.cgi";
const char* const DefaultConnectName = "global";
const int RetryCountdownSeconds = 5;
// The countdown looks at the stop flag this often, so a stop ends it at once.
const int CountdownStepMs = 50;
// How long the destructor lets a still running thread finish before it is killed.
const uint32_t DestructorWaitMs = 5000;

CPackFile* RequirePack(CPackFile* pack) {
    if (pack == nullptr)
        throw slib::invalid_parameter("pack");
    return pack;
}

} // namespace

CBackgroundUpdater::CBackgroundUpdater(void* window)
    : CBackgroundUpdater(window, ProcessPack(), slib::ExecutablePath()) {}

CBackgroundUpdater::CBackgroundUpdater(void* window, CPackFile* pack, const string& programPath)
    : window(window), pack(RequirePack(pack)), selfUpdate(programPath, pack, this),
      adapter(programPath, pack, &selfUpdate), engine(&adapter) {
    // The engine and the resource manager must agree on which resource is the program.
    engine.selfName = adapter.SelfName();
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

// Only flags: the running thread notices them at its next check.
void CBackgroundUpdater::Terminate() {
    engine.abort = true;
    stopRequested = true;
    CThread::Terminate();
}

void CBackgroundUpdater::set_self_data(slib::CStream* stream) {
    selfUpdate.UpdateSelf(stream);
}

int CBackgroundUpdater::Execute() {
    stopRequested = false;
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
        if (!stopRequested)
            WaitBeforeRetry();
        if (stopRequested) {
            slib::WriteAbove(1, "terminated");
            return EndRun(Stopped);
        }
    }
}

// One attempt of the run; network failures leave it for Execute to retry.
int CBackgroundUpdater::RunSteps() {
    if (mode == CheckAndUpdate || mode == CheckOnly) {
        slib::WriteAbove(1, "start update ...");
        ResolveServer();
        if (stopRequested)
            return EndRun(Stopped);
        if (!slib::IsSwitchOn("fullcheck"))
            engine.localRevision = StoredRevision();
        engine.Check();
        if (stopRequested)
            return EndRun(Stopped);
        ReportFindings();
    }
    if ((mode == CheckAndUpdate || mode == UpdateOnly) && !stopRequested && engine.HasWork()) {
        engine.Run();
        if (stopRequested) {
            slib::WriteAbove(1, "update terminated.");
            return EndRun(Stopped);
        }
        SetVersion(*pack, serverUrl, static_cast<int>(engine.localRevision));
        if (slib::IsSwitchOn("purgeafterupdate")) {
            ShowText(slib::Tr("Defragmenting data ..."));
            pack->Defragment();
        }
        ShowText(slib::Tr("Update was successful!"));
    }
    slib::WriteAbove(1, "update finished.");
    return EndRun(Finished);
}

void CBackgroundUpdater::ReportFindings() {
    bool self = false;
    int64_t total = 0;
    for (int i = 0; i < engine.serverResources.Count; ++i) {
        const slib::st_resource_info& resource = *engine.serverResources.Get(i);
        self = self || engine.IsSelf(resource);
        total += resource.number;
    }
    if (!engine.HasWork()) {
        ShowText(slib::Tr("No updates detected."));
    } else if (self) {
        ShowText(slib::Tr("New loader is available!"));
    } else {
        const string size = slib::FormatSize(static_cast<int32_t>(total));
        ShowText(string::Format(slib::Tr("Available new version %d (%s)!").CStr(),
                                static_cast<int>(engine.targetRevision), size.CStr()));
    }
}

void CBackgroundUpdater::WaitBeforeRetry() {
    for (int seconds = RetryCountdownSeconds; seconds >= 1 && !stopRequested; --seconds) {
        ShowText(string::Format(slib::Tr("Connection failed. Try again in %d seconds.").CStr(),
                                seconds));
        for (int waited = 0; waited < 1000 && !stopRequested; waited += CountdownStepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(CountdownStepMs));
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
    ParseConnectUrl(url);
    slib::StringList answer;
    RequestUpdateUrl(url, name, answer);
    const string serverText = answer.Value("url").Trim();
    const string revisionText = answer.Value("revision").Trim();
    if (serverText.IsEmpty() || revisionText.IsEmpty())
        throw slib::exception(slib::Tr("Update server not specified."));
    engine.servers.Clear();
    engine.current = 0;
    engine.AddServer(serverText, static_cast<uint32_t>(revisionText.ToInt(0)));
    serverUrl = serverText;
}

// Numbered hosts of a templated url are tried in turn while their requests fail.
void CBackgroundUpdater::RequestUpdateUrl(const string& url, const string& name,
                                          slib::StringList& answer) {
    for (;;) {
        try {
            CHttpClient client(ConnectRequestUrl());
            client.request.contentType = "text/html";
            client.request.url.query = "getupdateurl";
            client.parameters.SetValue("server", name);
            slib::WriteAbove(1, "request to " + url + " service " + name);
            client.Get();
            slib::CMemoryStream body;
            slib::CopyAll(body, *client.Body());
            body.set_position(0);
            slib::LoadFromStream(answer, body);
            return;
        } catch (const slib::socket_exception&) {
            if (!connectTemplated || connectCurrent >= connectLast)
                throw;
        } catch (const slib::http_exception&) {
            if (!connectTemplated || connectCurrent >= connectLast)
                throw;
        }
        ++connectCurrent;
    }
}

void CBackgroundUpdater::ParseConnectUrl(const string& url) {
    const CUpdaterUrl parsed(url, 0);
    connectTemplated = parsed.templated;
    connectUrl = parsed.url;
    connectCurrent = parsed.currentNumber;
    connectFirst = parsed.firstNumber;
    connectLast = parsed.lastNumber;
}

string CBackgroundUpdater::ConnectRequestUrl() const {
    if (!connectTemplated)
        return connectUrl;
    return string::Format(connectUrl.CStr(), connectCurrent);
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
    engine.progress.SetCaption(text);
}

int CBackgroundUpdater::EndRun(int exitCode) {
    PostEndMessage();
    return exitCode;
}

// The signature of the program the engine is installing: the server's own name for it, at
// the revision the server reported for it (0, the current revision, when it reported none).
string CBackgroundUpdater::FetchProgramSignature() {
    if (engine.servers.Count == 0)
        return string();
    string name = adapter.SelfName();
    uint32_t revision = engine.targetRevision;
    for (int i = 0; i < engine.serverResources.Count; ++i) {
        const slib::st_resource_info& resource = *engine.serverResources.Get(i);
        if (engine.IsSelf(resource) && resource.number > 0) {
            name = slib::ResourceName(resource);
            revision = resource.revision;
            break;
        }
    }
    CMasterCgiClient client(engine.servers.Get(engine.current)->Url());
    client.connectTimeout = engine.connectTimeout;
    if (engine.noCompress)
        client.compressMode = HttpCompressNever;
    slib::CMemoryStream signature;
    try {
        client.GetResource(0, name + ".sig", revision, 0, signature);
    } catch (const slib::http_exception& error) {
        slib::Log("[updater] no signature for " + name + " : " + error.Message());
        return string();
    }
    return ReadWholeStream(signature);
}
