#include "updater/UpdateEngine.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "net/HttpResponse.h"
#include "pack/ResourceManager.h"
#include "streams/ChunkStream.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "updater/MasterCgi.h"
#include "updater/ProcessControl.h"
#include "updater/RevisionManifest.h"

using slib::CStream;
using slib::st_resource_info;
using slib::string;

namespace {

// A marked part is the digest followed by "=0" (same) or "=1" (needed).
const int DigestLength = 32;
const int MarkedLength = 34;
const int MarkPosition = 33;
// A detached Ed25519 signature is 64 bytes; anything much longer is not one.
const uint32_t SignatureLimit = 1024;

void MarkPart(slib::StringList& parts, int index, bool same) {
    string part = parts.Get(index);
    if (part.Length() == DigestLength) {
        part += same ? "=0" : "=1";
    } else {
        part.Data()[MarkPosition] = same ? '0' : '1';
    }
    parts.Set(index, part);
}

// Gives a stream opened through the resource manager back to it on every path.
class LocalStream {
public:
    LocalStream(IResourceManager* resources, const st_resource_info& resource, uint16_t mode)
        : resources(resources) {
        resources->Open(resource, &stream, mode);
    }
    ~LocalStream() { resources->Close(stream); }
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    CStream& operator*() const { return *stream; }
    CStream* operator->() const { return stream; }

private:
    IResourceManager* resources;
    CStream* stream = nullptr;
};

bool IsNotFound(const CHttpClient& client) {
    string code;
    string reason;
    const slib::StringList& head = client.ResponseHeaders();
    return head.Count > 0 && ParseHttpStatusLine(head.Get(0), code, reason) && code == "404";
}

} // namespace

CUpdateEngine::CUpdateEngine(IResourceManager* resources, const UpdateEngineSettings& settings,
                             CUpdateCancellation* cancellation)
    : resources(resources), settings(settings),
      cancellation(cancellation ? cancellation : &ownCancellation), selfAlias("$(exe)") {}

CUpdateEngine::~CUpdateEngine() = default;

void CUpdateEngine::AddServer(const string& url, uint32_t revision) {
    servers.Add(new CUpdaterUrl(url, revision));
}

void CUpdateEngine::UseServer(const string& url, uint32_t revision) {
    servers.Clear();
    current = 0;
    AddServer(url, revision);
}

bool CUpdateEngine::IsSelf(const st_resource_info& resource) const {
    const string name = slib::ResourceName(resource);
    return name.Equals(settings.selfName, true) || name.Equals(selfAlias);
}

bool CUpdateEngine::HasWork() const {
    if (state == 1)
        return localRevision < targetRevision || serverResources.Count > 0;
    if (state == 2) {
        return localRevision < targetRevision || deletionsDone < deletions.Count ||
               downloadsDone < downloads.Count;
    }
    return false;
}

UpdateFindings CUpdateEngine::Findings() const {
    UpdateFindings findings;
    for (int i = 0; i < serverResources.Count; ++i) {
        const st_resource_info& resource = *serverResources.Get(i);
        findings.newProgram = findings.newProgram || IsSelf(resource);
        findings.totalBytes += resource.number;
    }
    findings.targetRevision = targetRevision;
    return findings;
}

// The one way every request of the protocol is made: the server in use, the connect
// time-out, compression as far as it worked, and the run's cancellation.
std::unique_ptr<CMasterCgiClient> CUpdateEngine::NewClient() const {
    std::unique_ptr<CMasterCgiClient> client(
        new CMasterCgiClient(servers.Get(current)->Url(), cancellation));
    client->connectTimeout = settings.connectTimeout;
    if (noCompress)
        client->compressMode = HttpCompressNever;
    return client;
}

bool CUpdateEngine::NextServer() {
    return servers.Get(current)->NextServer();
}

// Called from a handler after a failed request to the update server: a compression failure
// turns compression off, a network failure moves on to the next host, and either answers so
// that the caller asks again; any other failure, or one that cannot be helped, goes on.
void CUpdateEngine::RetryOrRethrow() {
    try {
        throw;
    } catch (const slib::zlib_exception&) {
        if (noCompress)
            throw;
        noCompress = true;
    } catch (const slib::socket_exception&) {
        if (!NextServer())
            throw;
    } catch (const slib::http_exception&) {
        if (!NextServer())
            throw;
    }
}

// Whether the local copy exists and matches every digest; marks the parts either way. The
// program itself is read through the manager's Read, which knows where it lives: Open goes
// by type alone and would answer with a pack entry of the same name.
bool CUpdateEngine::IsUpToDate(st_resource_info& resource) {
    if (IsSelf(resource)) {
        slib::CMemoryStream program;
        resources->Read(resource, program);
        return IsUpToDate(resource, program);
    }
    LocalStream local(resources, resource, 1);
    return IsUpToDate(resource, *local);
}

bool CUpdateEngine::IsUpToDate(st_resource_info& resource, CStream& local) {
    if (local.size() > 0)
        return !CompareChunks(resource, local);
    // Nothing local: every chunk is needed, whatever an earlier check marked.
    for (int i = 0; i < resource.parts.Count; ++i) {
        if (resource.parts.Get(i).Length() == MarkedLength)
            MarkPart(resource.parts, i, false);
    }
    return false;
}

bool CUpdateEngine::CompareChunks(st_resource_info& resource, CStream& local) {
    local.set_position(0);
    bool differs = false;
    for (int i = 0; i < resource.parts.Count; ++i) {
        const string part = resource.parts.Get(i);
        if (part.Length() != DigestLength && part.Length() != MarkedLength)
            throw slib::exception(slib::Tr("invalid res chunk info"));
        slib::CChunkStream window(local, ResourceChunkSize);
        const string digest = slib::StreamMD5(window);
        const bool same = string::StartsWith(digest, part);
        MarkPart(resource.parts, i, same);
        differs = differs || !same;
    }
    // Matching chunks with a longer local copy still need the copy cut to size.
    return differs || static_cast<uint32_t>(local.size()) != resource.number;
}

// ---- what the server offers ----

void CUpdateEngine::ForgetCheck() {
    serverResources.Clear();
    packageMode = false;
    packageUrl = string();
    packageSize = 0;
    contentChecked = false;
    manifest.reset();
    programRefusal = string();
}

void CUpdateEngine::CheckSelf() {
    for (;;) {
        try {
            std::unique_ptr<CMasterCgiClient> client(NewClient());
            client->GetList(string(), 0, 0, 0, settings.selfName, serverResources);
            if (serverResources.Count > 0 && serverResources.Get(0)->number == 0)
                serverResources.Clear();
            return;
        } catch (const slib::exception&) {
            RetryOrRethrow();
        }
    }
}

void CUpdateEngine::CheckUpdates() {
    for (;;) {
        serverResources.Clear();
        packageUrl = string();
        try {
            std::unique_ptr<CMasterCgiClient> client(NewClient());
            slib::Log(string::Format("request to %s", servers.Get(current)->Url().CStr()));
            targetRevision = servers.Get(current)->targetRevision;
            client->GetDiff(localRevision, targetRevision, 0, string(), targetRevision, packageMode,
                            serverResources, packageUrl);
            contentChecked = true;
            return;
        } catch (const slib::exception&) {
            RetryOrRethrow();
        }
    }
}

// The content's changes, and before anything of them can be written the manifest of the
// revision they lead to.
void CUpdateEngine::CheckContent() {
    slib::Log("Check updates ...");
    CheckUpdates();
    for (int i = serverResources.Count - 1; i >= 0; --i) {
        if (IsSelf(*serverResources.Get(i)))
            serverResources.Remove(serverResources.Get(i));
    }
    if (localRevision < targetRevision || serverResources.Count > 0)
        LoadContentManifest();
    if (packageMode && !packageUrl.IsEmpty()) {
        CHttpClient head(packageUrl);
        head.Head();
        packageSize = static_cast<uint32_t>(head.ResponseHeader("Content-Length").ToInt(0));
        CheckPackageSize();
    }
}

bool CUpdateEngine::Check() {
    if (servers.Count == 0)
        throw slib::exception(slib::Tr("Undefined update server"));
    progress.SetCaption(slib::Tr("Checking connection..."));
    ForgetCheck();
    if (!slib::IsSwitchOn("skipselfupdate")) {
        slib::Log("Check self update ...");
        CheckSelf();
        for (int i = serverResources.Count - 1; i >= 0; --i) {
            st_resource_info* resource = serverResources.Get(i);
            if (resource->number == 0 || IsUpToDate(*resource))
                serverResources.Remove(resource);
        }
        if (serverResources.Count > 0)
            AcceptProgramOrRefuse();
    }
    if (serverResources.Count == 0)
        CheckContent();
    if (cancellation->IsCancelled())
        return false;
    state = 1;
    progress.SetCaption(slib::Tr("Connected, look for updates on the server ..."));
    return HasWork();
}

// ---- trust ----

// Answers false when the server has no such resource (404); network failures are retried as
// for every request.
bool CUpdateEngine::FetchResourceText(const char* name, uint32_t revision, uint32_t limit,
                                      string& text) {
    for (;;) {
        std::unique_ptr<CMasterCgiClient> client(NewClient());
        client->resourceLimit = limit;
        try {
            slib::CMemoryStream bytes;
            client->GetResource(0, name, revision, 0, bytes);
            text = string(bytes.Memory() ? bytes.Memory() : "", bytes.size());
            return true;
        } catch (const slib::http_exception&) {
            if (IsNotFound(*client))
                return false;
            RetryOrRethrow();
        } catch (const slib::exception&) {
            RetryOrRethrow();
        }
    }
}

// Revision 0 asks for the server's current revision; its signature is then fetched for the
// revision the manifest names, so that a publish in between cannot pair two revisions.
std::unique_ptr<CRevisionManifest> CUpdateEngine::FetchManifest(uint32_t revision) {
    string text;
    if (!FetchResourceText(kManifestResourceName, revision, answer_limits::ManifestBytes, text)) {
        if (!settings.trust.allowUnsigned) {
            slib::Log("[updater] the update server has no signed manifests");
            throw slib::exception(
                slib::Tr("The update server does not sign its revisions; the update was refused."));
        }
        slib::Log(string::Format("[updater] warning: the update server has no signed manifests; "
                                 "revision %u is taken unchecked (allow_unsigned)",
                                 revision));
        return nullptr;
    }
    const uint32_t named = static_cast<uint32_t>(FindValue(text, "revision").ToInt(0));
    string signature;
    if (!FetchResourceText(kManifestSignatureResourceName, revision != 0 ? revision : named,
                           SignatureLimit, signature))
        signature = string();
    std::unique_ptr<CRevisionManifest> verified(
        new CRevisionManifest(text, signature, settings.trust.publisherKey));
    slib::Log(string::Format("[updater] signed manifest of revision %u: %d resources",
                             verified->Revision(), verified->Count()));
    return verified;
}

void CUpdateEngine::RefuseOlderRevision(uint32_t revision) const {
    if (revision >= localRevision)
        return;
    throw slib::exception(string::Format(
        slib::Tr("The update server offers revision %u, older than revision %u installed here; "
                 "the update was refused.")
            .CStr(),
        revision, localRevision));
}

void CUpdateEngine::LoadContentManifest() {
    RefuseOlderRevision(targetRevision);
    manifest = FetchManifest(targetRevision);
    if (manifest && manifest->Revision() != targetRevision) {
        slib::Log(string::Format("[updater] the manifest is of revision %u, not %u",
                                 manifest->Revision(), targetRevision));
        throw slib::exception(
            slib::Tr("The update server's signed manifest is of another revision; the update was "
                     "refused."));
    }
}

// Decided before anything of the program is fetched: the current revision's manifest must
// list the program with the size the server announced and a version newer than this one.
void CUpdateEngine::AcceptProgramOrRefuse() {
    const st_resource_info& program = *serverResources.Get(0);
    std::unique_ptr<CRevisionManifest> signedList = FetchManifest(0);
    if (!signedList)
        return;
    RefuseOlderRevision(signedList->Revision());
    const ManifestEntry* entry = signedList->Program();
    if (entry == nullptr || entry->size != program.number) {
        RefuseProgram(slib::Tr(
            "The new version of the program does not match the signed manifest; it was not "
            "installed."));
        return;
    }
    const ProgramVersion& offered = signedList->ListedProgramVersion();
    if (!offered.IsNewerThan(settings.trust.runningVersion)) {
        RefuseProgram(string::Format(
            slib::Tr("The new version of the program (%s) is not newer than this one (%s); it "
                     "was not installed.")
                .CStr(),
            offered.Text().CStr(), settings.trust.runningVersion.Text().CStr()));
        return;
    }
    manifest = std::move(signedList);
}

// The program stays as it is; the content of the revision still comes.
void CUpdateEngine::RefuseProgram(const string& reason) {
    slib::Log("[updater] program refused : " + reason);
    programRefusal = reason;
    serverResources.Clear();
    manifest.reset();
}

// Unsafe names are never followed. With a manifest, only what it lists is written and only
// what it says was removed is deleted; a listed resource of another size means the server
// does not deliver what was signed.
bool CUpdateEngine::IsRefused(const st_resource_info& resource) const {
    const string name = slib::ResourceName(resource);
    if (resource.type == 2 && !IsSafeResourceName(name)) {
        slib::Log("[updater] refused '" + name + "': not a plain name inside the program's folder");
        return true;
    }
    if (!manifest)
        return false;
    if (resource.number == 0 ? IsDeletable(resource) : IsWritable(resource))
        return false;
    slib::Log("[updater] refused '" + name + "': not in the signed manifest");
    return true;
}

bool CUpdateEngine::IsWritable(const st_resource_info& resource) const {
    const ManifestEntry* entry = manifest->Find(resource.type, slib::ResourceName(resource));
    if (entry == nullptr)
        return false;
    if (entry->size != resource.number) {
        throw slib::exception(string::Format(
            slib::Tr("The update server sent '%s', which does not match the signed manifest; the "
                     "update was refused.")
                .CStr(),
            slib::ResourceName(resource).CStr()));
    }
    return true;
}

bool CUpdateEngine::IsDeletable(const st_resource_info& resource) const {
    return !manifest || manifest->IsRemoved(resource.type, slib::ResourceName(resource));
}

// The compressed package cannot be much larger than everything the revision holds.
uint32_t CUpdateEngine::PackageSizeLimit() const {
    const uint64_t fileLimit = 0x7FFFFFF0u;
    if (!manifest)
        return packageSize > 0 ? packageSize : static_cast<uint32_t>(fileLimit);
    const uint64_t records = static_cast<uint64_t>(manifest->Count()) + 4096;
    const uint64_t limit =
        manifest->TotalSize() + manifest->TotalSize() / 500 + records * 300 + 65536;
    return static_cast<uint32_t>(limit < fileLimit ? limit : fileLimit);
}

void CUpdateEngine::CheckPackageSize() const {
    if (packageSize <= PackageSizeLimit())
        return;
    slib::Log(string::Format("[updater] package of %u bytes refused (at most %u)", packageSize,
                             PackageSizeLimit()));
    throw slib::exception(
        slib::Tr("The update package is larger than the update allows; the update was refused."));
}

// ---- planning and running ----

void CUpdateEngine::AddMarkedChunks(const st_resource_info& resource) {
    for (int i = 0; i < resource.parts.Count; ++i) {
        if (!IsChunkRequested(resource.parts.Get(i)))
            progress.done += static_cast<uint32_t>(ChunkLength(resource.number, i));
    }
}

// A program that differs is updated alone; the content follows in a later run.
bool CUpdateEngine::PlanSelf() {
    for (int j = 0; j < serverResources.Count; ++j) {
        st_resource_info& resource = *serverResources.Get(j);
        if (!IsSelf(resource) || resource.number == 0 || IsUpToDate(resource))
            continue;
        slib::Log("self update");
        downloads.Add(j);
        return true;
    }
    return false;
}

void CUpdateEngine::Plan() {
    downloads.Clear();
    deletions.Clear();
    downloadsDone = 0;
    deletionsDone = 0;
    if (!slib::IsSwitchOn("skipselfupdate") && PlanSelf()) {
        state = 2;
        return;
    }
    for (int j = 0; j < serverResources.Count && !cancellation->IsCancelled(); ++j) {
        st_resource_info& resource = *serverResources.Get(j);
        if (IsSelf(resource)) {
            progress.SetCaption(settings.selfName);
            progress.done += resource.number;
            progress.Update();
            continue;
        }
        if (IsRefused(resource))
            continue;
        if (resource.number == 0) {
            if (resources->Exists(resource))
                deletions.Add(j);
            continue;
        }
        progress.SetCaption(slib::ResourceName(resource));
        if (IsUpToDate(resource)) {
            progress.done += resource.number;
        } else {
            downloads.Add(j);
            AddMarkedChunks(resource);
        }
        progress.Update();
    }
    state = 2;
}

void CUpdateEngine::DeletePlanned() {
    for (; deletionsDone < deletions.Count && !cancellation->IsCancelled(); ++deletionsDone) {
        const st_resource_info& resource = *serverResources.Get(deletions.Get(deletionsDone));
        progress.SetCaption(slib::ResourceName(resource));
        resources->Delete(resource);
    }
}

bool CUpdateEngine::NeedsRestart() const {
    const string manifestFile = settings.selfName + ".manifest";
    for (int i = downloadsDone; i < downloads.Count; ++i) {
        const string name = slib::ResourceName(*serverResources.Get(downloads.Get(i)));
        if (name.Equals(manifestFile, true) || name.Equals("sys.reboot", true))
            return true;
    }
    return false;
}

void CUpdateEngine::Run() {
    if (state < 1)
        Check();
    if (cancellation->IsCancelled())
        return;
    state = 1;
    if (!HasWork())
        return;
    progress.SetCaption(slib::Tr("Loading updates"));
    if (!contentChecked) {
        if (RunSelfUpdate())
            return;
        // The program was refused: the content of the revision still comes.
        CheckContent();
        state = 1;
        if (!HasWork())
            return;
    }
    RunContent();
}

// Answers false when the program was refused; otherwise it was installed (and the process
// restarted) or the run was stopped.
bool CUpdateEngine::RunSelfUpdate() {
    try {
        Plan();
        if (cancellation->IsCancelled())
            return true;
        DownloadChunks();
    } catch (const program_refused& refusal) {
        RefuseProgram(refusal.Message());
        return false;
    }
    Commit(false);
    return true;
}

void CUpdateEngine::RunContent() {
    bool restart = false;
    if (packageMode) {
        if (!packageUrl.IsEmpty()) {
            DownloadPackage(packageUrl);
            if (cancellation->IsCancelled())
                return;
            progress.SetCaption(slib::Tr("Update local files"));
            ApplyPackage(PackagePath());
        }
    } else {
        uint32_t total = 0;
        for (int i = 0; i < serverResources.Count; ++i)
            total += serverResources.Get(i)->number;
        if (total == 0)
            total = 1;
        slib::Log("start progress");
        slib::Log(string::Format("Update %u ...", total));
        progress.expected = total;
        progress.done = 0;
        progress.stats = TransferStats();
        progress.stats.total = total;
        progress.stats.Restart();
        Plan();
        if (cancellation->IsCancelled())
            return;
        DeletePlanned();
        if (cancellation->IsCancelled())
            return;
        restart = NeedsRestart();
        DownloadChunks();
    }
    Commit(restart);
}

// Entries already stored stay even after a stop; the revision moves only when the run
// completed.
void CUpdateEngine::Commit(bool restart) {
    resources->Commit();
    if (cancellation->IsCancelled())
        return;
    progress.done = progress.expected;
    progress.Update();
    state = 3;
    // A run that only replaced the program never learnt the content's revision.
    if (contentChecked)
        localRevision = targetRevision;
    targetRevision = 0;
    slib::Log("commit data");
    if (restart) {
        ProcessControl().StartAgain(" /autoupdate");
        ProcessControl().EndProcess(1);
    }
}

// The signature of the program the engine is installing: the server's own name for it, at
// the revision the server reported for it (0, the current revision, when it reported none).
string CUpdateEngine::FetchProgramSignature() {
    if (servers.Count == 0)
        return string();
    string name = settings.selfName;
    uint32_t revision = targetRevision;
    for (int i = 0; i < serverResources.Count; ++i) {
        const st_resource_info& resource = *serverResources.Get(i);
        if (IsSelf(resource) && resource.number > 0) {
            name = slib::ResourceName(resource);
            revision = resource.revision;
            break;
        }
    }
    std::unique_ptr<CMasterCgiClient> client(NewClient());
    client->resourceLimit = SignatureLimit;
    slib::CMemoryStream signature;
    try {
        client->GetResource(0, name + ".sig", revision, 0, signature);
    } catch (const slib::http_exception& error) {
        slib::Log("[updater] no signature for " + name + " : " + error.Message());
        return string();
    }
    return string(signature.Memory() ? signature.Memory() : "", signature.size());
}
