#pragma once

#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "net/HttpClient.h"
#include "pack/ResourceInfo.h"
#include "updater/BoundedAnswer.h"
#include "updater/ResourceNames.h"

#include <cstdint>

namespace slib {
class CStream;
}

class CUpdateCancellation;

// Bytes per chunk of a resource: digests, checkouts and comparisons all work in these.
const int32_t ResourceChunkSize = 1048576;

// One item of a commit: a resource as the publisher wants it, with its new bytes. `data` is
// sent from its beginning to its end; null sends no data (a removal when `number` is 0).
struct st_commit_item {
    uint32_t type = 0;
    slib::string name;
    uint32_t revision = 0;
    uint32_t number = 0;
    slib::CStream* data = nullptr; // not owned
};

// The commands of the update server, protocol master/1.1.
class IMasterCgi {
public:
    virtual ~IMasterCgi() = default;
    virtual void GetList(const slib::string& sessionKey, uint32_t revision, uint32_t owner,
                         uint32_t type, const slib::string& name,
                         slib::CPointerList<slib::st_resource_info>& list) = 0;
    virtual void GetResource(uint32_t type, const slib::string& name, uint32_t revision,
                             uint32_t number, slib::CStream& destination) = 0;
    virtual void GetDiff(uint32_t revision, uint32_t toRevision, uint32_t type,
                         const slib::string& name, uint32_t& outRevision, bool& outPackage,
                         slib::CPointerList<slib::st_resource_info>& list,
                         slib::string& outUrl) = 0;
    virtual void Update(const slib::st_resource_info& record) = 0;
    virtual void Checkout(const slib::CPointerList<slib::st_resource_info>& list,
                          slib::CStream*& body) = 0;
    virtual void Login(const slib::string& userName, const slib::string& password,
                       slib::string& sessionKey) = 0;
    virtual void Cancel(const slib::string& sessionKey) = 0;
    virtual void Commit(const slib::string& sessionKey,
                        const slib::CPointerList<st_commit_item>& items, uint32_t& value) = 0;
    virtual void Commit(const slib::string& text1, const slib::string& text2,
                        const slib::CPointerList<st_commit_item>& items, uint32_t& value) = 0;
    virtual void GetPackage(uint32_t from, uint32_t to, uint32_t& outRevision,
                            slib::string& outUrl) = 0;
};

// The launcher's side of the update server: one HTTP request per command. What the server
// answers is taken in only within the bounds of answer_limits, and only in a coding the
// request offered.
class CMasterCgiClient : public CHttpClient, public IMasterCgi {
public:
    // `cancellation` (not owned; may be null, then the thread's stop request counts) ends the
    // waits of a package dialogue.
    explicit CMasterCgiClient(const slib::string& url,
                              const CUpdateCancellation* cancellation = nullptr);

    void GetList(const slib::string& sessionKey, uint32_t revision, uint32_t owner, uint32_t type,
                 const slib::string& name,
                 slib::CPointerList<slib::st_resource_info>& list) override;
    void GetResource(uint32_t type, const slib::string& name, uint32_t revision, uint32_t number,
                     slib::CStream& destination) override;
    void GetDiff(uint32_t revision, uint32_t toRevision, uint32_t type, const slib::string& name,
                 uint32_t& outRevision, bool& outPackage,
                 slib::CPointerList<slib::st_resource_info>& list, slib::string& outUrl) override;
    void Update(const slib::st_resource_info& record) override;
    void Checkout(const slib::CPointerList<slib::st_resource_info>& list,
                  slib::CStream*& body) override;
    void Login(const slib::string& userName, const slib::string& password,
               slib::string& sessionKey) override;
    void Cancel(const slib::string& sessionKey) override;
    void Commit(const slib::string& sessionKey, const slib::CPointerList<st_commit_item>& items,
                uint32_t& value) override;
    void Commit(const slib::string& text1, const slib::string& text2,
                const slib::CPointerList<st_commit_item>& items, uint32_t& value) override;
    void GetPackage(uint32_t from, uint32_t to, uint32_t& outRevision,
                    slib::string& outUrl) override;

    // The longest resource GetResource takes (the updater fetches manifests and signatures).
    uint32_t resourceLimit = answer_limits::ManifestBytes;

private:
    void Receive();
    void PauseForPackage();
    void BeginCommand(const char* command);
    void SetParameter(const char* name, uint32_t value);
    void SetSessionKey(const slib::string& sessionKey);
    void PackageDialogue(uint32_t& outRevision, slib::string& outUrl);
    void SendCommit(const slib::string* texts, const slib::CPointerList<st_commit_item>& items);

    const CUpdateCancellation* cancellation;
};

// Reads one resource record of the protocol into `info` (its parts list is replaced).
void ReadResourceRecord(slib::CStream& stream, slib::st_resource_info& info);
// Writes one resource record exactly as the server sends it.
void WriteResourceRecord(slib::CStream& stream, const slib::st_resource_info& info);

// The number of chunks a resource of `number` bytes is cut into.
int ChunkCount(uint32_t number);
// The size of chunk `index` of a resource of `number` bytes (the last one may be shorter).
int32_t ChunkLength(uint32_t number, int index);
// Whether a checkout asks for the chunk whose part is `part`: every non-empty part does,
// except a digest marked "=0".
bool IsChunkRequested(const slib::string& part);
// Writes the checkout request body for `list`.
void WriteCheckoutRequest(slib::CStream& stream,
                          const slib::CPointerList<slib::st_resource_info>& list);
