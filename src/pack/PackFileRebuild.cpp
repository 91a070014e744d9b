// Rebuilds that replace every entry, and the conversion of a legacy pack, each done so that a
// stop at any moment (a failure, a crash) leaves the pack opening with its saved contents or
// with the new ones complete, never a mixture.
#include "pack/PackFile.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackFileSystem.h"
#include "pack/PackNames.h"
#include "streams/ChunkStream.h"
#include "streams/FileStream.h"

#include <memory>

using slib::string;

namespace {

// FILE_SHARE_READ: others may read the source files while they are packed.
const uint32_t ShareRead = 1;

void CheckFolder(const string& folder) {
    if (!PackFolderExists(folder)) {
        throw slib::exception(
            string::Format(slib::Tr("The folder '%s' does not exist").CStr(), folder.CStr()));
    }
}

} // namespace

void CPackFile::PackFolder(const string& folder) {
    CheckFolder(folder);
    slib::StringList names;
    slib::FindFiles(slib::IncludeTrailingBackslash(folder), "", "*", names, true);
    PackFiles(folder, names);
}

void CPackFile::PackMasks(const string& folder, const slib::StringList& include,
                          const slib::StringList& exclude) {
    CheckFolder(folder);
    const string base = slib::IncludeTrailingBackslash(folder);
    slib::StringList chosen;
    for (int i = 0; i < include.Count; ++i) {
        slib::StringList found;
        slib::FindFiles(base, "", include.Get(i), found, true);
        for (int k = 0; k < found.Count; ++k) {
            if (chosen.IndexOf(found.Get(k)) < 0)
                chosen.Add(found.Get(k));
        }
    }
    for (int i = 0; i < exclude.Count; ++i) {
        slib::StringList found;
        slib::FindFiles(base, "", exclude.Get(i), found, true);
        for (int k = 0; k < found.Count; ++k)
            chosen.Remove(found.Get(k));
    }
    PackFiles(folder, chosen);
}

void CPackFile::PackFiles(const string& folder, const slib::StringList& names) {
    if (readOnly)
        throw slib::exception(slib::Tr("The pack is open for reading only"));
    const string base = slib::IncludeTrailingBackslash(folder);
    slib::StringList packed;
    for (int i = 0; i < names.Count; ++i) {
        const string& name = names.Get(i);
        if (ignores.IndexOf(name) >= 0)
            continue;
        CheckEntryName(name);
        packed.Add(name);
    }
    if (!CanRebuildBeside()) {
        RebuildInPlace(base, packed);
        return;
    }
    RebuildBeside([&base, &packed](CPackFile& fresh) {
        for (int i = 0; i < packed.Count; ++i) {
            const string& name = packed.Get(i);
            slib::Log(string::Format("pack file '%s'", name.CStr()));
            slib::CFileStream source(slib::FileOpenRead, base + name, ShareRead);
            fresh.AppendInOrder(name, source);
        }
    });
}

bool CPackFile::CanRebuildBeside() const {
    return !fileName.IsEmpty() && layers.OwnsFile();
}

// The legacy layout cannot take a change safely: the table's offset sits in the file's last
// bytes, which any growth overwrites. A named legacy pack is therefore rebuilt in the current
// layout (with the byte cipher it had) before its first change, the way every rebuild goes, and
// is crash-safe from then on. A pack over a caller's stream has no file beside it and keeps its
// layout.
bool CPackFile::ConvertLegacyBeforeChange() {
    if (!legacy || readOnly || !CanRebuildBeside())
        return false;
    slib::Log(string::Format("[packfile] '%s' goes over to the current layout", fileName.CStr()));
    RebuildBeside([this](CPackFile& fresh) { CopyEntriesInto(fresh); });
    return true;
}

// Every live record, shadowed duplicates included, so that the new pack reads as this one.
void CPackFile::CopyEntriesInto(CPackFile& fresh) {
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (IsFree(item))
            continue;
        Position(item->offset);
        slib::CChunkStream window(Top(), static_cast<int32_t>(item->size));
        fresh.AppendInOrder(item->name, window);
        if (fresh.table.Get(fresh.table.Count() - 1)->size != item->size)
            throw slib::exception(slib::Tr("read from stream fail"));
    }
}

// A named pack is built in a new file beside it, which takes the pack's name only once it is
// complete and on the disk; until then the old file stays as it was. The new file has the
// current layout and keeps the cipher, the buffer and the trailer's reserved field of this
// one, and this object goes on with it.
void CPackFile::RebuildBeside(const std::function<void(CPackFile& fresh)>& fill) {
    const string temporary = fileName + ".rebuild";
    // Left by a rebuild that was stopped; it never held the pack.
    slib::RemoveFile(temporary);
    try {
        PackSettings freshSettings = settings;
        freshSettings.cryptMethod = header.cryptMethod;
        CPackFile fresh(new slib::CFileStream(slib::FileCreate, temporary, 0), true, freshSettings);
        fresh.header.reserved = header.reserved;
        try {
            fresh.dirty = true;
            fill(fresh);
            fresh.WriteTable(false);
            fresh.layers.File().Flush();
        } catch (...) {
            fresh.dirty = false;
            throw;
        }
    } catch (...) {
        slib::RemoveFile(temporary);
        throw;
    }
    layers.Close();
    try {
        ReplacePackFile(temporary, fileName);
    } catch (...) {
        slib::RemoveFile(temporary);
        Reopen();
        throw;
    }
    Reopen();
}

// Writes the entry right after the ones before it, as a rebuild lays entries out.
void CPackFile::AppendInOrder(const string& name, slib::CStream& source) {
    const uint32_t offset = header.fatOffset;
    pack_file_item* item = table.Add(name, offset, 0);
    Position(offset);
    item->size = static_cast<uint32_t>(slib::CopyAll(Top(), source));
    if (item->size == 0)
        item->offset = 0;
    else
        AlignEnd();
    header.fatOffset = offset + Layout().PaddedSize(item->size);
}

// Opens the named pack again after its file was closed.
void CPackFile::Reopen() {
    table.Clear();
    dirty = false;
    std::unique_ptr<slib::CStream> file(
        new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0));
    layers.Open(file.release(), true, settings.bufferSize);
    Load();
}

// A pack over a caller's stream cannot be swapped for another file, so the new entries go where
// the saved table does not point, as updates do; their table is saved, and compaction then
// moves them to the start. Each step keeps a saved table intact until the next one is written.
// Changes not yet saved are saved first, so that a failure can return to the table in the file.
void CPackFile::RebuildInPlace(const string& base, const slib::StringList& names) {
    if (dirty)
        WriteTable(true);
    try {
        table.Clear();
        header.fatOffset = 0;
        dirty = true;
        for (int i = 0; i < names.Count; ++i) {
            const string& name = names.Get(i);
            slib::Log(string::Format("pack file '%s'", name.CStr()));
            slib::CFileStream source(slib::FileOpenRead, base + name, ShareRead);
            const int32_t size = source.size();
            if (size < 0)
                throw slib::invalid_parameter("source");
            Insert(name, &source, static_cast<uint32_t>(size));
        }
        WriteTable(true);
        Defragment();
    } catch (...) {
        ReloadAfterFailure();
        throw;
    }
}

// Goes back to the table in the file, so that a half-done rebuild is never saved (as the
// destructor would save it). A stream that no longer reads leaves the pack empty and clean.
void CPackFile::ReloadAfterFailure() {
    table.Clear();
    dirty = false;
    try {
        Load();
    } catch (...) {
        table.Clear();
    }
    dirty = false;
}
