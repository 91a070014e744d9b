#pragma once

#include "foundation/HashMap.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "streams/Stream.h"

#include <cstdint>
#include <vector>

// Names of free regions begin with this byte; a remainder left by the allocator is named by it
// alone.
const char PackFreeMark = '"';

// The longest entry name the table can hold (its length travels in one byte).
const int PackMaxNameLength = 255;

// Values of the trailer's cryptMethod field.
enum PackCryptMethod { PackCryptNone = 0, PackCryptXor = 1, PackCryptAes = 16 };

// The 16-byte trailer at the end of a pack (little-endian, never enciphered).
struct pack_header {
    uint32_t reserved = 0;
    uint32_t fatOffset = 0;
    uint32_t fatSize = 0;
    uint16_t cryptMethod = 0;
    uint16_t version = 0;
};

const int PackTrailerSize = 16;

// One record of the entry table.
struct pack_file_item {
    slib::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// How a pack opened over a caller's stream is set up; a negative value means "as configured"
// (the buffer size from [dat_file] buf_size, the cipher of a new pack from crypt=...).
struct PackSettings {
    int32_t bufferSize = -1;
    int cryptMethod = -1;
};

// One open pack: the container file holding the client's files. Changes reach the file through
// SaveFat (and at the latest in the destructor); until then the file still opens with the table
// it had, because new bytes only ever go to space that the table in the file does not use.
class CPackFile {
public:
    // The default pack (DefaultFileName), read and write.
    CPackFile();
    // An empty name means the default pack. A read-only pack opens an existing file only.
    CPackFile(const slib::string& name, bool readOnly);
    // A pack over a stream the caller opened (any CStream that can seek and set its size).
    CPackFile(slib::CStream* file, bool ownsFile, const PackSettings& settings = PackSettings());
    ~CPackFile();

    CPackFile(const CPackFile&) = delete;
    CPackFile& operator=(const CPackFile&) = delete;

    slib::string GetFileName() const { return fileName; }

    // Copies the entry (or the loose file of that name) into the destination; never throws
    // while copying.
    void Read(const slib::string& name, slib::CStream& destination);
    // Stores the source from its position to its end; throws for a name longer than
    // PackMaxNameLength (nothing changes then).
    void Write(const slib::string& name, slib::CStream* source);
    void Delete(const slib::string& name);
    // Appends every name in table order, free regions included.
    void GetNames(slib::StringList& names) const;
    // Writes the table and the trailer now; the table is clean afterwards.
    void SaveFat();

    // Replaces every entry by the listed files (names relative to the folder). A named pack is
    // built in "<name>.rebuild" beside it and takes its place when complete; a pack over a
    // caller's stream is rebuilt within the stream. Either way a stop at any moment leaves the
    // old contents or the new ones.
    void PackFiles(const slib::string& folder, const slib::StringList& names);
    void PackFolder(const slib::string& folder);
    void PackMasks(const slib::string& folder, const slib::StringList& include,
                   const slib::StringList& exclude);
    // Names that would leave the folder (".." steps, a drive, a leading separator) are logged
    // and skipped.
    void Unpack(const slib::string& folder);
    void Defragment();

    slib::StringList& Ignores() { return ignores; }

    bool IsDirty() const { return dirty; }
    void ClearDirty() { dirty = false; }
    bool IsLegacy() const { return legacy; }
    const pack_header& Header() const { return header; }
    const slib::CPointerList<pack_file_item>& Entries() const { return entries; }
    // Whether a live entry of that name exists (loose files do not count).
    bool Contains(const slib::string& name) const { return index.Contains(name); }

    // The name the default pack is opened under: "<program>.dat" when it exists beside the
    // program, else "pack.dat" when it exists in the current folder, else "<program>.dat".
    static slib::string DefaultFileName();

    // Rounds up to the 16-byte grid of the current layout.
    static uint32_t AlignUp(uint32_t value) { return (value + 15u) & ~15u; }

private:
    struct Extent {
        uint32_t begin;
        uint32_t end;
    };

    void OpenNamed(const slib::string& name, bool readOnly);
    void Construct(const PackSettings& settings);
    void OpenLayers();
    slib::CStream& Lower() const;
    void DeleteLayers();
    void Load();
    void SetAsideDamaged(const slib::string& reason);
    void InitEmpty();
    void SetupCipher();
    void LoadFatGuarded();
    void LoadFat();
    void ReadTable();

    static bool IsFree(const pack_file_item* item);
    static void CheckName(const slib::string& name);
    uint32_t PaddedSize(uint32_t size) const;
    uint32_t EndOf(const pack_file_item* item) const;
    void Position(uint32_t offset);
    void AlignEnd();
    void MarkFree(pack_file_item* item);
    void RebuildIndex();
    void InsertAt(int position, pack_file_item* item);
    bool IsOverlapping(int i) const;

    void Remember();
    bool IsCommitted(uint32_t begin, uint32_t end) const;
    bool IsUsable(const pack_file_item* item) const;
    void ReserveCommittedTail(uint32_t until);
    void WriteTrailerAt(uint32_t position, const pack_header& trailer);
    void ForgetSaved();

    void RebuildBeside(const slib::string& base, const slib::StringList& names);
    void RebuildInPlace(const slib::string& base, const slib::StringList& names);
    void ReloadAfterFailure();
    void WriteAll(const slib::string& base, const slib::StringList& names);
    void Reopen();
    // Puts the complete new file in the place of the old one in one step; throws os_exception.
    static void ReplacePackFile(const slib::string& source, const slib::string& target);

    void ReadLooseFile(const slib::string& name, slib::CStream& destination);
    void Insert(const slib::string& name, slib::CStream* source, uint32_t count);
    bool FindFreeRun(uint32_t needed, int& first, int& last, uint32_t& total);
    void FillFreeRun(const slib::string& name, slib::CStream* source, uint32_t count, int first,
                     int last, uint32_t total);
    void Append(const slib::string& name, slib::CStream* source, uint32_t count);
    uint32_t TableSize() const;
    void WriteTable(bool keepSaved);
    uint32_t DataEnd() const;
    bool MoveTableDown(uint32_t dataEnd);
    void WriteRecords(uint32_t offset);
    void Finish(uint32_t newEnd);
    void CheckOrder() const;
    int RemoveFreeRegions();
    void CompactInPlace();
    void CompactSafely();
    void CopyToEnd(pack_file_item* item, std::vector<char>& chunk);
    void MoveEntry(pack_file_item* item, uint32_t target, std::vector<char>& chunk);

    bool legacy = false;
    bool readOnly = false;
    pack_header header;
    bool dirty = false;
    slib::CPointerList<pack_file_item> entries;
    // 1109 buckets: the first listed prime above 1000.
    slib::HashMap<pack_file_item*> index{1000};
    slib::StringList ignores;
    slib::CStream* stream = nullptr;
    slib::string fileName;
    slib::CStream* file = nullptr;
    bool ownsFile = true;
    slib::CStream* buffer = nullptr;
    slib::CStream* cipher = nullptr;
    int32_t bufferSize = 0;
    int cryptSetting = -1;

    // What the table in the file describes: the trailer as written there, the space its live
    // entries use (sorted by offset) and where its table region ends. New bytes go only to
    // space outside these, so a crash before the next SaveFat leaves that table intact.
    pack_header committed;
    std::vector<Extent> committedExtents;
    uint32_t committedEnd = 0;
    uint32_t fileEnd = 0;
};
