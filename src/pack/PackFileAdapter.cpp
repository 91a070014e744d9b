/*
 * Presents a CPackFile, plain disk files and the running program's own module as one resource
 * manager. Reads, writes, existence checks and deletes pick their target from the resource: the
 * program itself, matched by its file name or the "$(exe)" alias; entries of type DiskFile on
 * disk; anything else in the pack. Pack entries open as pooled memory streams that the pack fills
 * at open. Their Flush hands the content back through Write, and Commit saves the pack's table
 * once it is dirty.
 */
#include "pack/PackFileAdapter.h"

#include "foundation/Exception.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

#include <cstring>
#include <memory>

using slib::string;

namespace {

// FILE_SHARE_READ.
const uint32_t ShareRead = 1;

// Byte size of the resource's name field, used to copy the raw name in Open.
const int NameField = static_cast<int>(sizeof(slib::st_resource_info().name));

int32_t Remaining(slib::CStream* source) {
    // A null source counts as having nothing left, which makes Write delete.
    return source ? source->size() - source->position() : 0;
}

void AddResource(slib::CPointerList<slib::st_resource_info>& resources, uint32_t type,
                 const string& name) {
    std::unique_ptr<slib::st_resource_info> resource(new slib::st_resource_info);
    resource->type = type;
    slib::SetResourceName(*resource, name);
    resources.Add(resource.get());
    // Ownership passes to the list only after Add succeeds, so a throwing Add leaves nothing
    // leaked.
    resource.release();
}

// Sizes the destination for what comes without moving where the copy starts.
void Presize(slib::CStream& destination, int32_t size) {
    int32_t at = destination.position();
    destination.set_size(size);
    // Setting the size may move the position, so it is restored to where the copy starts.
    if (destination.position() != at)
        destination.set_position(at);
}

} // namespace

CPackFileAdapter::CPackFileAdapter(const string& modulePath, CPackFile* pack,
                                   ISelfUpdate* selfUpdate)
    : modulePath(modulePath), pack(pack), selfAlias("$(exe)"), selfName(slib::FileName(modulePath)),
      streams(this), selfUpdate(selfUpdate) {}

CPackFileAdapter::~CPackFileAdapter() = default;

slib::CMemoryStreamEx* CPackFileAdapter::Create() {
    // Streams made here carry this adapter as owner, which is how Close recognises them.
    return new slib::CMemoryStreamEx(this);
}

void CPackFileAdapter::Destroy(slib::CMemoryStreamEx* stream) {
    delete stream;
}

bool CPackFileAdapter::IsSelf(const slib::st_resource_info& resource) {
    const string name = slib::ResourceName(resource);
    return name.Equals(selfName, true) || name.Equals(selfAlias);
}

void CPackFileAdapter::List(slib::CPointerList<slib::st_resource_info>& resources) {
    slib::StringList names;
    pack->GetNames(names);
    for (int i = 0; i < names.Count; ++i)
        AddResource(resources, DiskFile, names.Get(i));
    // The program itself is listed last with type 0, after every pack name, free regions included.
    AddResource(resources, 0, selfName);
}

void CPackFileAdapter::Read(const slib::st_resource_info& resource, slib::CStream* destination) {
    if (destination == nullptr)
        throw slib::invalid_parameter("destination");
    const string name = slib::ResourceName(resource);
    if (IsSelf(resource)) {
        slib::CFileStream self(slib::FileOpenRead, modulePath, ShareRead);
        slib::CopyAll(*destination, self);
    } else if (resource.type == DiskFile) {
        // A missing disk file reads as empty content.
        if (!slib::FileExists(name)) {
            destination->set_size(0);
            return;
        }
        slib::CFileStream file(slib::FileOpenRead, name, 0);
        Presize(*destination, file.size());
        slib::CopyAll(*destination, file);
    } else {
        // The pack serves loose files for names it lacks and does not throw while copying.
        pack->Read(name, *destination);
    }
}

void CPackFileAdapter::Read(const slib::st_resource_info& resource, slib::CStream& destination) {
    Read(resource, &destination);
}

void CPackFileAdapter::Write(const slib::st_resource_info& resource, slib::CStream* source) {
    const string name = slib::ResourceName(resource);
    if (IsSelf(resource)) {
        // Without a self-update handler, replacing the program is refused.
        if (selfUpdate == nullptr)
            throw slib::exception(slib::Tr("The program cannot replace itself here"));
        selfUpdate->UpdateSelf(source);
    } else if (resource.type == DiskFile) {
        // An empty or null source removes the disk file instead of leaving an empty one.
        if (Remaining(source) > 0) {
            slib::CFileStream file(slib::FileCreate, name, 0);
            slib::CopyAll(file, *source);
        } else if (slib::FileExists(name)) {
            slib::RemoveFile(name);
        }
    } else if (Remaining(source) > 0) {
        pack->Write(name, source);
    } else {
        // An empty or null source deletes the pack entry.
        pack->Delete(name);
    }
}

void CPackFileAdapter::Write(const slib::st_resource_info& resource, slib::CStream& source) {
    Write(resource, &source);
}

// A pack entry of size 0 reads as nothing and so counts as absent.
bool CPackFileAdapter::Exists(const slib::st_resource_info& resource) {
    if (IsSelf(resource))
        return true;
    const string name = slib::ResourceName(resource);
    if (resource.type == DiskFile)
        return slib::FileExists(name);
    slib::CMemoryStream content;
    pack->Read(name, content);
    // A pack entry counts only when it reads at least one byte.
    return content.size() > 0;
}

void CPackFileAdapter::Open(const slib::st_resource_info& resource, slib::CStream** stream,
                            uint16_t mode) {
    // The out pointer must be given and must still be null.
    if (stream == nullptr || *stream != nullptr)
        throw slib::invalid_parameter("s");
    const string name = slib::ResourceName(resource);
    // Only mode 1 reads; any other mode opens for writing.
    const bool reading = mode == 1;
    if (resource.type == DiskFile) {
        if (slib::FileExists(name)) {
            *stream = reading ? new slib::CFileStream(slib::FileOpenRead, name, 0)
                              : new slib::CFileStream(slib::FileOpenReadWrite, name, 0);
        } else if (reading) {
            // A pooled stream may still hold an earlier resource: it must not store anything.
            slib::CMemoryStreamEx* empty = streams.Acquire();
            empty->SetReadOnly(false);
            empty->set_size(0);
            empty->Resource() = slib::st_resource_info();
            empty->SetReadOnly(true);
            *stream = empty;
        } else {
            // The folders of the path are created before the file.
            slib::CreateDirectories(name);
            *stream = new slib::CFileStream(slib::FileCreate, name, 0);
        }
        return;
    }
    slib::CMemoryStreamEx* memory = streams.Acquire();
    memory->set_size(0);
    // Read-only is lifted first because the pack fills the stream through WriteBuffer, which
    // throws on a read-only stream.
    memory->SetReadOnly(false);
    memory->Resource() = slib::st_resource_info();
    pack->Read(name, *memory);
    // The stream is rewound after the fill so the caller reads from the start.
    memory->set_position(0);
    memory->SetReadOnly(reading);
    if (!reading) {
        memory->Resource().type = resource.type;
        // The raw name field is copied, so a later Flush stores under exactly the name that was
        // opened.
        std::memcpy(memory->Resource().name, resource.name, NameField);
    }
    *stream = memory;
}

// Closing does not store a memory stream opened for writing: the engine flushes the ones whose
// content it wants kept.
void CPackFileAdapter::Close(slib::CStream* stream) {
    if (stream == nullptr)
        return;
    slib::CMemoryStreamEx* memory = dynamic_cast<slib::CMemoryStreamEx*>(stream);
    // Only this adapter's memory streams go back to the pool; file streams and anything else are
    // deleted.
    if (memory && memory->Owner() == this)
        streams.Release(memory);
    else
        delete stream;
}

// Deleting the program itself is writing it with nothing, which the self-update path decides
// about; it never touches a pack entry or a file of that name.
void CPackFileAdapter::Delete(const slib::st_resource_info& resource) {
    if (IsSelf(resource)) {
        // A null source is passed, which the self-update handler receives as the program's new
        // content.
        Write(resource, nullptr);
        return;
    }
    const string name = slib::ResourceName(resource);
    if (resource.type == DiskFile) {
        if (slib::FileExists(name))
            slib::RemoveFile(name);
    } else {
        pack->Delete(name);
    }
}

void CPackFileAdapter::Commit() {
    if (pack->IsDirty()) {
        // SaveFat runs only when there are changes, so an unchanged pack is not rewritten.
        pack->SaveFat();
        pack->ClearDirty();
    }
}
