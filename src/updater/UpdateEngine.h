#pragma once

#include "foundation/List.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "pack/ResourceInfo.h"
#include "updater/UpdaterProgress.h"
#include "updater/UpdaterUrl.h"

#include <atomic>
#include <cstdint>

class IResourceManager;
class IMasterCgi;
class CMasterCgiClient;

namespace slib {
class CStream;
}

// Brings the local resources (the program, the pack's entries, files beside the program) to
// the revision an update server offers, fetching only the 1 MiB chunks whose digests differ,
// or one compressed package when the server prefers that. Runs on the background updater's
// thread; `abort` is the only field another thread writes.
class CUpdateEngine {
public:
    explicit CUpdateEngine(IResourceManager* resources);
    ~CUpdateEngine();
    CUpdateEngine(const CUpdateEngine&) = delete;
    CUpdateEngine& operator=(const CUpdateEngine&) = delete;

    bool Check();
    bool HasWork() const;
    void Run();
    bool IsSelf(const slib::st_resource_info& resource) const;

    void AddServer(const slib::string& url, uint32_t targetRevision);
    // True when something differs; marks each part "=0" (same) or "=1" (differs).
    bool CompareChunks(slib::st_resource_info& resource, slib::CStream& local);

    void Plan();
    void DownloadChunks();
    void DownloadPackage();
    void ApplyPackage();

    int connectTimeout = 0;
    int state = 0;
    IResourceManager* resources;
    slib::string selfAlias;
    slib::string selfName;
    bool noCompress = false;
    CUpdaterProgress progress;
    slib::CPointerList<slib::st_resource_info> serverResources;
    slib::List<int> downloads;
    slib::List<int> deletions;
    slib::CPointerList<CUpdaterUrl> servers;
    int current = 0;
    int deletionsDone = 0;
    int downloadsDone = 0;
    std::atomic<bool> abort{false};
    uint32_t localRevision = 0;
    uint32_t targetRevision = 0;
    bool packageMode = false;
    slib::string packageUrl;
    slib::string packageName;
    slib::string packagePath;
    uint32_t packageSize = 0;

    // Pause after a dropped connection before the same request is sent again, in ms.
    int retryPauseMs = 500;

private:
    CMasterCgiClient* NewClient() const;
    bool NextServer();
    void RetryOrRethrow();
    void CheckSelf();
    void CheckUpdates();
    bool IsRefused(const slib::st_resource_info& resource) const;
    bool IsUpToDate(slib::st_resource_info& resource);
    bool IsUpToDate(slib::st_resource_info& resource, slib::CStream& local);
    void AddMarkedChunks(const slib::st_resource_info& resource);
    void DownloadRemaining(slib::CPointerList<slib::st_resource_info>& remaining, bool& flowing);
    void StoreResource(slib::st_resource_info& resource, slib::CStream& response);
    void ApplyChunks(slib::st_resource_info& resource, slib::CStream& destination,
                     slib::CStream& response);
    void FetchPackage(slib::CStream& file, int32_t resumeAt);
    void ApplyRecord(const slib::st_resource_info& resource, slib::CStream& data, uint32_t length);
    void DeletePlanned();
    bool NeedsRestart() const;
    void Pause();
    void CopyChecked(slib::CStream& destination, slib::CStream& source, uint32_t count,
                     bool countsAsTransfer);

    // Times of the dropped connections of the current chunk download.
    slib::List<int64_t> socketFailures;
    // Whether this check asked for the content's changes (and so learnt its revision).
    bool contentChecked = false;
};

// The system's folder for temporary files, with its trailing separator; empty when the
// system has none.
slib::string TemporaryFolder();
