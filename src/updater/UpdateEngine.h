#pragma once

#include "foundation/List.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "pack/ResourceInfo.h"
#include "updater/SelfUpdate.h"
#include "updater/UpdateCancellation.h"
#include "updater/UpdaterProgress.h"
#include "updater/UpdaterSettings.h"
#include "updater/UpdaterSystem.h"
#include "updater/UpdaterUrl.h"

#include <cstdint>
#include <memory>

class IResourceManager;
class CMasterCgiClient;
class CRevisionManifest;

namespace slib {
class CStream;
}

// What a check found, for the user.
struct UpdateFindings {
    bool newProgram = false; // the next run replaces the program (alone)
    int64_t totalBytes = 0;  // the size of everything the server listed
    uint32_t targetRevision = 0;
};

// Brings the local resources (the program, the pack's entries, files beside the program) to
// the revision an update server offers, fetching only the 1 MiB chunks whose digests differ,
// or one compressed package when the server prefers that.
//
// Nothing of a revision is written before the publisher's signed manifest of it has been
// fetched and verified: a revision older than the local one is refused, every resource is
// checked against its SHA-256 and size before it is applied, and a resource the manifest does
// not list is neither written nor deleted. A new program must also be newer than the running
// one; a refused program does not hold up the content.
//
// Runs on the background updater's thread; the cancellation is the only thing another thread
// touches.
class CUpdateEngine : public ISignatureSource {
public:
    // Neither the resources nor the cancellation are owned; without a cancellation the engine
    // has its own (Cancel stops it).
    CUpdateEngine(IResourceManager* resources, const UpdateEngineSettings& settings,
                  CUpdateCancellation* cancellation = nullptr);
    ~CUpdateEngine();
    CUpdateEngine(const CUpdateEngine&) = delete;
    CUpdateEngine& operator=(const CUpdateEngine&) = delete;

    // The servers to ask, in turn after network failures.
    void AddServer(const slib::string& url, uint32_t targetRevision);
    // Replaces the list by this one server.
    void UseServer(const slib::string& url, uint32_t targetRevision);
    int ServerCount() const { return servers.Count; }
    const CUpdaterUrl& Server(int index) const { return *servers.Get(index); }

    void SetLocalRevision(uint32_t revision) { localRevision = revision; }
    uint32_t LocalRevision() const { return localRevision; }
    uint32_t TargetRevision() const { return targetRevision; }

    bool Check();
    bool HasWork() const;
    void Run();
    void Cancel() { cancellation->Cancel(); }

    bool IsSelf(const slib::st_resource_info& resource) const;
    // True when something differs; marks each part "=0" (same) or "=1" (differs).
    bool CompareChunks(slib::st_resource_info& resource, slib::CStream& local);

    UpdateFindings Findings() const;
    // Why the new program was not installed by the last check or run; empty when it was not
    // refused.
    const slib::string& ProgramRefusal() const { return programRefusal; }
    CUpdaterProgress& Progress() { return progress; }

    // The state of the last check and run, as the update window and tests look at it.
    int State() const { return state; }
    bool PackageMode() const { return packageMode; }
    const slib::string& PackageUrl() const { return packageUrl; }
    uint32_t PackageSize() const { return packageSize; }
    // Where the package of the last check is downloaded to.
    slib::string PackagePath() const;
    int PlannedDownloads() const { return downloads.Count; }
    int PlannedDeletions() const { return deletions.Count; }
    int DeletionsDone() const { return deletionsDone; }

    // The package steps, also on their own: fetch the package at `url` into PackagePath(),
    // and apply a package file (which is deleted afterwards).
    void DownloadPackage(const slib::string& url);
    void ApplyPackage(const slib::string& path);

    // The publisher's signature of the program the engine is installing, from the server
    // that delivered it.
    slib::string FetchProgramSignature() override;

private:
    std::unique_ptr<CMasterCgiClient> NewClient() const;
    bool NextServer();
    void RetryOrRethrow();
    void ForgetCheck();
    void CheckSelf();
    void CheckUpdates();
    void CheckContent();
    void AcceptProgramOrRefuse();
    void RefuseProgram(const slib::string& reason);
    void LoadContentManifest();
    std::unique_ptr<CRevisionManifest> FetchManifest(uint32_t revision);
    bool FetchResourceText(const char* name, uint32_t revision, uint32_t limit, slib::string& text);
    void RefuseOlderRevision(uint32_t revision) const;
    void CheckPackageSize() const;
    uint32_t PackageSizeLimit() const;

    bool IsRefused(const slib::st_resource_info& resource) const;
    bool IsWritable(const slib::st_resource_info& resource) const;
    bool IsDeletable(const slib::st_resource_info& resource) const;
    bool IsUpToDate(slib::st_resource_info& resource);
    bool IsUpToDate(slib::st_resource_info& resource, slib::CStream& local);
    void AddMarkedChunks(const slib::st_resource_info& resource);
    bool PlanSelf();
    void Plan();
    void DeletePlanned();
    bool NeedsRestart() const;
    bool RunSelfUpdate();
    void RunContent();
    void Commit(bool restart);

    void DownloadChunks();
    void DownloadRemaining(slib::CPointerList<slib::st_resource_info>& remaining, bool& flowing);
    void NoteDroppedConnection();
    void StoreResource(slib::st_resource_info& resource, slib::CStream& response);
    void StoreProgram(slib::st_resource_info& resource, slib::CStream& staged);
    void StageChunks(const slib::st_resource_info& resource, slib::CStream& response,
                     slib::CStream& staged);
    void VerifyMerged(const slib::st_resource_info& resource, slib::CStream& local,
                      slib::CStream& staged);
    void ApplyChunks(slib::st_resource_info& resource, slib::CStream& destination,
                     slib::CStream& staged);
    void ApplyRecord(const slib::st_resource_info& resource, slib::CStream& data, uint32_t length);
    void WriteStaged(const slib::st_resource_info& resource, slib::CStream& staged,
                     uint32_t length);
    void VerifyWhole(const slib::st_resource_info& resource, slib::CStream& staged,
                     uint32_t length);
    void ApplyPackageRecords(slib::CStream& file);
    slib::string StagingPath() const;
    void CopyChecked(slib::CStream& destination, slib::CStream& source, uint32_t count,
                     bool countsAsTransfer);

    IResourceManager* resources;
    UpdateEngineSettings settings;
    CUpdateCancellation ownCancellation;
    CUpdateCancellation* cancellation;
    slib::string selfAlias;
    CUpdaterProgress progress;

    int state = 0;
    bool noCompress = false;
    slib::CPointerList<slib::st_resource_info> serverResources;
    slib::List<int> downloads;
    slib::List<int> deletions;
    slib::CPointerList<CUpdaterUrl> servers;
    int current = 0;
    int deletionsDone = 0;
    int downloadsDone = 0;
    uint32_t localRevision = 0;
    uint32_t targetRevision = 0;
    bool packageMode = false;
    slib::string packageUrl;
    uint32_t packageSize = 0;
    // Whether this check asked for the content's changes (and so learnt its revision).
    bool contentChecked = false;
    // The signed manifest of the revision being applied; null only when unsigned servers are
    // allowed and the server has none.
    std::unique_ptr<CRevisionManifest> manifest;
    slib::string programRefusal;
    // Times of the dropped connections of the current chunk download.
    slib::List<int64_t> socketFailures;
};
