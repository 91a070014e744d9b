#include "updater/UpdateEngine.h"

#include "foundation/ByteOrder.h"
#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "net/HttpClient.h"
#include "pack/ResourceManager.h"
#include "streams/ChunkStream.h"
#include "streams/DeflateStream.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"
#include "streams/NullStream.h"
#include "streams/Stream.h"
#include "updater/DownloadFile.h"
#include "updater/MasterCgi.h"
#include "updater/ProcessControl.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using slib::CPointerList;
using slib::CStream;
using slib::st_resource_info;
using slib::string;

namespace {

// Failures of a chunk download remembered for this long count against the limit.
const int64_t FailureWindowMs = 60000;
const int MaxFailuresInWindow = 5;
const int PauseSteps = 10;
// Bytes copied between two looks at the stop flag: small enough that a slow connection
// still lets a stop through within a fraction of a second.
const uint32_t CopyBlock = 16384;

// A marked part is the digest followed by "=0" (same) or "=1" (needed).
const int DigestLength = 32;
const int MarkedLength = 34;
const int MarkPosition = 33;

void MarkPart(slib::StringList& parts, int index, bool same) {
    string part = parts.Get(index);
    if (part.Length() == DigestLength) {
        part += same ? "=0" : "=1";
    } else {
        part.Data()[MarkPosition] = same ? '0' : '1';
    }
    parts.Set(index, part);
}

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

// "bytes start-end/total" of a Content-Range header.
bool ParseContentRange(const string& text, uint32_t& start, uint32_t& total) {
    if (!string::StartsWith("bytes", text, true))
        return false;
    unsigned int first = 0, last = 0, all = 0;
    if (std::sscanf(text.CStr() + 5, " %u-%u/%u", &first, &last, &all) != 3)
        return false;
    start = first;
    total = all;
    return true;
}

// Gives a stream opened through the resource manager back to it on every path.
class LocalStream {
public:
    LocalStream(IResourceManager* resources, CStream* stream)
        : resources(resources), stream(stream) {}
    ~LocalStream() { resources->Close(stream); }
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    CStream& operator*() const { return *stream; }
    CStream* operator->() const { return stream; }

private:
    IResourceManager* resources;
    CStream* stream;
};

// The package's file name comes from the server's url and decides where the file is written:
// only one plain name inside the temporary folder is taken.
bool IsPlainFileName(const string& name) {
    return IsSafeResourceName(name) && name.Find('\\') < 0 && name.Find('?') < 0 &&
           name.Find('*') < 0;
}

} // namespace

CUpdateEngine::CUpdateEngine(IResourceManager* resources)
    : connectTimeout(slib::GetConfigInt("connect", "timeout", 0)), resources(resources),
      selfAlias("$(exe)"), selfName(slib::FileName(slib::ExecutablePath())) {}

CUpdateEngine::~CUpdateEngine() = default;

void CUpdateEngine::AddServer(const string& url, uint32_t revision) {
    servers.Add(new CUpdaterUrl(url, revision));
}

bool CUpdateEngine::IsSelf(const st_resource_info& resource) const {
    const string name = slib::ResourceName(resource);
    return name.Equals(selfName, true) || name.Equals(selfAlias);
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

CMasterCgiClient* CUpdateEngine::NewClient() const {
    CMasterCgiClient* client = new CMasterCgiClient(servers.Get(current)->Url());
    client->connectTimeout = connectTimeout;
    if (noCompress)
        client->compressMode = HttpCompressNever;
    return client;
}

bool CUpdateEngine::NextServer() {
    return servers.Get(current)->NextServer();
}

// Files on disk are written where their names point; a name that leads out of the
// program's folder is never followed.
bool CUpdateEngine::IsRefused(const st_resource_info& resource) const {
    if (resource.type != 2 || IsSelf(resource) || IsSafeResourceName(slib::ResourceName(resource)))
        return false;
    slib::Log(string::Format("[updater] refused '%s': the name leads out of the program's folder",
                             resource.name));
    return true;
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
    CStream* opened = nullptr;
    resources->Open(resource, &opened, 1);
    LocalStream local(resources, opened);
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

void CUpdateEngine::CheckSelf() {
    for (;;) {
        try {
            std::unique_ptr<CMasterCgiClient> client(NewClient());
            client->GetList(string(), 0, 0, 0, selfName, serverResources);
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

bool CUpdateEngine::Check() {
    abort = false;
    if (servers.Count == 0)
        throw slib::exception(slib::Tr("Undefined update server"));
    progress.SetCaption(slib::Tr("Checking connection..."));
    serverResources.Clear();
    packageMode = false;
    packageUrl = string();
    contentChecked = false;
    if (!slib::IsSwitchOn("skipselfupdate")) {
        slib::Log("Check self update ...");
        CheckSelf();
        for (int i = serverResources.Count - 1; i >= 0; --i) {
            st_resource_info* resource = serverResources.Get(i);
            if (resource->number == 0 || IsUpToDate(*resource))
                serverResources.Remove(resource);
        }
    }
    packageSize = 0;
    if (serverResources.Count == 0) {
        slib::Log("Check updates ...");
        CheckUpdates();
        for (int i = serverResources.Count - 1; i >= 0; --i) {
            if (IsSelf(*serverResources.Get(i)))
                serverResources.Remove(serverResources.Get(i));
        }
        if (packageMode && !packageUrl.IsEmpty()) {
            CHttpClient head(packageUrl);
            head.Head();
            packageSize = static_cast<uint32_t>(head.ResponseHeader("Content-Length").ToInt(0));
        }
    }
    if (abort)
        return false;
    state = 1;
    progress.SetCaption(slib::Tr("Connected, look for updates on the server ..."));
    return HasWork();
}

void CUpdateEngine::AddMarkedChunks(const st_resource_info& resource) {
    for (int i = 0; i < resource.parts.Count; ++i) {
        if (!IsChunkRequested(resource.parts.Get(i)))
            progress.done += static_cast<uint32_t>(ChunkLength(resource.number, i));
    }
}

void CUpdateEngine::Plan() {
    downloads.Clear();
    deletions.Clear();
    downloadsDone = 0;
    deletionsDone = 0;
    if (!slib::IsSwitchOn("skipselfupdate")) {
        for (int j = 0; j < serverResources.Count; ++j) {
            st_resource_info& resource = *serverResources.Get(j);
            if (!IsSelf(resource) || resource.number == 0 || IsUpToDate(resource))
                continue;
            slib::Log("self update");
            downloads.Add(j);
            state = 2;
            return;
        }
    }
    for (int j = 0; j < serverResources.Count && !abort; ++j) {
        st_resource_info& resource = *serverResources.Get(j);
        if (IsSelf(resource)) {
            progress.SetCaption(selfName);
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
    for (; deletionsDone < deletions.Count && !abort; ++deletionsDone) {
        const st_resource_info& resource = *serverResources.Get(deletions.Get(deletionsDone));
        progress.SetCaption(slib::ResourceName(resource));
        resources->Delete(resource);
    }
}

bool CUpdateEngine::NeedsRestart() const {
    const string manifest = selfName + ".manifest";
    for (int i = downloadsDone; i < downloads.Count; ++i) {
        const string name = slib::ResourceName(*serverResources.Get(downloads.Get(i)));
        if (name.Equals(manifest, true) || name.Equals("sys.reboot", true))
            return true;
    }
    return false;
}

// Waits before a repeat, in short steps so that a stop request ends the wait at once.
void CUpdateEngine::Pause() {
    for (int step = 0; step < PauseSteps && !abort; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs / PauseSteps));
}

// Copies in blocks so that a stop request is seen within one block; returns early then.
void CUpdateEngine::CopyChecked(CStream& destination, CStream& source, uint32_t count,
                                bool countsAsTransfer) {
    while (count > 0 && !abort) {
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

void CUpdateEngine::ApplyChunks(st_resource_info& resource, CStream& destination,
                                CStream& response) {
    destination.set_position(0);
    const string name = slib::ResourceName(resource);
    progress.SetCaption(name.Equals(selfAlias) ? selfName : name);
    for (int i = 0; i < resource.parts.Count; ++i) {
        if (abort)
            return;
        const int32_t length = ChunkLength(resource.number, i);
        if (!IsChunkRequested(resource.parts.Get(i)))
            destination.seek(length, slib::FromCurrent);
        else
            CopyChecked(destination, response, static_cast<uint32_t>(length), true);
    }
    // A stopped copy keeps what was there: the next run compares it again.
    if (!abort)
        destination.set_size(destination.position());
}

// Writes one checked-out resource; the program goes to the manager whole, so that its
// unchanged chunks come from the running copy.
void CUpdateEngine::StoreResource(st_resource_info& resource, CStream& response) {
    if (IsSelf(resource)) {
        slib::CMemoryStream program;
        resources->Read(resource, program);
        ApplyChunks(resource, program, response);
        if (abort)
            return;
        program.set_position(0);
        resources->Write(resource, &program);
        return;
    }
    CStream* opened = nullptr;
    resources->Open(resource, &opened, 2);
    LocalStream stream(resources, opened);
    ApplyChunks(resource, *stream, response);
    if (!abort)
        stream->Flush();
}

void CUpdateEngine::DownloadRemaining(CPointerList<st_resource_info>& remaining, bool& flowing) {
    std::unique_ptr<CMasterCgiClient> client(NewClient());
    CStream* body = nullptr;
    client->Checkout(remaining, body);
    flowing = true;
    while (remaining.Count > 0 && !abort) {
        st_resource_info* resource = remaining.Get(0);
        StoreResource(*resource, *body);
        if (abort)
            return;
        remaining.Remove(resource);
        ++downloadsDone;
    }
}

void CUpdateEngine::DownloadChunks() {
    CPointerList<st_resource_info> remaining(false);
    for (int i = downloadsDone; i < downloads.Count; ++i)
        remaining.Add(serverResources.Get(downloads.Get(i)));
    socketFailures.Clear();
    while (remaining.Count > 0 && !abort) {
        bool flowing = false;
        try {
            DownloadRemaining(remaining, flowing);
        } catch (const slib::abort_operation&) {
            if (!abort)
                throw;
        } catch (const slib::zlib_exception&) {
            if (noCompress)
                throw;
            noCompress = true;
        } catch (const slib::socket_exception&) {
            if (!flowing) {
                if (!NextServer())
                    throw;
                continue;
            }
            const int64_t now = TransferStats::NowMs();
            for (int i = socketFailures.Count - 1; i >= 0; --i) {
                if (now - socketFailures.Get(i) > FailureWindowMs)
                    socketFailures.RemoveAt(i);
            }
            socketFailures.Add(now);
            if (socketFailures.Count >= MaxFailuresInWindow)
                throw;
            Pause();
        } catch (const slib::http_exception&) {
            if (!NextServer())
                throw;
        }
    }
    progress.SetCaption(string());
    slib::Log("end progress");
}

// One GET of the package into the file. Without a Content-Range the whole package comes,
// so the copy starts at 0 whatever the file held.
void CUpdateEngine::FetchPackage(CStream& file, int32_t resumeAt) {
    CHttpClient client(packageUrl);
    if (resumeAt >= 0)
        client.request.headers.SetValue("Range", string::Format("bytes=%u-", resumeAt));
    client.Get();
    CStream* body = client.Body();
    const int32_t length = client.ResponseHeader("Content-Length").ToInt(-1);
    const string range = client.ResponseHeader("Content-Range").Trim();
    const int32_t fileLength = file.size();
    if (range.IsEmpty()) {
        if (length < 0)
            throw slib::exception(slib::Tr("Unable resume update"));
        if (fileLength == 0 || fileLength == length) {
            file.set_size(length);
            file.set_position(length);
            slib::WriteUInt32Le(file, 0);
        } else if (fileLength != length + 4) {
            throw slib::exception(slib::Tr("Unable resume update"));
        }
        file.set_position(0);
    } else {
        uint32_t start = 0, total = 0;
        if (!ParseContentRange(range, start, total) ||
            static_cast<uint32_t>(fileLength) != total + 4)
            throw slib::exception(slib::Tr("Unable resume update"));
        file.set_position(static_cast<int32_t>(start));
    }
    const int32_t startAt = file.position();
    progress.expected = static_cast<uint32_t>(length < 0 ? 0 : length) + startAt;
    progress.done = static_cast<uint32_t>(startAt);
    progress.Update();
    CDownloadFile count(file);
    StreamSpeedometer speedometer(*body, progress.stats);
    progress.stats.total = progress.expected;
    std::vector<char> block(CopyBlock);
    int32_t left = length;
    while (!abort && (length < 0 || left > 0)) {
        int32_t wanted = length < 0 || left > static_cast<int32_t>(CopyBlock)
                             ? static_cast<int32_t>(CopyBlock)
                             : left;
        int32_t received = body->ReadBuffer(block.data(), wanted);
        if (received <= 0) {
            if (length < 0)
                break;
            throw slib::exception(slib::Tr("copy stream fail"));
        }
        slib::NotifyTransfer(*body, received);
        slib::Write(file, block.data(), received);
        left -= received;
        progress.done = static_cast<uint32_t>(file.position());
        progress.Update();
    }
}

void CUpdateEngine::DownloadPackage() {
    packageName = packageUrl.Mid(LastSlash(packageUrl) + 1);
    if (!IsPlainFileName(packageName)) {
        slib::Log("[updater] refused the package '" + packageName +
                  "': the name leads out of the temporary folder");
        throw slib::exception(string::Format(
            slib::Tr("The update server named an unusable package file '%s'.").CStr(),
            packageName.CStr()));
    }
    const string folder = TemporaryFolder();
    if (folder.IsEmpty())
        throw slib::exception(slib::Tr("Temporary folder is undefined."));
    packagePath = slib::IncludeTrailingBackslash(folder) + packageName;
    const bool existed = slib::FileExists(packagePath);
    slib::CFileStream file(slib::FileOpenReadWrite, packagePath, 0);
    int32_t resumeAt = -1;
    const int32_t length = file.size();
    if (existed && length >= 4) {
        unsigned char bytes[4];
        file.set_position(length - 4);
        slib::Read(file, bytes, 4);
        const uint32_t count = slib::GetUInt32Le(bytes);
        if (count == static_cast<uint32_t>(length - 4))
            return;
        if (count < static_cast<uint32_t>(length - 4)) {
            file.set_position(static_cast<int32_t>(count));
            resumeAt = static_cast<int32_t>(count);
        } else {
            file.set_position(0);
        }
    } else if (length > 0) {
        // Too short to hold its count: nothing in it can be trusted.
        file.set_size(0);
    }
    for (;;) {
        if (abort)
            return;
        try {
            FetchPackage(file, resumeAt);
            return;
        } catch (const slib::socket_exception& failure) {
            slib::Log("exception: " + failure.Message());
            Pause();
        } catch (const slib::abort_operation&) {
            if (abort)
                return;
        }
        resumeAt = file.position();
    }
}

void CUpdateEngine::ApplyRecord(const st_resource_info& resource, CStream& data, uint32_t length) {
    if (IsSelf(resource) || IsRefused(resource)) {
        slib::CNullStream dropped;
        CopyChecked(dropped, data, length, false);
        return;
    }
    if (length == 0) {
        resources->Delete(resource);
        return;
    }
    CStream* opened = nullptr;
    resources->Open(resource, &opened, 2);
    LocalStream stream(resources, opened);
    stream->set_position(0);
    CopyChecked(*stream, data, length, false);
    if (abort)
        return;
    stream->set_size(stream->position());
    stream->Flush();
}

void CUpdateEngine::ApplyPackage() {
    if (packagePath.IsEmpty() || !slib::FileExists(packagePath))
        return;
    try {
        slib::CFileStream file(slib::FileOpenRead, packagePath, 0);
        slib::CInflateStream inflated(file);
        progress.expected = static_cast<uint32_t>(file.size());
        progress.done = 0;
        progress.Update();
        while (!abort) {
            unsigned char bytes[4];
            const int32_t got = ReadUpTo(inflated, bytes, 4);
            if (got == 0)
                break;
            if (got != 4)
                ThrowDamaged();
            st_resource_info resource;
            resource.type = slib::GetUInt32Le(bytes);
            unsigned char nameLength = 0;
            ReadRecordField(inflated, &nameLength, 1);
            // The length byte allows names longer than a resource name can be (and one that
            // long would lose its terminating zero): such a record cannot come from a sound
            // package.
            if (nameLength >= sizeof(resource.name))
                ThrowDamaged();
            ReadRecordField(inflated, resource.name, nameLength);
            ReadRecordField(inflated, bytes, 4);
            const uint32_t length = slib::GetUInt32Le(bytes);
            progress.done = static_cast<uint32_t>(file.position());
            progress.SetCaption(slib::ResourceName(resource));
            ApplyRecord(resource, inflated, length);
        }
    } catch (const slib::abort_operation&) {
        throw;
    } catch (const slib::exception&) {
        // A damaged package would be found complete and applied again at every run.
        slib::RemoveFile(packagePath);
        throw;
    }
    if (abort)
        return;
    progress.done = progress.expected;
    progress.Update();
    slib::RemoveFile(packagePath);
}

void CUpdateEngine::Run() {
    abort = false;
    if (state < 1)
        Check();
    if (abort)
        return;
    state = 1;
    if (!HasWork())
        return;
    progress.SetCaption(slib::Tr("Loading updates"));
    bool restart = false;
    if (packageMode) {
        if (!packageUrl.IsEmpty()) {
            DownloadPackage();
            if (abort)
                return;
            progress.SetCaption(slib::Tr("Update local files"));
            ApplyPackage();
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
        if (abort)
            return;
        DeletePlanned();
        if (abort)
            return;
        restart = NeedsRestart();
        DownloadChunks();
    }
    resources->Commit();
    if (abort)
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
