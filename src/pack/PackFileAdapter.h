#pragma once

#include "foundation/ObjectPool.h"
#include "foundation/String.h"
#include "pack/ResourceManager.h"
#include "pack/MemoryStreamEx.h"

class CPackFile;

// Takes a new copy of the program's own executable (the self-update procedure).
class ISelfUpdate {
public:
    virtual void UpdateSelf(slib::CStream* source) = 0;

protected:
    ~ISelfUpdate() = default;
};

// The update engine's view of the application's resources: entries of the pack, files on disk
// (type 2, relative to the current folder) and the program itself ("$(exe)" or its file name
// in any letter case). Memory streams for pack entries come from a pool and go back to it on
// Close; flushing one opened for writing stores its content in the pack.
class CPackFileAdapter : public IResourceManager, public slib::IAllocator<slib::CMemoryStreamEx> {
public:
    // The pack is not owned. Without selfUpdate, writing the program itself is refused.
    CPackFileAdapter(const slib::string& modulePath, CPackFile* pack,
                     ISelfUpdate* selfUpdate = nullptr);
    ~CPackFileAdapter() override;

    void List(slib::CPointerList<slib::st_resource_info>& resources) override;
    void Read(const slib::st_resource_info& resource, slib::CStream* destination) override;
    void Write(const slib::st_resource_info& resource, slib::CStream* source) override;
    bool Exists(const slib::st_resource_info& resource) override;
    // mode 1 reads; any other mode writes. *stream must be null on entry.
    void Open(const slib::st_resource_info& resource, slib::CStream** stream,
              uint16_t mode) override;
    void Close(slib::CStream* stream) override;
    void Delete(const slib::st_resource_info& resource) override;
    void Commit() override;
    bool IsSelf(const slib::st_resource_info& resource) override;
    void Read(const slib::st_resource_info& resource, slib::CStream& destination) override;
    void Write(const slib::st_resource_info& resource, slib::CStream& source) override;

    slib::CMemoryStreamEx* Create() override;
    void Destroy(slib::CMemoryStreamEx* stream) override;

    const slib::string& SelfName() const { return selfName; }

private:
    static const uint32_t DiskFile = 2;

    slib::string modulePath;
    CPackFile* pack;
    slib::string selfAlias;
    slib::string selfName;
    slib::ObjectPool<slib::CMemoryStreamEx> streams;
    ISelfUpdate* selfUpdate;
};
