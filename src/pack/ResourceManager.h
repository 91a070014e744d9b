#pragma once

#include "foundation/PointerList.h"
#include "pack/ResourceInfo.h"
#include "streams/Stream.h"

#include <cstdint>

// The view of the client's resources (pack entries, files beside the program, the program
// itself) that the update engine works on.
class IResourceManager {
public:
    virtual void List(slib::CPointerList<slib::st_resource_info>& resources) = 0;
    virtual void Read(const slib::st_resource_info& resource, slib::CStream* destination) = 0;
    virtual void Write(const slib::st_resource_info& resource, slib::CStream* source) = 0;
    virtual bool Exists(const slib::st_resource_info& resource) = 0;
    virtual void Open(const slib::st_resource_info& resource, slib::CStream** stream,
                      uint16_t mode) = 0;
    virtual void Close(slib::CStream* stream) = 0;
    virtual void Delete(const slib::st_resource_info& resource) = 0;
    virtual void Commit() = 0;
    virtual bool IsSelf(const slib::st_resource_info& resource) = 0;
    virtual void Read(const slib::st_resource_info& resource, slib::CStream& destination) = 0;
    virtual void Write(const slib::st_resource_info& resource, slib::CStream& source) = 0;

protected:
    // Managers are never deleted through this interface.
    ~IResourceManager() = default;
};
