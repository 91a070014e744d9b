// Saving the table so that a stop at any moment leaves the file opening with the table it
// had before or with the new one.
#include "pack/PackFile.h"

#include "foundation/ByteOrder.h"

#include <algorithm>
#include <memory>

void CPackFile::SaveFat() {
    // A legacy pack goes to the current layout first; that rebuild saves its table.
    if (ConvertLegacyBeforeChange() && !dirty)
        return;
    WriteTable(true);
}

// Writes table, padding and trailer and ends the file after the trailer. The file holds the
// saved table until the new one is complete: the new table never overwrites it, and the step
// that makes the new table the one the file opens with comes last, after a flush (the trailer
// at the end of the file, or the cut that makes a trailer further down the last 16 bytes).
// keepSaved is false only where the saved table is given up anyway (compaction and rebuilds).
void CPackFile::WriteTable(bool keepSaved) {
    table.CheckNames();
    const bool hasSavedTable = keepSaved && !legacy && saved.TableEnd() > 0;
    if (hasSavedTable && MoveTableDown(DataEnd()))
        return;
    if (keepSaved) {
        // Past a saved table directly, the new one starts after the saved trailer: once the
        // space of that table and trailer is free, the next table fits into it (MoveTableDown).
        const uint32_t savedEnd = saved.TableEnd();
        ReserveSavedTail(hasSavedTable && header.fatOffset <= savedEnd ? savedEnd + PackTrailerSize
                                                                       : savedEnd);
    }
    const uint32_t offset = header.fatOffset;
    const uint32_t size = table.RecordsSize();
    const uint32_t tableEnd = legacy ? offset + size : PackAlignUp(offset + size);
    const uint32_t newEnd = tableEnd + (legacy ? 4u : static_cast<uint32_t>(PackTrailerSize));
    if (keepSaved && !legacy && newEnd > fileEnd)
        WriteTrailerAt(newEnd - PackTrailerSize, saved.Trailer());
    WriteRecords(offset);
    if (legacy) {
        char tail[4];
        slib::PutUInt32Le(tail, offset);
        slib::Write(Top(), tail, 4);
    } else {
        WriteTrailerAt(newEnd - PackTrailerSize, header);
    }
    if (fileEnd != newEnd)
        Lower().set_size(static_cast<int32_t>(newEnd));
    Finish(newEnd);
}

// Where the data ends for the table in memory and for the table in the file.
uint32_t CPackFile::DataEnd() const {
    uint32_t end = saved.DataEnd();
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (!IsFree(item) && item->size > 0)
            end = std::max(end, Layout().EndOf(item));
    }
    return end;
}

// When the new table and its trailer fit below the saved table, they go right after the data
// and the file is cut after them: until the cut the file still ends with the saved trailer.
// Free regions past the data are dropped (a record may not point past the table).
bool CPackFile::MoveTableDown(uint32_t dataEnd) {
    uint32_t size = 0;
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (!IsFree(item) || item->offset < dataEnd)
            size += RecordSize(item->name.Length());
    }
    const uint32_t newEnd = PackAlignUp(dataEnd + size) + PackTrailerSize;
    if (newEnd > saved.TableOffset() || saved.Needs(dataEnd, newEnd))
        return false;
    for (int i = table.Count() - 1; i >= 0; --i) {
        pack_file_item* item = table.Get(i);
        if (!IsFree(item))
            continue;
        if (item->offset >= dataEnd)
            table.Remove(item);
        else if (Layout().EndOf(item) > dataEnd)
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
    const std::vector<char> records = table.Encode();
    Position(offset);
    slib::Write(Top(), records.data(), static_cast<int32_t>(records.size()));
    AlignEnd();
    header.fatSize = static_cast<uint32_t>(records.size());
    Lower().Flush();
}

void CPackFile::Finish(uint32_t newEnd) {
    fileEnd = newEnd;
    Lower().Flush();
    saved.Remember(header, legacy ? newEnd : newEnd - PackTrailerSize, table, Layout());
    dirty = false;
}

// Appended data must not land on the table the file holds: the space up to `until` becomes a
// free region of the new table, and data goes after it.
void CPackFile::ReserveSavedTail(uint32_t until) {
    if (header.fatOffset >= until)
        return;
    std::unique_ptr<pack_file_item> gap(new pack_file_item);
    gap->name = FreeMarkName();
    gap->offset = header.fatOffset;
    gap->size = until - header.fatOffset;
    int position = table.Count();
    while (position > 0 && table.Get(position - 1)->size > 0 &&
           table.Get(position - 1)->offset > gap->offset)
        --position;
    table.InsertAt(position, gap.release());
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
