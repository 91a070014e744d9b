#pragma once

#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "pack/PackAllocation.h"
#include "pack/PackLayers.h"
#include "pack/PackLayout.h"
#include "pack/PackSettings.h"
#include "pack/PackTable.h"
#include "pack/SavedTable.h"
#include "streams/Stream.h"

#include <cstdint>
#include <functional>
#include <vector>

// What became of one entry when a pack was unpacked.
struct PackUnpackOutcome {
    enum Kind { Written, LeavesFolder, Failed };

    slib::string name;
    Kind kind = Written;
    // Why it failed (Failed only).
    slib::string reason;
};

// One open pack: the container file holding the client's files. Changes reach the file through
// SaveFat (and at the latest in the destructor); until then the file still opens with the table
// it had, because new bytes only ever go to space that the table in the file does not use.
//
// The pack reads no setting itself: its owner hands in PackSettings (ReadPackSettings reads them
// from the configuration).
class CPackFile {
public:
    // The default pack (DefaultFileName), read and write.
    explicit CPackFile(const PackSettings& settings = PackSettings());
    // An empty name means the default pack. A read-only pack opens an existing file only.
    CPackFile(const slib::string& name, bool readOnly,
              const PackSettings& settings = PackSettings());
    // A pack over a stream the caller opened (any CStream that can seek and set its size). A
    // stream that does not load as a pack fails the open; the stream is left as it is.
    CPackFile(slib::CStream* file, bool ownsFile, const PackSettings& settings = PackSettings());
    ~CPackFile();

    CPackFile(const CPackFile&) = delete;
    CPackFile& operator=(const CPackFile&) = delete;

    slib::string GetFileName() const { return fileName; }

    // Copies the entry into the destination, sized to the entry first; never throws while
    // copying. A name the pack lacks is served from the loose-file folder of the settings when
    // there is one (names with a drive, a leading separator or a ".." step excepted); otherwise
    // the destination is left untouched.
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
    // old contents or the new ones. The trailer's reserved field is kept.
    void PackFiles(const slib::string& folder, const slib::StringList& names);
    // Both refuse a folder that does not exist before anything changes.
    void PackFolder(const slib::string& folder);
    void PackMasks(const slib::string& folder, const slib::StringList& include,
                   const slib::StringList& exclude);
    // Writes every live entry to a file under the folder. Names that would leave the folder
    // (".." steps, a drive, a leading separator) are logged and skipped. An entry that cannot
    // be written fails alone: the others are still written, and the first form throws at the
    // end, naming how many failed; the second tells the outcome of every entry instead (entries
    // left out at load as damaged count as failed).
    void Unpack(const slib::string& folder);
    void Unpack(const slib::string& folder, std::vector<PackUnpackOutcome>& outcomes);
    void Defragment();

    slib::StringList& Ignores() { return ignores; }

    bool IsDirty() const { return dirty; }
    void ClearDirty() { dirty = false; }
    bool IsLegacy() const { return legacy; }
    const pack_header& Header() const { return header; }
    const slib::CPointerList<pack_file_item>& Entries() const { return table.Entries(); }
    // Whether a live entry of that name exists (loose files do not count).
    bool Contains(const slib::string& name) const { return table.Contains(name); }
    // Live entries the table in the file holds but that were left out at load because their
    // bytes would run past the data.
    const slib::StringList& DroppedEntries() const { return dropped; }

    // The name the default pack is opened under: "<program>.dat" when it exists beside the
    // program, else "pack.dat" when it exists in the current folder, else "<program>.dat".
    static slib::string DefaultFileName();

    // Rounds up to the 16-byte grid of the current layout.
    static uint32_t AlignUp(uint32_t value) { return PackAlignUp(value); }

private:
    // Opening and loading (PackFile.cpp)
    void OpenNamed(const slib::string& name);
    void Construct();
    void Load();
    void SetAsideDamaged(const slib::string& reason);
    void InitEmpty();
    void SetupCipher();
    void LoadFatGuarded();
    void LoadFat();
    void ReadTrailer();
    void ReadLegacyTableOffset();

    PackLayout Layout() const { return PackLayout(legacy); }
    slib::CStream& Top() const { return layers.Top(); }
    slib::CStream& Lower() const { return layers.Lower(); }
    void Position(uint32_t offset);
    void AlignEnd();
    bool LiesInData(const pack_file_item* item) const;

    // Entries (PackFile.cpp)
    void ReadLooseFile(const slib::string& name, slib::CStream& destination);
    void Insert(const slib::string& name, slib::CStream* source, uint32_t count);
    void FillFreeRun(const slib::string& name, slib::CStream* source, uint32_t count,
                     const FreeRun& run);
    void Append(const slib::string& name, slib::CStream* source, uint32_t count);

    // Saving (PackFileSave.cpp)
    void WriteTable(bool keepSaved);
    uint32_t DataEnd() const;
    bool MoveTableDown(uint32_t dataEnd);
    void WriteRecords(uint32_t offset);
    void Finish(uint32_t newEnd);
    void ReserveSavedTail(uint32_t until);
    void WriteTrailerAt(uint32_t position, const pack_header& trailer);

    // Compaction (PackFileCompact.cpp)
    void CheckOrder() const;
    void CompactInPlace();
    void CompactSafely();
    void CopyToEnd(pack_file_item* item, std::vector<char>& chunk);
    void MoveEntry(pack_file_item* item, uint32_t target, std::vector<char>& chunk);

    // Rebuilds (PackFileRebuild.cpp)
    bool CanRebuildBeside() const;
    bool ConvertLegacyBeforeChange();
    void RebuildBeside(const std::function<void(CPackFile& fresh)>& fill);
    void RebuildInPlace(const slib::string& base, const slib::StringList& names);
    void ReloadAfterFailure();
    void AppendInOrder(const slib::string& name, slib::CStream& source);
    void CopyEntriesInto(CPackFile& fresh);
    void Reopen();

    // Unpacking (PackFileUnpack.cpp)
    PackUnpackOutcome UnpackEntry(const slib::string& base, const pack_file_item* item);
    void CopyEntryToFile(const pack_file_item* item, const slib::string& path);

    PackSettings settings;
    PackLayers layers;
    PackTable table;
    SavedTable saved;
    pack_header header;
    bool legacy = false;
    bool readOnly = false;
    bool dirty = false;
    slib::StringList ignores;
    slib::StringList dropped;
    slib::string fileName;
    // Where the file ends now, trailer included.
    uint32_t fileEnd = 0;
};
