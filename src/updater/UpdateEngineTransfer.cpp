// The engine's transfers: the chunks of a checkout and the records of a package, each staged
// in the work folder and checked against the signed manifest before it is applied.
#include "updater/UpdateEngine.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/ResourceManager.h"
#include "streams/DeflateStream.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/NullStream.h"
#include "streams/Stream.h"
#include "updater/BoundedAnswer.h"
#include "updater/ContentDigest.h"
#include "updater/MasterCgi.h"
#include "updater/PackageDownload.h"
#include "updater/RevisionManifest.h"

using slib::CPointerList;
using slib::CStream;
using slib::st_resource_info;
using slib::string;

namespace {

// Failures of a chunk download remembered for this long count against the limit.
const int64_t FailureWindowMs = 60000;
const int MaxFailuresInWindow = 5;
// Bytes copied between two looks at the stop request: small enough that a slow connection
// still lets a stop through within a fraction of a second.
const uint32_t CopyBlock = 16384;
// What the records of a package may inflate to beyond the sizes of the revision's resources:
// the record heads, deletions among them.
const int64_t PackageRecordSlack = 16 * 1024 * 1024;

// Reads until count bytes came or the stream ended; returns what came.
int32_t ReadUpTo(CStream& stream, void* bytes, int32_t count) {
    char* out = static_cast<char*>(bytes);
    int32_t got = 0;
    while (got < count) {
        int32_t received = stream.ReadBuffer(out + got, count - got);
        if (received <= 0)
            break;
        got += received;
    }
    return got;
}

// Index of the last "/" of the text, or -1.
int LastSlash(const string& text) {
    int found = -1;
    for (int at = text.Find('/'); at >= 0; at = text.Find('/', at + 1))
        found = at;
    return found;
}

[[noreturn]] void ThrowDamaged() {
    throw slib::exception(slib::Tr("Package was damaged."));
}

void ReadRecordField(CStream& stream, void* bytes, int32_t count) {
    if (ReadUpTo(stream, bytes, count) != count)
        ThrowDamaged();
}

[[noreturn]] void ThrowMismatch(const st_resource_info& resource) {
    slib::Log("[updater] refused '" + slib::ResourceName(resource) +
              "': it does not match the signed manifest");
    throw slib::exception(string::Format(
        slib::Tr("The update server sent '%s', which does not match the signed manifest; the "
                 "update was refused.")
            .CStr(),
        slib::ResourceName(resource).CStr()));
}

// A file of the work folder that holds one resource on its way in; it goes when done.
class StagingFile {
public:
    explicit StagingFile(const string& path) : path(path) {
        slib::CreateDirectories(path);
        file.reset(new slib::CFileStream(slib::FileCreate, path, 0));
    }
    ~StagingFile() {
        file.reset();
        slib::RemoveFile(path);
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    CStream& operator*() const { return *file; }

private:
    string path;
    std::unique_ptr<slib::CFileStream> file;
};

// Gives a stream opened through the resource manager back to it on every path.
class OpenedResource {
public:
    OpenedResource(IResourceManager* resources, const st_resource_info& resource, uint16_t mode)
        : resources(resources) {
        resources->Open(resource, &stream, mode);
    }
    ~OpenedResource() { resources->Close(stream); }
    OpenedResource(const OpenedResource&) = delete;
    OpenedResource& operator=(const OpenedResource&) = delete;

    CStream& operator*() const { return *stream; }

private:
    IResourceManager* resources;
    CStream* stream = nullptr;
};

} // namespace

string CUpdateEngine::StagingPath() const {
    return settings.workFolder + string::Format("staged-%u.tmp", CurrentProcessNumber());
}

string CUpdateEngine::PackagePath() const {
    if (settings.workFolder.IsEmpty())
        return string();
    CContentDigest digest;
    digest.Add(packageUrl.CStr(), packageUrl.Length());
    return settings.workFolder + "package-" + digest.HexDigest().Mid(0, 16) + ".part";
}

// Copies in blocks so that a stop request is seen within one block; returns early then.
void CUpdateEngine::CopyChecked(CStream& destination, CStream& source, uint32_t count,
                                bool countsAsTransfer) {
    while (count > 0 && !cancellation->IsCancelled()) {
        int32_t block = static_cast<int32_t>(count < CopyBlock ? count : CopyBlock);
        slib::CopyFrom(destination, source, block);
        count -= static_cast<uint32_t>(block);
        if (countsAsTransfer) {
            progress.done += static_cast<uint32_t>(block);
            progress.stats.current += static_cast<uint32_t>(block);
            progress.stats.total = progress.expected;
            progress.stats.Update();
            progress.Update();
        }
    }
}

// ---- chunks ----

// The requested chunks of one resource, as the checkout sends them: back to back.
void CUpdateEngine::StageChunks(const st_resource_info& resource, CStream& response,
                                CStream& staged) {
    const string name = slib::ResourceName(resource);
    progress.SetCaption(name.Equals(selfAlias) ? settings.selfName : name);
    for (int i = 0; i < resource.parts.Count && !cancellation->IsCancelled(); ++i) {
        if (IsChunkRequested(resource.parts.Get(i)))
            CopyChecked(staged, response, static_cast<uint32_t>(ChunkLength(resource.number, i)),
                        true);
    }
}

// The resource as it will be once applied (local chunks where they match, staged ones where
// not) must be what the publisher signed.
void CUpdateEngine::VerifyMerged(const st_resource_info& resource, CStream& local,
                                 CStream& staged) {
    if (!manifest)
        return;
    const ManifestEntry* entry = manifest->Find(resource.type, slib::ResourceName(resource));
    if (IsSelf(resource))
        entry = manifest->Program();
    if (entry == nullptr || entry->size != resource.number)
        ThrowMismatch(resource);
    CContentDigest digest;
    staged.set_position(0);
    for (int i = 0; i < resource.parts.Count; ++i) {
        const int32_t length = ChunkLength(resource.number, i);
        if (IsChunkRequested(resource.parts.Get(i))) {
            digest.AddFrom(staged, length);
        } else {
            local.set_position(i * ResourceChunkSize);
            digest.AddFrom(local, length);
        }
    }
    if (digest.HexDigest() != entry->sha256)
        ThrowMismatch(resource);
}

void CUpdateEngine::ApplyChunks(st_resource_info& resource, CStream& destination, CStream& staged) {
    destination.set_position(0);
    staged.set_position(0);
    for (int i = 0; i < resource.parts.Count; ++i) {
        if (cancellation->IsCancelled())
            return;
        const int32_t length = ChunkLength(resource.number, i);
        if (!IsChunkRequested(resource.parts.Get(i)))
            destination.seek(length, slib::FromCurrent);
        else
            CopyChecked(destination, staged, static_cast<uint32_t>(length), false);
    }
    // A stopped copy keeps what was there: the next run compares it again.
    if (!cancellation->IsCancelled())
        destination.set_size(destination.position());
}

// The program goes to the manager whole, so that its unchanged chunks come from the running
// copy.
void CUpdateEngine::StoreProgram(st_resource_info& resource, CStream& staged) {
    slib::CMemoryStream program;
    resources->Read(resource, program);
    VerifyMerged(resource, program, staged);
    ApplyChunks(resource, program, staged);
    if (cancellation->IsCancelled())
        return;
    program.set_position(0);
    resources->Write(resource, &program);
}

// Fetched, checked, then written: a resource that does not match never reaches its place.
void CUpdateEngine::StoreResource(st_resource_info& resource, CStream& response) {
    StagingFile staged(StagingPath());
    StageChunks(resource, response, *staged);
    if (cancellation->IsCancelled())
        return;
    if (IsSelf(resource)) {
        StoreProgram(resource, *staged);
        return;
    }
    {
        OpenedResource local(resources, resource, 1);
        VerifyMerged(resource, *local, *staged);
    }
    OpenedResource destination(resources, resource, 2);
    ApplyChunks(resource, *destination, *staged);
    if (!cancellation->IsCancelled())
        (*destination).Flush();
}

void CUpdateEngine::DownloadRemaining(CPointerList<st_resource_info>& remaining, bool& flowing) {
    std::unique_ptr<CMasterCgiClient> client(NewClient());
    CStream* body = nullptr;
    client->Checkout(remaining, body);
    flowing = true;
    while (remaining.Count > 0 && !cancellation->IsCancelled()) {
        st_resource_info* resource = remaining.Get(0);
        StoreResource(*resource, *body);
        if (cancellation->IsCancelled())
            return;
        remaining.Remove(resource);
        ++downloadsDone;
    }
}

// Five drops within a minute end the download; fewer are waited out and the rest asked for
// again.
void CUpdateEngine::NoteDroppedConnection() {
    const int64_t now = TransferStats::NowMs();
    for (int i = socketFailures.Count - 1; i >= 0; --i) {
        if (now - socketFailures.Get(i) > FailureWindowMs)
            socketFailures.RemoveAt(i);
    }
    socketFailures.Add(now);
    if (socketFailures.Count >= MaxFailuresInWindow)
        throw;
    cancellation->Sleep(settings.retryPauseMs);
}

void CUpdateEngine::DownloadChunks() {
    CPointerList<st_resource_info> remaining(false);
    for (int i = downloadsDone; i < downloads.Count; ++i)
        remaining.Add(serverResources.Get(downloads.Get(i)));
    socketFailures.Clear();
    while (remaining.Count > 0 && !cancellation->IsCancelled()) {
        bool flowing = false;
        try {
            DownloadRemaining(remaining, flowing);
        } catch (const slib::abort_operation&) {
            if (!cancellation->IsCancelled())
                throw;
        } catch (const slib::zlib_exception&) {
            if (noCompress)
                throw;
            noCompress = true;
        } catch (const slib::socket_exception&) {
            if (flowing)
                NoteDroppedConnection();
            else if (!NextServer())
                throw;
        } catch (const slib::http_exception&) {
            if (!NextServer())
                throw;
        }
    }
    progress.SetCaption(string());
    slib::Log("end progress");
}

// ---- packages ----

void CUpdateEngine::DownloadPackage(const string& url) {
    const string name = url.Mid(LastSlash(url) + 1);
    if (!IsPlainFileName(name) || name.Find('?') >= 0) {
        slib::Log("[updater] refused the package '" + name + "': not a plain file name");
        throw slib::exception(string::Format(
            slib::Tr("The update server named an unusable package file '%s'.").CStr(),
            name.CStr()));
    }
    if (settings.workFolder.IsEmpty())
        throw slib::exception(slib::Tr("Temporary folder is undefined."));
    packageUrl = url;
    const string path = PackagePath();
    slib::CreateDirectories(path);
    CPackageDownload download(url, path, packageSize, PackageSizeLimit(), progress, *cancellation,
                              settings.retryPauseMs);
    download.Run();
}

// With a manifest, a record is checked whole before it is written; a record the manifest does
// not allow is read past.
void CUpdateEngine::ApplyRecord(const st_resource_info& resource, CStream& data, uint32_t length) {
    const bool refused = IsSelf(resource) || IsRefused(resource);
    if (refused || (length == 0 && !IsDeletable(resource))) {
        slib::CNullStream dropped;
        CopyChecked(dropped, data, length, false);
        return;
    }
    if (length == 0) {
        resources->Delete(resource);
        return;
    }
    StagingFile staged(StagingPath());
    CopyChecked(*staged, data, length, false);
    if (cancellation->IsCancelled())
        return;
    VerifyWhole(resource, *staged, length);
    WriteStaged(resource, *staged, length);
}

void CUpdateEngine::VerifyWhole(const st_resource_info& resource, CStream& staged,
                                uint32_t length) {
    if (!manifest)
        return;
    const ManifestEntry* entry = manifest->Find(resource.type, slib::ResourceName(resource));
    if (entry == nullptr || entry->size != length)
        ThrowMismatch(resource);
    CContentDigest digest;
    staged.set_position(0);
    digest.AddFrom(staged, length);
    if (digest.HexDigest() != entry->sha256)
        ThrowMismatch(resource);
}

void CUpdateEngine::WriteStaged(const st_resource_info& resource, CStream& staged,
                                uint32_t length) {
    OpenedResource destination(resources, resource, 2);
    (*destination).set_position(0);
    staged.set_position(0);
    CopyChecked(*destination, staged, length, false);
    if (cancellation->IsCancelled())
        return;
    (*destination).set_size((*destination).position());
    (*destination).Flush();
}

void CUpdateEngine::ApplyPackageRecords(CStream& file) {
    slib::CInflateStream inflated(file);
    const int64_t limit =
        manifest ? static_cast<int64_t>(manifest->TotalSize()) + PackageRecordSlack : INT64_MAX;
    CBoundedStream records(inflated, limit);
    progress.expected = static_cast<uint32_t>(file.size());
    progress.done = 0;
    progress.Update();
    while (!cancellation->IsCancelled()) {
        unsigned char bytes[4];
        const int32_t got = ReadUpTo(records, bytes, 4);
        if (got == 0)
            break;
        if (got != 4)
            ThrowDamaged();
        st_resource_info resource;
        resource.type = slib::GetUInt32Le(bytes);
        unsigned char nameLength = 0;
        ReadRecordField(records, &nameLength, 1);
        // The length byte allows names longer than a resource name can be (and one that
        // long would lose its terminating zero): such a record cannot come from a sound
        // package.
        if (nameLength >= sizeof(resource.name))
            ThrowDamaged();
        ReadRecordField(records, resource.name, nameLength);
        ReadRecordField(records, bytes, 4);
        const uint32_t length = slib::GetUInt32Le(bytes);
        resource.number = length;
        progress.done = static_cast<uint32_t>(file.position());
        progress.SetCaption(slib::ResourceName(resource));
        ApplyRecord(resource, records, length);
    }
}

void CUpdateEngine::ApplyPackage(const string& path) {
    if (path.IsEmpty() || !slib::FileExists(path))
        return;
    try {
        slib::CFileStream file(slib::FileOpenRead, path, 0);
        // The download's count follows the package bytes; the inflating stream stops at the
        // end of the compressed data.
        ApplyPackageRecords(file);
    } catch (const slib::abort_operation&) {
        throw;
    } catch (const slib::exception&) {
        // A damaged package would be found complete and applied again at every run.
        slib::RemoveFile(path);
        throw;
    }
    if (cancellation->IsCancelled())
        return;
    progress.done = progress.expected;
    progress.Update();
    slib::RemoveFile(path);
}
