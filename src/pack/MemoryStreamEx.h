#pragma once

#include "streams/MemoryStream.h"
#include "pack/ResourceInfo.h"

class IResourceManager;

namespace slib {

// A memory stream handed out by a resource manager for one of its resources. Flushing it
// gives the whole content back to the manager, which stores it under `resource`.
class CMemoryStreamEx : public CMemoryStream {
public:
    explicit CMemoryStreamEx(IResourceManager* owner) : owner(owner) {}

    int32_t WriteBuffer(const void* bytes, int32_t count) override;
    ~CMemoryStreamEx() override = default;
    void Flush() override;

    IResourceManager* Owner() const { return owner; }
    bool ReadOnly() const { return readOnly; }
    void SetReadOnly(bool value) { readOnly = value; }
    st_resource_info& Resource() { return resource; }
    const st_resource_info& Resource() const { return resource; }

private:
    IResourceManager* owner; // not owned
    bool readOnly = false;
    st_resource_info resource;
};

} // namespace slib
