// Compaction: entries moved down to the start of the file, free regions dropped.
#include "pack/PackFile.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <algorithm>

namespace {

// Compaction moves data through one buffer of this size.
const int32_t MoveChunk = 4096;

} // namespace

void CPackFile::Defragment() {
    ConvertLegacyBeforeChange();
    CheckOrder();
    if (legacy || saved.TableEnd() == 0)
        CompactInPlace();
    else
        CompactSafely();
}

// Moves the entry's padded bytes through the cipher, so that each byte is enciphered again for
// its new position (the xor key depends on it) and the buffer layer sees every byte that
// changes.
void CPackFile::MoveEntry(pack_file_item* item, uint32_t target, std::vector<char>& chunk) {
    uint32_t remaining = Layout().PaddedSize(item->size);
    uint32_t from = item->offset;
    uint32_t to = target;
    while (remaining > 0) {
        const int32_t count = static_cast<int32_t>(std::min<uint32_t>(remaining, MoveChunk));
        Position(from);
        slib::Read(Top(), chunk.data(), count);
        Position(to);
        slib::Write(Top(), chunk.data(), count);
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
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (IsFree(item) || item->size == 0)
            continue;
        if (item->offset < end)
            throw slib::exception(slib::Tr("Invalid FAT"));
        end = Layout().EndOf(item);
    }
}

// Moves entries down where they stand. A stop half-way leaves entries the saved table points
// to overwritten, so this serves only packs without a current-layout table in the file.
void CPackFile::CompactInPlace() {
    saved.Forget(header);
    std::vector<char> chunk(MoveChunk);
    table.RemoveFreeRegions();
    uint32_t writePos = 0;
    for (int i = 0; i < table.Count(); ++i) {
        pack_file_item* item = table.Get(i);
        if (item->size == 0) {
            item->offset = 0;
            continue;
        }
        if (item->offset > writePos) {
            dirty = true;
            MoveEntry(item, writePos, chunk);
        }
        writePos += Layout().PaddedSize(item->size);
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
    const bool hadFreeRegions = table.RemoveFreeRegions() > 0;
    uint32_t writePos = 0;
    int first = table.Count();
    for (int i = 0; i < table.Count() && first == table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (item->size == 0)
            continue;
        if (item->offset != writePos)
            first = i;
        else
            writePos += Layout().PaddedSize(item->size);
    }
    if (first == table.Count() && !hadFreeRegions && !dirty && saved.TableOffset() == writePos)
        return;
    dirty = true;
    if (first < table.Count()) {
        for (int i = first; i < table.Count(); ++i) {
            if (table.Get(i)->size > 0)
                CopyToEnd(table.Get(i), chunk);
        }
        WriteTable(true);
        table.RemoveFreeRegions();
        for (int i = first; i < table.Count(); ++i) {
            pack_file_item* item = table.Get(i);
            if (item->size == 0)
                continue;
            const uint32_t end = writePos + Layout().PaddedSize(item->size);
            if (saved.Needs(writePos, end))
                throw slib::exception(slib::Tr("Invalid FAT"));
            MoveEntry(item, writePos, chunk);
            writePos = end;
        }
    }
    // The table goes right after the data once nothing the file's table needs is in the way;
    // saving the table at the end first frees whatever still is.
    table.RemoveFreeRegions();
    if (MoveTableDown(writePos))
        return;
    WriteTable(true);
    table.RemoveFreeRegions();
    MoveTableDown(writePos);
}

// Copies the entry to new space at the end of the data, as an append does.
void CPackFile::CopyToEnd(pack_file_item* item, std::vector<char>& chunk) {
    ReserveSavedTail(saved.TableEnd());
    const uint32_t target = header.fatOffset;
    const uint32_t end = target + Layout().PaddedSize(item->size);
    if (end + PackTrailerSize > fileEnd)
        WriteTrailerAt(end, saved.Trailer());
    MoveEntry(item, target, chunk);
    header.fatOffset = end;
    fileEnd = std::max(fileEnd, end);
}
