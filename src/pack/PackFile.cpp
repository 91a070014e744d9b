#include "pack/PackFile.h"

#include "foundation/ByteOrder.h"
#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Path.h"
#include "foundation/Translator.h"
#include "pack/PackCipher.h"
#include "streams/BufferedStream.h"
#include "streams/ChunkStream.h"
#include "streams/FileStream.h"

#include <algorithm>
#include <cstring>

using slib::string;

namespace {

// FILE_SHARE_READ: others may read while the pack or a source file is open.
const uint32_t ShareRead = 1;

// Compaction moves data through one buffer of this size.
const int32_t MoveChunk = 4096;

// The buffer beneath the byte cipher when the settings ask for none.
const int32_t XorBufferSize = 65536;

void EncodeTrailer(const pack_header& header, char* bytes) {
    slib::PutUInt32Le(bytes, header.reserved);
    slib::PutUInt32Le(bytes + 4, header.fatOffset);
    slib::PutUInt32Le(bytes + 8, header.fatSize);
    slib::PutUInt16Le(bytes + 12, header.cryptMethod);
    slib::PutUInt16Le(bytes + 14, header.version);
}

pack_header DecodeTrailer(const char* bytes) {
    pack_header header;
    header.reserved = slib::GetUInt32Le(bytes);
    header.fatOffset = slib::GetUInt32Le(bytes + 4);
    header.fatSize = slib::GetUInt32Le(bytes + 8);
    header.cryptMethod = slib::GetUInt16Le(bytes + 12);
    header.version = slib::GetUInt16Le(bytes + 14);
    return header;
}

string FreeMark() {
    return string(&PackFreeMark, 1);
}

// The cipher of a new pack as the command line names it (crypt=none|xor|aes; aes when absent).
int CryptMethodFromCommandLine() {
    const string value = slib::CommandLineValue("crypt");
    if (value.IsEmpty() || value.Equals("aes", true))
        return PackCryptAes;
    if (value.Equals("none", true))
        return PackCryptNone;
    if (value.Equals("xor", true))
        return PackCryptXor;
    throw slib::exception(slib::Tr("Unsupported crypt method"));
}

// The folder loose files are served from when the pack lacks a name: [debug] src, worked out
// once per process.
// Worked out once per process. A lookup of the setting may itself read the pack (the pack's
// own ini entries are configuration sources), so a call made while the setting is being read
// gets the empty folder instead of waiting for itself.
const string& FallbackFolder() {
    static string folder;
    static bool resolved = false;
    static bool resolving = false;
    if (resolved || resolving)
        return folder;
    resolving = true;
    string configured = slib::GetConfigString("debug", "src", "");
    if (!configured.IsEmpty()) {
        configured = slib::IncludeTrailingBackslash(configured);
        if (slib::FileExists(configured))
            folder = configured;
        else
            slib::Log(string::Format("[packdat] Dir '%s' is missed", configured.CStr()));
    }
    resolved = true;
    resolving = false;
    return folder;
}

// Whether a path step would climb out of the folder: "..", and anything the system reads the
// same way once it drops trailing dots and spaces ("...", ".. ").
bool IsParentStep(const string& step) {
    if (step.Length() < 2)
        return false;
    for (int i = 0; i < step.Length(); ++i) {
        char c = step.CStr()[i];
        if (c != '.' && c != ' ')
            return false;
    }
    return true;
}

// Whether writing the name under a folder could land outside it: a leading separator, a
// drive, or a parent step anywhere.
bool LeavesFolder(const string& name) {
    if (name.IsEmpty())
        return true;
    char first = name.CStr()[0];
    if (first == '\\' || first == '/' || name.Find(':') >= 0)
        return true;
    int start = 0;
    for (int i = 0; i <= name.Length(); ++i) {
        char c = i < name.Length() ? name.CStr()[i] : '\\';
        if (c == '\\' || c == '/') {
            if (IsParentStep(name.Mid(start, i - start)))
                return true;
            start = i + 1;
        }
    }
    return false;
}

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

CPackFile::CPackFile() {
    OpenNamed(string(), false);
}

CPackFile::CPackFile(const string& name, bool readOnly) {
    OpenNamed(name, readOnly);
}

CPackFile::CPackFile(slib::CStream* file, bool ownsFile, const PackSettings& settings)
    : file(file), ownsFile(ownsFile) {
    if (file == nullptr)
        throw slib::invalid_parameter("file");
    Construct(settings);
}

void CPackFile::OpenNamed(const string& name, bool readOnly) {
    this->readOnly = readOnly;
    fileName = name.IsEmpty() ? DefaultFileName() : name;
    if (readOnly)
        file = new slib::CFileStream(slib::FileOpenRead, fileName, ShareRead);
    else
        file = new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0);
    ownsFile = true;
    Construct(PackSettings());
}

// A failure leaves nothing behind: the destructor does not run for a constructor that throws.
void CPackFile::Construct(const PackSettings& settings) {
    cryptSetting = settings.cryptMethod;
    bufferSize = settings.bufferSize >= 0
                     ? settings.bufferSize
                     : slib::GetConfigString("dat_file", "buf_size", "").ToInt(0);
    ignores.Add("pack.dat");
    ignores.Add(slib::FileName(slib::ExecutablePath()));
    // The pack itself cannot be read while it is open without sharing.
    if (!fileName.IsEmpty() && ignores.IndexOf(slib::FileName(fileName)) < 0)
        ignores.Add(slib::FileName(fileName));
    try {
        OpenLayers();
        Load();
    } catch (...) {
        DeleteLayers();
        throw;
    }
}

void CPackFile::OpenLayers() {
    if (bufferSize > 0)
        buffer = new slib::CBufferedStream(*file, bufferSize);
    stream = &Lower();
}

slib::CStream& CPackFile::Lower() const {
    return buffer ? *buffer : *file;
}

void CPackFile::Load() {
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
        entries.Clear();
        index.Clear();
        if (!readOnly)
            SetAsideDamaged(error.Message());
        InitEmpty();
    }
}

// The user's files must survive a pack that does not load: the file is renamed, never cut,
// and a new empty pack takes its place. When it cannot be renamed the open fails.
void CPackFile::SetAsideDamaged(const string& reason) {
    DeleteLayers();
    string aside = fileName + ".damaged";
    for (int n = 2; slib::FileExists(aside); ++n)
        aside = string::Format("%s.damaged%d", fileName.CStr(), n);
    slib::RenameTo(fileName, aside);
    slib::Log(string::Format("[packfile] '%s' cannot be loaded (%s); kept as '%s'", fileName.CStr(),
                             reason.CStr(), aside.CStr()));
    file = new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0);
    ownsFile = true;
    OpenLayers();
    fileEnd = 0;
}

void CPackFile::InitEmpty() {
    legacy = false;
    header = pack_header();
    header.version = 1;
    int method = cryptSetting >= 0 ? cryptSetting : CryptMethodFromCommandLine();
    if (method != PackCryptNone && method != PackCryptXor && method != PackCryptAes)
        throw slib::exception(slib::Tr("Unsupported crypt method"));
    header.cryptMethod = static_cast<uint16_t>(method);
    index.Clear();
    entries.Clear();
    SetupCipher();
    dirty = false;
    // Until the first save, the table the file would open with is this empty one.
    committed = header;
    committedEnd = 0;
    committedExtents.clear();
}

void CPackFile::SetupCipher() {
    if (cipher) {
        stream = &Lower();
        delete cipher;
        cipher = nullptr;
    }
    // The byte cipher hands the layer below 32 bytes at a time; without a buffer beneath it
    // every 32 bytes would be a call into the system.
    if (header.cryptMethod == PackCryptXor && buffer == nullptr) {
        buffer = new slib::CBufferedStream(*file, XorBufferSize);
        stream = buffer;
    }
    cipher = NewPackCipher(header.cryptMethod, *stream);
    if (cipher)
        stream = cipher;
}

void CPackFile::DeleteLayers() {
    delete cipher;
    cipher = nullptr;
    delete buffer;
    buffer = nullptr;
    if (ownsFile)
        delete file;
    file = nullptr;
    stream = nullptr;
}

CPackFile::~CPackFile() {
    if (dirty && stream) {
        try {
            SaveFat();
        } catch (...) {
            slib::Log("can not save fat");
        }
    }
    DeleteLayers();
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
    char trailer[PackTrailerSize];
    Lower().set_position(static_cast<int32_t>(fileEnd) - PackTrailerSize);
    slib::Read(Lower(), trailer, PackTrailerSize);
    header = DecodeTrailer(trailer);
    if (header.version > 32) {
        legacy = true;
        header.version = 0;
        header.cryptMethod = PackCryptXor;
    } else if (header.version != 1) {
        throw slib::exception(slib::Tr("Invalid header version"));
    } else if (header.fatOffset >= fileEnd) {
        throw slib::exception(slib::Tr("Invalid header"));
    }
    SetupCipher();
    if (legacy) {
        char tail[4];
        stream->set_position(static_cast<int32_t>(fileEnd) - 4);
        slib::Read(*stream, tail, 4);
        header.fatOffset = slib::GetUInt32Le(tail);
        if (header.fatOffset > fileEnd - 4)
            throw slib::exception(slib::Tr("Invalid header"));
        header.fatSize = fileEnd - header.fatOffset - 4;
    }
    ReadTable();
    committed = header;
    committedEnd = legacy ? fileEnd : fileEnd - PackTrailerSize;
    Remember();
}

void CPackFile::ReadTable() {
    stream->set_position(static_cast<int32_t>(header.fatOffset));
    uint32_t position = header.fatOffset;
    const uint32_t end = header.fatOffset + header.fatSize;
    while (position < end) {
        uint8_t length = 0;
        slib::Read(*stream, &length, 1);
        pack_file_item* item = new pack_file_item;
        entries.Add(item);
        if (length > 0) {
            item->name.Reserve(length);
            item->name.SetLength(length);
            slib::Read(*stream, item->name.Data(), length);
        }
        char numbers[8];
        slib::Read(*stream, numbers, 8);
        item->offset = slib::GetUInt32Le(numbers);
        item->size = slib::GetUInt32Le(numbers + 4);
        if (item->offset > header.fatOffset)
            throw slib::exception(slib::Tr("Invalid FAT"));
        if (!IsFree(item))
            index.Set(item->name, item);
        position += 1u + length + 8u;
    }
}

// ---------------------------------------------------------------------------------------------
// Layout helpers

bool CPackFile::IsFree(const pack_file_item* item) {
    return item->name.Length() > 0 && item->name.CStr()[0] == PackFreeMark;
}

uint32_t CPackFile::PaddedSize(uint32_t size) const {
    return legacy ? size : AlignUp(size);
}

uint32_t CPackFile::EndOf(const pack_file_item* item) const {
    return item->offset + PaddedSize(item->size);
}

void CPackFile::Position(uint32_t offset) {
    stream->set_position(static_cast<int32_t>(offset));
}

void CPackFile::AlignEnd() {
    if (legacy)
        return;
    static const char zeros[16] = {};
    uint32_t position = static_cast<uint32_t>(stream->position());
    uint32_t padding = AlignUp(position) - position;
    if (padding > 0)
        slib::Write(*stream, zeros, static_cast<int32_t>(padding));
}

void CPackFile::CheckName(const string& name) {
    if (name.IsEmpty())
        throw slib::exception(slib::Tr("A pack entry needs a name"));
    if (name.Length() > PackMaxNameLength) {
        throw slib::exception(string::Format(
            slib::Tr("The pack entry name '%s' is %d bytes long; at most %d bytes fit").CStr(),
            name.CStr(), name.Length(), PackMaxNameLength));
    }
    if (name.CStr()[0] == PackFreeMark) {
        throw slib::exception(string::Format(
            slib::Tr("The pack entry name '%s' begins with the free mark").CStr(), name.CStr()));
    }
}

// Marks the entry as a free region. The mark may push a name of the longest length past what
// a record holds; the name of a free region only tells what it was, so it is cut.
void CPackFile::MarkFree(pack_file_item* item) {
    index.Remove(item->name);
    string name = FreeMark() + item->name;
    if (name.Length() > PackMaxNameLength)
        name = name.Mid(0, PackMaxNameLength);
    item->name = name;
}

void CPackFile::RebuildIndex() {
    index.Clear();
    for (int i = 0; i < entries.Count; ++i) {
        pack_file_item* item = entries.Get(i);
        if (!IsFree(item))
            index.Set(item->name, item);
    }
}

void CPackFile::InsertAt(int position, pack_file_item* item) {
    slib::CPointerList<pack_file_item> tail(false);
    while (entries.Count > position)
        tail.Add(entries.Extract(entries.Get(position)));
    entries.Add(item);
    for (int i = 0; i < tail.Count; ++i)
        entries.Add(tail.Get(i));
}

// Entries of size 0 hold no space (their offset is 0 wherever they stand), so they are
// neither neighbours nor overlapping.
bool CPackFile::IsOverlapping(int i) const {
    const pack_file_item* item = entries.Get(i);
    if (item->size == 0)
        return false;
    for (int j = i - 1; j >= 0; --j) {
        const pack_file_item* before = entries.Get(j);
        if (before->size == 0)
            continue;
        if (EndOf(before) > item->offset)
            return true;
        break;
    }
    for (int j = i + 1; j < entries.Count; ++j) {
        const pack_file_item* after = entries.Get(j);
        if (after->size == 0)
            continue;
        return EndOf(item) > after->offset;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// What the table in the file still needs

// Takes note of the table just read or written: until the next save, the space of its live
// entries and of its table region must keep its bytes.
void CPackFile::Remember() {
    committedExtents.clear();
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (!IsFree(item) && item->size > 0)
            committedExtents.push_back(Extent{item->offset, EndOf(item)});
    }
    std::sort(committedExtents.begin(), committedExtents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
}

bool CPackFile::IsCommitted(uint32_t begin, uint32_t end) const {
    if (begin >= end)
        return false;
    if (begin < committedEnd && end > committed.fatOffset)
        return true;
    for (const Extent& extent : committedExtents) {
        if (extent.begin >= end)
            break;
        if (extent.end > begin)
            return true;
    }
    return false;
}

bool CPackFile::IsUsable(const pack_file_item* item) const {
    return IsFree(item) && !IsCommitted(item->offset, EndOf(item));
}

// Appended data must not land on the table the file holds: the space up to `until` becomes a
// free region of the new table, and data goes after it.
void CPackFile::ReserveCommittedTail(uint32_t until) {
    if (header.fatOffset >= until)
        return;
    pack_file_item* gap = new pack_file_item;
    gap->name = FreeMark();
    gap->offset = header.fatOffset;
    gap->size = until - header.fatOffset;
    int position = entries.Count;
    while (position > 0 && entries.Get(position - 1)->size > 0 &&
           entries.Get(position - 1)->offset > gap->offset)
        --position;
    InsertAt(position, gap);
    header.fatOffset = until;
    dirty = true;
}

// Written beneath the cipher. Placed at the new end of the file before anything is written
// past the old end, a copy of the saved trailer keeps the file opening with the saved table.
void CPackFile::WriteTrailerAt(uint32_t position, const pack_header& trailer) {
    char bytes[PackTrailerSize];
    EncodeTrailer(trailer, bytes);
    Lower().set_position(static_cast<int32_t>(position));
    slib::Write(Lower(), bytes, PackTrailerSize);
    fileEnd = std::max(fileEnd, position + PackTrailerSize);
}

// ---------------------------------------------------------------------------------------------
// Entries

void CPackFile::GetNames(slib::StringList& names) const {
    for (int i = 0; i < entries.Count; ++i)
        names.Add(entries.Get(i)->name);
}

void CPackFile::Read(const string& name, slib::CStream& destination) {
    pack_file_item* item = name.IsEmpty() ? nullptr : index.Get(name, nullptr);
    if (item == nullptr) {
        ReadLooseFile(name, destination);
        return;
    }
    try {
        if (item->size == 0) {
            destination.set_size(0);
            return;
        }
        Position(item->offset);
        int32_t at = destination.position();
        destination.set_size(static_cast<int32_t>(item->size));
        if (destination.position() != at)
            destination.set_position(at);
        slib::CChunkStream window(*stream, static_cast<int32_t>(item->size));
        slib::CopyFrom(destination, window, static_cast<int32_t>(item->size));
    } catch (...) {
    }
}

void CPackFile::ReadLooseFile(const string& name, slib::CStream& destination) {
    const string path = FallbackFolder() + name;
    if (name.IsEmpty() || !slib::FileExists(path)) {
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
    pack_file_item* item = index.Get(name, nullptr);
    if (item == nullptr)
        return;
    MarkFree(item);
    dirty = true;
}

void CPackFile::Write(const string& name, slib::CStream* source) {
    if (source == nullptr)
        throw slib::invalid_parameter("source");
    CheckName(name);
    // A source that does not know its size (a decompressor before its end) would otherwise read
    // as empty and replace the entry with nothing.
    const int32_t size = source->size();
    if (size < 0)
        throw slib::invalid_parameter("source");
    const int32_t available = size - source->position();
    const uint32_t count = available > 0 ? static_cast<uint32_t>(available) : 0;
    if (count == 0) {
        Delete(name);
        Insert(name, source, 0);
        return;
    }
    pack_file_item* item = index.Get(name, nullptr);
    if (item == nullptr) {
        Insert(name, source, count);
        return;
    }
    int i = entries.IndexOf(item);
    if (IsOverlapping(i)) {
        slib::Log("[packfile] overlapping fixed");
        index.Remove(name);
        entries.Remove(item);
        dirty = true;
        Insert(name, source, count);
        return;
    }
    // In place only where the file's table does not point: rewriting an entry the saved table
    // still describes would leave it neither old nor new after a crash.
    if (PaddedSize(item->size) >= count && !IsCommitted(item->offset, EndOf(item))) {
        Position(item->offset);
        slib::CopyFrom(*stream, *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
        dirty = true;
        return;
    }
    MarkFree(item);
    dirty = true;
    Insert(name, source, count);
}

void CPackFile::Insert(const string& name, slib::CStream* source, uint32_t count) {
    if (count == 0) {
        pack_file_item* item = new pack_file_item;
        item->name = name;
        entries.Add(item);
        index.Set(name, item);
        dirty = true;
        return;
    }
    int first = 0;
    int last = 0;
    uint32_t total = 0;
    if (FindFreeRun(count, first, last, total))
        FillFreeRun(name, source, count, first, last, total);
    else
        Append(name, source, count);
}

// Looks for consecutive free regions, none of them needed by the file's table, whose space is
// strictly larger than needed.
bool CPackFile::FindFreeRun(uint32_t needed, int& first, int& last, uint32_t& total) {
    for (int i = 0; i < entries.Count;) {
        pack_file_item* item = entries.Get(i);
        if (!IsFree(item)) {
            ++i;
            continue;
        }
        if (IsOverlapping(i)) {
            entries.Remove(item);
            dirty = true;
            ++i;
            continue;
        }
        if (item->size == 0 || !IsUsable(item)) {
            ++i;
            continue;
        }
        const uint32_t begin = item->offset;
        int j = i;
        for (; j < entries.Count; ++j) {
            const pack_file_item* next = entries.Get(j);
            if (!IsFree(next))
                break;
            if (next->size == 0 || IsOverlapping(j))
                continue;
            const uint32_t end = EndOf(next);
            if (next->offset < begin || IsCommitted(begin, end))
                break;
            if (end - begin > needed) {
                first = i;
                last = j;
                total = end - begin;
                return true;
            }
        }
        i = std::max(j, i + 1);
    }
    return false;
}

// The first region of the run takes the entry; the rest of the run's space stays free as one
// remainder region named by the free mark alone.
void CPackFile::FillFreeRun(const string& name, slib::CStream* source, uint32_t count, int first,
                            int last, uint32_t total) {
    pack_file_item* item = entries.Get(first);
    const string freeName = item->name;
    const uint32_t freeSize = item->size;
    const uint32_t runEnd = item->offset + total;
    item->name = name;
    index.Set(name, item);
    try {
        Position(item->offset);
        slib::CopyFrom(*stream, *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
    } catch (...) {
        index.Remove(name);
        item->name = freeName;
        item->size = freeSize;
        throw;
    }
    const uint32_t position = EndOf(item);
    if (last > first) {
        pack_file_item* remainder = entries.Get(last);
        remainder->name = FreeMark();
        remainder->offset = position;
        remainder->size = runEnd - position;
        for (int k = last - 1; k > first; --k)
            entries.Remove(entries.Get(k));
    } else {
        pack_file_item* remainder = new pack_file_item;
        remainder->name = FreeMark();
        remainder->offset = position;
        remainder->size = runEnd - position;
        InsertAt(first + 1, remainder);
    }
    dirty = true;
}

// Appends at the end of the data. In the current layout a copy of the saved trailer goes to
// the new end of the file first, so that the file ends with a valid trailer at every moment.
void CPackFile::Append(const string& name, slib::CStream* source, uint32_t count) {
    ReserveCommittedTail(committedEnd);
    const uint32_t offset = header.fatOffset;
    const uint32_t end = offset + PaddedSize(count);
    if (!legacy && end + PackTrailerSize > fileEnd)
        WriteTrailerAt(end, committed);
    pack_file_item* item = new pack_file_item;
    item->name = name;
    item->offset = offset;
    entries.Add(item);
    index.Set(name, item);
    try {
        Position(offset);
        slib::CopyFrom(*stream, *source, static_cast<int32_t>(count));
        item->size = count;
        AlignEnd();
    } catch (...) {
        index.Remove(name);
        entries.Remove(item);
        dirty = true;
        throw;
    }
    header.fatOffset = end;
    fileEnd = std::max(fileEnd, end);
    dirty = true;
}

// ---------------------------------------------------------------------------------------------
// Saving

uint32_t CPackFile::TableSize() const {
    uint32_t size = 0;
    for (int i = 0; i < entries.Count; ++i)
        size += 1u + static_cast<uint32_t>(entries.Get(i)->name.Length()) + 8u;
    return size;
}

void CPackFile::SaveFat() {
    WriteTable(true);
}

// Writes table, padding and trailer and ends the file after the trailer. The file holds the
// saved table until the new one is complete: the new table never overwrites it, and the step
// that makes the new table the one the file opens with comes last, after a flush (the trailer
// at the end of the file, or the cut that makes a trailer further down the last 16 bytes).
// keepSaved is false only where the saved table is given up anyway (compaction and rebuilds).
void CPackFile::WriteTable(bool keepSaved) {
    for (int i = 0; i < entries.Count; ++i) {
        if (entries.Get(i)->name.Length() > PackMaxNameLength)
            throw slib::exception(slib::Tr("Invalid FAT"));
    }
    const bool hasSavedTable = keepSaved && !legacy && committedEnd > 0;
    if (hasSavedTable && MoveTableDown(DataEnd()))
        return;
    if (keepSaved) {
        // Past a saved table directly, the new one starts after the saved trailer: once the
        // space of that table and trailer is free, the next table fits into it (MoveTableDown).
        ReserveCommittedTail(hasSavedTable && header.fatOffset <= committedEnd
                                 ? committedEnd + PackTrailerSize
                                 : committedEnd);
    }
    const uint32_t offset = header.fatOffset;
    const uint32_t size = TableSize();
    const uint32_t tableEnd = legacy ? offset + size : AlignUp(offset + size);
    const uint32_t newEnd = tableEnd + (legacy ? 4u : static_cast<uint32_t>(PackTrailerSize));
    if (keepSaved && !legacy && newEnd > fileEnd)
        WriteTrailerAt(newEnd - PackTrailerSize, committed);
    WriteRecords(offset);
    if (legacy) {
        char tail[4];
        slib::PutUInt32Le(tail, offset);
        slib::Write(*stream, tail, 4);
    } else {
        WriteTrailerAt(newEnd - PackTrailerSize, header);
    }
    if (fileEnd != newEnd)
        Lower().set_size(static_cast<int32_t>(newEnd));
    Finish(newEnd);
}

// Where the data ends for the table in memory and for the table in the file.
uint32_t CPackFile::DataEnd() const {
    uint32_t end = 0;
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (!IsFree(item) && item->size > 0)
            end = std::max(end, EndOf(item));
    }
    for (const Extent& extent : committedExtents)
        end = std::max(end, extent.end);
    return end;
}

// When the new table and its trailer fit below the saved table, they go right after the data
// and the file is cut after them: until the cut the file still ends with the saved trailer.
// Free regions past the data are dropped (a record may not point past the table).
bool CPackFile::MoveTableDown(uint32_t dataEnd) {
    uint32_t size = 0;
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (!IsFree(item) || item->offset < dataEnd)
            size += 1u + static_cast<uint32_t>(item->name.Length()) + 8u;
    }
    const uint32_t newEnd = AlignUp(dataEnd + size) + PackTrailerSize;
    if (newEnd > committed.fatOffset || IsCommitted(dataEnd, newEnd))
        return false;
    for (int i = entries.Count - 1; i >= 0; --i) {
        pack_file_item* item = entries.Get(i);
        if (!IsFree(item))
            continue;
        if (item->offset >= dataEnd)
            entries.Remove(item);
        else if (EndOf(item) > dataEnd)
            item->size = dataEnd - item->offset;
    }
    header.fatOffset = dataEnd;
    WriteRecords(dataEnd);
    WriteTrailerAt(newEnd - PackTrailerSize, header);
    Lower().Flush();
    Lower().set_size(static_cast<int32_t>(newEnd));
    Finish(newEnd);
    return true;
}

// Writes the records at offset and the padding after them, and flushes everything below the
// cipher so that it is in the file before the step that makes it count.
void CPackFile::WriteRecords(uint32_t offset) {
    const uint32_t size = TableSize();
    std::vector<char> table(size);
    char* record = table.data();
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        const int length = item->name.Length();
        record[0] = static_cast<char>(length);
        std::memcpy(record + 1, item->name.CStr(), length);
        slib::PutUInt32Le(record + 1 + length, item->offset);
        slib::PutUInt32Le(record + 5 + length, item->size);
        record += 1 + length + 8;
    }
    Position(offset);
    slib::Write(*stream, table.data(), static_cast<int32_t>(size));
    AlignEnd();
    header.fatSize = size;
    Lower().Flush();
}

void CPackFile::Finish(uint32_t newEnd) {
    fileEnd = newEnd;
    Lower().Flush();
    committed = header;
    committedEnd = legacy ? newEnd : newEnd - PackTrailerSize;
    Remember();
    dirty = false;
}

// Gives up what the saved table needs: the caller rewrites the data regardless.
void CPackFile::ForgetSaved() {
    committed = header;
    committedEnd = 0;
    committed.fatOffset = 0;
    committedExtents.clear();
}

// ---------------------------------------------------------------------------------------------
// Compaction

// Moves the entry's padded bytes down through the cipher, so that each byte is enciphered
// again for its new position (the xor key depends on it) and the buffer layer sees every
// byte that changes.
void CPackFile::MoveEntry(pack_file_item* item, uint32_t target, std::vector<char>& chunk) {
    uint32_t remaining = PaddedSize(item->size);
    uint32_t from = item->offset;
    uint32_t to = target;
    while (remaining > 0) {
        int32_t count = static_cast<int32_t>(std::min<uint32_t>(remaining, MoveChunk));
        Position(from);
        slib::Read(*stream, chunk.data(), count);
        Position(to);
        slib::Write(*stream, chunk.data(), count);
        from += count;
        to += count;
        remaining -= count;
    }
    item->offset = target;
}

// Entries must stand in ascending order without overlapping, which is checked before anything
// moves: moving one entry of a disordered table would overwrite another.
void CPackFile::CheckOrder() const {
    uint32_t end = 0;
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (IsFree(item) || item->size == 0)
            continue;
        if (item->offset < end)
            throw slib::exception(slib::Tr("Invalid FAT"));
        end = EndOf(item);
    }
}

void CPackFile::Defragment() {
    CheckOrder();
    if (legacy || committedEnd == 0)
        CompactInPlace();
    else
        CompactSafely();
}

// Returns how many there were.
int CPackFile::RemoveFreeRegions() {
    int removed = 0;
    for (int i = entries.Count - 1; i >= 0; --i) {
        if (IsFree(entries.Get(i))) {
            entries.Remove(entries.Get(i));
            ++removed;
        }
    }
    return removed;
}

// Moves entries down where they stand. A stop half-way leaves entries the saved table points
// to overwritten, so this serves only packs without a current-layout table in the file.
void CPackFile::CompactInPlace() {
    ForgetSaved();
    std::vector<char> chunk(MoveChunk);
    RemoveFreeRegions();
    uint32_t writePos = 0;
    for (int i = 0; i < entries.Count; ++i) {
        pack_file_item* item = entries.Get(i);
        if (item->size == 0) {
            item->offset = 0;
            continue;
        }
        if (item->offset > writePos) {
            dirty = true;
            MoveEntry(item, writePos, chunk);
        }
        writePos += PaddedSize(item->size);
    }
    header.fatOffset = writePos;
    dirty = true;
    WriteTable(false);
}

// Compacts so that a stop at any moment leaves the file opening with every entry: the entries
// past the first gap are first copied to the end of the file and that table is saved, then
// they are copied down from there into place, and the file is finally cut after the new table.
void CPackFile::CompactSafely() {
    std::vector<char> chunk(MoveChunk);
    const bool hadFreeRegions = RemoveFreeRegions() > 0;
    uint32_t writePos = 0;
    int first = entries.Count;
    for (int i = 0; i < entries.Count && first == entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (item->size == 0)
            continue;
        if (item->offset != writePos)
            first = i;
        else
            writePos += PaddedSize(item->size);
    }
    if (first == entries.Count && !hadFreeRegions && !dirty && committed.fatOffset == writePos)
        return;
    dirty = true;
    if (first < entries.Count) {
        for (int i = first; i < entries.Count; ++i) {
            if (entries.Get(i)->size > 0)
                CopyToEnd(entries.Get(i), chunk);
        }
        WriteTable(true);
        RemoveFreeRegions();
        for (int i = first; i < entries.Count; ++i) {
            pack_file_item* item = entries.Get(i);
            if (item->size == 0)
                continue;
            if (IsCommitted(writePos, writePos + PaddedSize(item->size)))
                throw slib::exception(slib::Tr("Invalid FAT"));
            MoveEntry(item, writePos, chunk);
            writePos += PaddedSize(item->size);
        }
    }
    // The table goes right after the data once nothing the file's table needs is in the way;
    // saving the table at the end first frees whatever still is.
    RemoveFreeRegions();
    if (MoveTableDown(writePos))
        return;
    WriteTable(true);
    RemoveFreeRegions();
    MoveTableDown(writePos);
}

// Copies the entry to new space at the end of the data, as an append does.
void CPackFile::CopyToEnd(pack_file_item* item, std::vector<char>& chunk) {
    ReserveCommittedTail(committedEnd);
    const uint32_t target = header.fatOffset;
    const uint32_t end = target + PaddedSize(item->size);
    if (end + PackTrailerSize > fileEnd)
        WriteTrailerAt(end, committed);
    MoveEntry(item, target, chunk);
    header.fatOffset = end;
    fileEnd = std::max(fileEnd, end);
}

// ---------------------------------------------------------------------------------------------
// Whole-pack operations

// A rebuild replaces every entry. A stop at any moment (a failure, a crash) leaves the pack
// opening with its saved contents or with the new ones complete, never a mixture.
void CPackFile::PackFiles(const string& folder, const slib::StringList& names) {
    if (readOnly)
        throw slib::exception(slib::Tr("The pack is open for reading only"));
    const string base = slib::IncludeTrailingBackslash(folder);
    slib::StringList packed;
    for (int i = 0; i < names.Count; ++i) {
        const string& name = names.Get(i);
        if (ignores.IndexOf(name) >= 0)
            continue;
        CheckName(name);
        packed.Add(name);
    }
    if (!fileName.IsEmpty() && ownsFile)
        RebuildBeside(base, packed);
    else
        RebuildInPlace(base, packed);
}

// A named pack is built in a new file beside it, which takes the pack's name only once it is
// complete and on the disk; until then the old file stays as it was. The new file keeps the
// layout, the cipher and the buffer of this one, and this object goes on with it.
void CPackFile::RebuildBeside(const string& base, const slib::StringList& names) {
    const string temporary = fileName + ".rebuild";
    // Left by a rebuild that was stopped; it never held the pack.
    slib::RemoveFile(temporary);
    try {
        PackSettings settings;
        settings.bufferSize = bufferSize;
        settings.cryptMethod = header.cryptMethod;
        CPackFile fresh(new slib::CFileStream(slib::FileCreate, temporary, 0), true, settings);
        fresh.legacy = legacy;
        fresh.header.version = header.version;
        try {
            fresh.WriteAll(base, names);
            fresh.file->Flush();
        } catch (...) {
            fresh.dirty = false;
            throw;
        }
    } catch (...) {
        slib::RemoveFile(temporary);
        throw;
    }
    DeleteLayers();
    try {
        ReplacePackFile(temporary, fileName);
    } catch (...) {
        slib::RemoveFile(temporary);
        Reopen();
        throw;
    }
    Reopen();
}

// Opens the named pack again after its file was closed.
void CPackFile::Reopen() {
    index.Clear();
    entries.Clear();
    dirty = false;
    file = new slib::CFileStream(slib::FileOpenReadWrite, fileName, 0);
    ownsFile = true;
    try {
        OpenLayers();
        Load();
    } catch (...) {
        DeleteLayers();
        throw;
    }
}

// Writes every file back to back from the start of an empty pack, then the table.
void CPackFile::WriteAll(const string& base, const slib::StringList& names) {
    dirty = true;
    uint32_t position = 0;
    for (int i = 0; i < names.Count; ++i) {
        const string& name = names.Get(i);
        slib::Log(string::Format("pack file '%s'", name.CStr()));
        slib::CFileStream source(slib::FileOpenRead, base + name, ShareRead);
        pack_file_item* item = new pack_file_item;
        item->name = name;
        item->offset = position;
        entries.Add(item);
        Position(position);
        item->size = static_cast<uint32_t>(slib::CopyAll(*stream, source));
        if (item->size == 0)
            item->offset = 0;
        else
            AlignEnd();
        index.Set(name, item);
        position += PaddedSize(item->size);
    }
    header.fatOffset = position;
    WriteTable(false);
}

// A pack over a caller's stream cannot be swapped for another file, so the new entries go where
// the saved table does not point, as updates do; their table is saved, and compaction then
// moves them to the start. Each step keeps a saved table intact until the next one is written.
// Changes not yet saved are saved first, so that a failure can return to the table in the file.
void CPackFile::RebuildInPlace(const string& base, const slib::StringList& names) {
    if (dirty)
        SaveFat();
    try {
        index.Clear();
        entries.Clear();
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
        SaveFat();
        Defragment();
    } catch (...) {
        ReloadAfterFailure();
        throw;
    }
}

// Goes back to the table in the file, so that a half-done rebuild is never saved (as the
// destructor would save it). A stream that no longer reads leaves the pack empty and clean.
void CPackFile::ReloadAfterFailure() {
    index.Clear();
    entries.Clear();
    dirty = false;
    try {
        Load();
    } catch (...) {
        index.Clear();
        entries.Clear();
    }
    dirty = false;
}

void CPackFile::PackFolder(const string& folder) {
    slib::StringList names;
    slib::FindFiles(slib::IncludeTrailingBackslash(folder), "", "*", names, true);
    PackFiles(folder, names);
}

void CPackFile::PackMasks(const string& folder, const slib::StringList& include,
                          const slib::StringList& exclude) {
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

void CPackFile::Unpack(const string& folder) {
    const string base = slib::IncludeTrailingBackslash(folder);
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        if (IsFree(item))
            continue;
        if (LeavesFolder(item->name)) {
            slib::Log(string::Format("[packfile] unpack skipped '%s': the name leaves the folder",
                                     item->name.CStr()));
            continue;
        }
        slib::Log(string::Format("unpack file '%s'", item->name.CStr()));
        const string path = base + item->name;
        slib::CreateDirectories(path);
        slib::CFileStream target(slib::FileCreate, path, 0);
        if (item->size == 0)
            continue;
        Position(item->offset);
        slib::CChunkStream window(*stream, static_cast<int32_t>(item->size));
        slib::CopyFrom(target, window, static_cast<int32_t>(item->size));
    }
}
