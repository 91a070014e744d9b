#include "pack/PackFile.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackNames.h"
#include "streams/ChunkStream.h"
#include "streams/FileStream.h"

#include <algorithm>
#include <memory>

using slib::string;

namespace {

// FILE_SHARE_READ: others may read while a read-only pack or a loose file is open.
const uint32_t ShareRead = 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening

string CPackFile::DefaultFileName() {
    const string besideProgram = slib::ChangeExtension(slib::ExecutablePath(), "dat");
    if (slib::FileExists(besideProgram))
        return slib::FileName(besideProgram);
    if (slib::FileExists("pack.dat"))
        return "pack.dat";
    return slib::FileName(besideProgram);
}

CPackFile::CPackFile(const PackSettings& settings) : settings(settings) {
    OpenNamed(string());
}

CPackFile::CPackFile(const string& name, bool readOnly, const PackSettings& settings)
    : settings(settings), readOnly(readOnly) {
    OpenNamed(name);
}

CPackFile::CPackFile(slib::CStream* file, bool ownsFile, const PackSettings& settings)
    : settings(settings) {
    if (file == nullptr)
        throw slib::invalid_parameter("file");
    layers.Open(file, ownsFile, this->settings.bufferSize);
    CheckPackSettings(this->settings);
    Construct();
}

// Settings no pack can be opened with are refused before the file is touched: a mistake in
// the configuration must not pass for damage in the pack.
void CPackFile::OpenNamed(const string& name) {
    CheckPackSettings(settings);
    fileName = name.IsEmpty() ? DefaultFileName() : name;
    std::unique_ptr<slib::CStream> file;
    if (readOnly)
        file.reset(new slib::CFileStream(slib::FileOpenRead, fileName, ShareRead));
    else
        file.reset(new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0));
    layers.Open(file.release(), true, settings.bufferSize);
    Construct();
}

// A failure leaves nothing behind: the members close what they hold.
void CPackFile::Construct() {
    ignores.Add("pack.dat");
    ignores.Add(slib::FileName(slib::ExecutablePath()));
    // The pack itself cannot be read while it is open without sharing.
    if (!fileName.IsEmpty() && ignores.IndexOf(slib::FileName(fileName)) < 0)
        ignores.Add(slib::FileName(fileName));
    Load();
}

void CPackFile::Load() {
    dropped.Clear();
    fileEnd = static_cast<uint32_t>(Lower().size());
    if (fileEnd == 0) {
        InitEmpty();
        return;
    }
    try {
        LoadFatGuarded();
    } catch (const slib::exception& error) {
        // A pack over a caller's stream belongs to the caller, who decides what to do with it.
        if (fileName.IsEmpty())
            throw;
        table.Clear();
        dropped.Clear();
        if (settings.refuseDamaged) {
            throw slib::exception(string::Format(
                slib::Tr("The pack '%s' is damaged and was left as it is: %s").CStr(),
                fileName.CStr(), error.Message().CStr()));
        }
        if (!readOnly)
            SetAsideDamaged(error.Message());
        InitEmpty();
    }
}

// The user's files must survive a pack that does not load: the file is renamed, never cut,
// and a new empty pack takes its place. When it cannot be renamed the open fails.
void CPackFile::SetAsideDamaged(const string& reason) {
    layers.Close();
    string aside = fileName + ".damaged";
    for (int n = 2; slib::FileExists(aside); ++n)
        aside = string::Format("%s.damaged%d", fileName.CStr(), n);
    slib::RenameTo(fileName, aside);
    slib::Log(string::Format("[packfile] '%s' cannot be loaded (%s); kept as '%s'", fileName.CStr(),
                             reason.CStr(), aside.CStr()));
    std::unique_ptr<slib::CStream> file(
        new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0));
    layers.Open(file.release(), true, settings.bufferSize);
    fileEnd = 0;
}

void CPackFile::InitEmpty() {
    legacy = false;
    header = pack_header();
    header.version = PackCurrentVersion;
    header.cryptMethod = static_cast<uint16_t>(settings.cryptMethod);
    table.Clear();
    SetupCipher();
    dirty = false;
    // Until the first save, the table the file would open with is this empty one.
    saved.Forget(header);
}

void CPackFile::SetupCipher() {
    layers.SetCipher(header.cryptMethod, settings);
}

void CPackFile::LoadFatGuarded() {
    try {
        LoadFat();
    } catch (const slib::exception& error) {
        throw slib::exception(slib::Tr("Break data structure") + " - " + error.Message());
    } catch (...) {
        throw slib::exception(slib::Tr("Break data structure"));
    }
}

void CPackFile::LoadFat() {
    ReadTrailer();
    SetupCipher();
    if (legacy)
        ReadLegacyTableOffset();
    Position(header.fatOffset);
    table.Load(Top(), header.fatOffset, header.fatSize, Layout(), dropped);
    saved.Remember(header, legacy ? fileEnd : fileEnd - PackTrailerSize, table, Layout());
}

// The table must lie between the data and the trailer; a size that wraps around or runs into
// the trailer is damage, not an empty table.
void CPackFile::ReadTrailer() {
    legacy = false;
    if (fileEnd < static_cast<uint32_t>(PackTrailerSize))
        throw slib::exception(slib::Tr("Invalid header"));
    char trailer[PackTrailerSize];
    Lower().set_position(static_cast<int32_t>(fileEnd) - PackTrailerSize);
    slib::Read(Lower(), trailer, PackTrailerSize);
    header = DecodeTrailer(trailer);
    if (header.version > PackHighestVersion) {
        // These bytes are the end of the table, not a trailer: nothing of them is kept.
        legacy = true;
        header = pack_header();
        header.cryptMethod = PackCryptXor;
        return;
    }
    if (header.version != PackCurrentVersion)
        throw slib::exception(slib::Tr("Invalid header version"));
    const uint64_t tableEnd = uint64_t(header.fatOffset) + header.fatSize;
    if (header.fatOffset >= fileEnd || tableEnd > fileEnd - PackTrailerSize)
        throw slib::exception(slib::Tr("Invalid header"));
}

// A legacy pack ends with the table's offset, enciphered like the rest; the table runs from
// there to those last 4 bytes.
void CPackFile::ReadLegacyTableOffset() {
    char tail[4];
    Top().set_position(static_cast<int32_t>(fileEnd) - 4);
    slib::Read(Top(), tail, 4);
    header.fatOffset = slib::GetUInt32Le(tail);
    if (header.fatOffset > fileEnd - 4)
        throw slib::exception(slib::Tr("Invalid header"));
    header.fatSize = fileEnd - header.fatOffset - 4;
}

CPackFile::~CPackFile() {
    if (dirty && layers.IsOpen()) {
        try {
            WriteTable(true);
        } catch (...) {
            slib::Log("can not save fat");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Layout helpers

void CPackFile::Position(uint32_t offset) {
    Top().set_position(static_cast<int32_t>(offset));
}

void CPackFile::AlignEnd() {
    if (legacy)
        return;
    static const char zeros[16] = {};
    const uint32_t position = static_cast<uint32_t>(Top().position());
    const uint32_t padding = PackAlignUp(position) - position;
    if (padding > 0)
        slib::Write(Top(), zeros, static_cast<int32_t>(padding));
}

// Live entries lie below the table: the load leaves out records that claim more, and every
// write keeps it so.
bool CPackFile::LiesInData(const pack_file_item* item) const {
    return Layout().WideEndOf(item) <= header.fatOffset;
}

// ---------------------------------------------------------------------------------------------
// Entries

void CPackFile::GetNames(slib::StringList& names) const {
    table.GetNames(names);
}

void CPackFile::Read(const string& name, slib::CStream& destination) {
    const pack_file_item* item = name.IsEmpty() ? nullptr : table.Find(name);
    if (item == nullptr) {
        ReadLooseFile(name, destination);
        return;
    }
    try {
        if (item->size == 0) {
            destination.set_size(0);
            return;
        }
        if (!LiesInData(item)) {
            slib::Log(string::Format("[packfile] entry '%s' lies outside the data", name.CStr()));
            return;
        }
        Position(item->offset);
        const int32_t at = destination.position();
        destination.set_size(static_cast<int32_t>(item->size));
        if (destination.position() != at)
            destination.set_position(at);
        slib::CChunkStream window(Top(), static_cast<int32_t>(item->size));
        slib::CopyFrom(destination, window, static_cast<int32_t>(item->size));
    } catch (...) {
    }
}

// Loose files serve development only: without a configured folder the pack serves its own
// entries alone, and a name that would reach outside that folder is never served.
void CPackFile::ReadLooseFile(const string& name, slib::CStream& destination) {
    const string& folder = settings.looseFileFolder;
    if (!folder.IsEmpty() && !name.IsEmpty() && LeavesFolder(name)) {
        slib::Log(string::Format("[packfile] loose file '%s' refused: the name leads out of '%s'",
                                 name.CStr(), folder.CStr()));
        return;
    }
    const string path = folder + name;
    if (folder.IsEmpty() || name.IsEmpty() || !slib::FileExists(path)) {
        slib::Log(string::Format("file '%s' not found.", name.CStr()));
        return;
    }
    try {
        slib::CFileStream loose(slib::FileOpenRead, path, ShareRead);
        slib::CopyAll(destination, loose);
    } catch (...) {
    }
}

void CPackFile::Delete(const string& name) {
    if (table.Find(name) == nullptr)
        return;
    ConvertLegacyBeforeChange();
    pack_file_item* item = table.Find(name);
    if (item == nullptr)
        return;
    table.MarkFree(item);
    dirty = true;
}

void CPackFile::Write(const string& name, slib::CStream* source) {
    if (source == nullptr)
        throw slib::invalid_parameter("source");
    CheckEntryName(name);
    // A source that does not know its size (a decompressor before its end) would otherwise read
    // as empty and replace the entry with nothing.
    const int32_t size = source->size();
    if (size < 0)
        throw slib::invalid_parameter("source");
    ConvertLegacyBeforeChange();
    const int32_t available = size - source->position();
    const uint32_t count = available > 0 ? static_cast<uint32_t>(available) : 0;
    if (count == 0) {
        Delete(name);
        Insert(name, source, 0);
        return;
    }
    pack_file_item* item = table.Find(name);
    if (item == nullptr) {
        Insert(name, source, count);
        return;
    }
    if (IsOverlapping(table, table.IndexOf(item), Layout())) {
        slib::Log("[packfile] overlapping fixed");
        table.Remove(item);
        dirty = true;
        Insert(name, source, count);
        return;
    }
    // In place only where the file's table does not point: rewriting an entry the saved table
    // still describes would leave it neither old nor new after a crash.
    if (Layout().PaddedSize(item->size) >= count &&
        !saved.Needs(item->offset, Layout().EndOf(item))) {
        Position(item->offset);
        slib::CopyFrom(Top(), *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
        dirty = true;
        return;
    }
    table.MarkFree(item);
    dirty = true;
    Insert(name, source, count);
}

void CPackFile::Insert(const string& name, slib::CStream* source, uint32_t count) {
    if (count == 0) {
        table.Add(name, 0, 0);
        dirty = true;
        return;
    }
    FreeRun run;
    bool changed = false;
    const bool found = FindFreeRun(table, saved, Layout(), count, run, changed);
    if (changed)
        dirty = true;
    if (found)
        FillFreeRun(name, source, count, run);
    else
        Append(name, source, count);
}

// The first region of the run takes the entry; the rest of the run's space stays free as one
// remainder region named by the free mark alone.
void CPackFile::FillFreeRun(const string& name, slib::CStream* source, uint32_t count,
                            const FreeRun& run) {
    pack_file_item* item = table.Get(run.first);
    const string freeName = item->name;
    const uint32_t freeSize = item->size;
    const uint32_t runEnd = item->offset + run.total;
    table.Rename(item, name);
    try {
        Position(item->offset);
        slib::CopyFrom(Top(), *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
    } catch (...) {
        table.Unindex(item);
        item->name = freeName;
        item->size = freeSize;
        throw;
    }
    const uint32_t position = Layout().EndOf(item);
    if (run.last > run.first) {
        pack_file_item* remainder = table.Get(run.last);
        remainder->name = FreeMarkName();
        remainder->offset = position;
        remainder->size = runEnd - position;
        for (int k = run.last - 1; k > run.first; --k)
            table.Remove(table.Get(k));
    } else {
        std::unique_ptr<pack_file_item> remainder(new pack_file_item);
        remainder->name = FreeMarkName();
        remainder->offset = position;
        remainder->size = runEnd - position;
        table.InsertAt(run.first + 1, remainder.release());
    }
    dirty = true;
}

// Appends at the end of the data. In the current layout a copy of the saved trailer goes to
// the new end of the file first, so that the file ends with a valid trailer at every moment.
void CPackFile::Append(const string& name, slib::CStream* source, uint32_t count) {
    ReserveSavedTail(saved.TableEnd());
    const uint32_t offset = header.fatOffset;
    const uint32_t end = offset + Layout().PaddedSize(count);
    if (!legacy && end + PackTrailerSize > fileEnd)
        WriteTrailerAt(end, saved.Trailer());
    pack_file_item* item = table.Add(name, offset, 0);
    try {
        Position(offset);
        slib::CopyFrom(Top(), *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
    } catch (...) {
        table.Remove(item);
        dirty = true;
        throw;
    }
    header.fatOffset = end;
    fileEnd = std::max(fileEnd, end);
    dirty = true;
}
