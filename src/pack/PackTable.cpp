/*
 * Holds the entry table as an owning list of records in file order, plus a name index of the live
 * entries. Each record in the file is a length byte, the name, then offset and size as
 * little-endian 32-bit values. Remove, MarkFree and Rename take a record out of the index before
 * changing it, so the index never finds a record under a name it no longer has. Load drops damaged
 * records as it reads, and Encode checks name lengths before writing.
 */
#include "pack/PackTable.h"

#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Translator.h"

#include <cstring>
#include <memory>

using slib::string;

pack_file_item* PackTable::Add(const string& name, uint32_t offset, uint32_t size) {
    // The unique_ptr frees the record if adding it to the list throws; it lets go only after the
    // add.
    std::unique_ptr<pack_file_item> item(new pack_file_item);
    item->name = name;
    item->offset = offset;
    item->size = size;
    entries.Add(item.get());
    pack_file_item* added = item.release();
    // A live name that is already indexed now maps to this newer record.
    if (!IsFreeName(name))
        index.Set(name, added);
    return added;
}

void PackTable::InsertAt(int position, pack_file_item* item) {
    // tail, built with false unlike entries, holds the records past position while item is
    // appended, then returns them in order: inserting X at 1 into [A,B,C] gives [A,X,B,C].
    slib::CPointerList<pack_file_item> tail(false);
    while (entries.Count > position)
        tail.Add(entries.Extract(entries.Get(position)));
    entries.Add(item);
    for (int i = 0; i < tail.Count; ++i)
        entries.Add(tail.Get(i));
}

void PackTable::Remove(pack_file_item* item) {
    Unindex(item);
    entries.Remove(item);
}

// The mark may push a name of the longest length past what a record holds; the name of a free
// region only tells what it was, so it is cut.
void PackTable::MarkFree(pack_file_item* item) {
    Unindex(item);
    string name = FreeMarkName() + item->name;
    if (name.Length() > PackMaxNameLength)
        name = name.Mid(0, PackMaxNameLength);
    item->name = name;
}

void PackTable::Rename(pack_file_item* item, const string& name) {
    Unindex(item);
    item->name = name;
    index.Set(name, item);
}

void PackTable::Unindex(const pack_file_item* item) {
    // The slot is removed only when it points at this very record, so unindexing the earlier of
    // two records with one name leaves the later one found.
    if (index.Get(item->name, nullptr) == item)
        index.Remove(item->name);
}

int PackTable::RemoveFreeRegions() {
    int removed = 0;
    // Walking backwards keeps the positions still to visit unchanged after a removal.
    for (int i = entries.Count - 1; i >= 0; --i) {
        if (IsFree(entries.Get(i))) {
            entries.Remove(entries.Get(i));
            ++removed;
        }
    }
    return removed;
}

void PackTable::Clear() {
    index.Clear();
    entries.Clear();
}

void PackTable::GetNames(slib::StringList& names) const {
    for (int i = 0; i < entries.Count; ++i)
        names.Add(entries.Get(i)->name);
}

uint32_t PackTable::RecordsSize() const {
    uint32_t size = 0;
    // A 3-byte name takes 1+3+8 = 12 bytes.
    for (int i = 0; i < entries.Count; ++i)
        size += RecordSize(entries.Get(i)->name.Length());
    return size;
}

void PackTable::CheckNames() const {
    for (int i = 0; i < entries.Count; ++i) {
        if (entries.Get(i)->name.Length() > PackMaxNameLength)
            throw slib::exception(slib::Tr("Invalid FAT"));
    }
}

std::vector<char> PackTable::Encode() const {
    // Checked first because the length is stored in one byte: a 256-byte name would be written as
    // length 0.
    CheckNames();
    std::vector<char> table(RecordsSize());
    char* record = table.data();
    for (int i = 0; i < entries.Count; ++i) {
        const pack_file_item* item = entries.Get(i);
        const int length = item->name.Length();
        record[0] = static_cast<char>(length);
        std::memcpy(record + 1, item->name.CStr(), length);
        slib::PutUInt32Le(record + 1 + length, item->offset);
        slib::PutUInt32Le(record + 5 + length, item->size);
        record += RecordSize(length);
    }
    return table;
}

pack_file_item* PackTable::ReadRecord(slib::CStream& stream) {
    std::unique_ptr<pack_file_item> item(new pack_file_item);
    uint8_t length = 0;
    slib::Read(stream, &length, 1);
    // A zero length leaves the name empty; the length is set before reading straight into the
    // string's buffer.
    if (length > 0) {
        item->name.Reserve(length);
        item->name.SetLength(length);
        slib::Read(stream, item->name.Data(), length);
    }
    char numbers[8];
    slib::Read(stream, numbers, 8);
    item->offset = slib::GetUInt32Le(numbers);
    item->size = slib::GetUInt32Le(numbers + 4);
    return item.release();
}

void PackTable::Load(slib::CStream& stream, uint32_t fatOffset, uint32_t fatSize, PackLayout layout,
                     slib::StringList& dropped) {
    // The sum is taken in 64 bits so that fatOffset plus fatSize cannot wrap.
    const uint64_t end = uint64_t(fatOffset) + fatSize;
    uint64_t position = fatOffset;
    while (position < end) {
        std::unique_ptr<pack_file_item> item(ReadRecord(stream));
        // Position advances by whole records, so a record that straddles the end is still read
        // entirely, and the loop stops after it.
        position += RecordSize(item->name.Length());
        // An offset past the data fails the whole table, whereas a size overrun drops only that
        // record. With fatOffset 1000, offset 990 and size 5, the current layout pads the size to
        // 16 and the entry would end at 1006, so it is dropped; the legacy layout ends it at 995
        // and keeps it.
        if (item->offset > fatOffset)
            throw slib::exception(slib::Tr("Invalid FAT"));
        // Its size claims bytes beyond the data: reading them would serve the table and the
        // trailer as the entry's contents, and sizing a destination for them could take
        // gigabytes. The record is damaged; the rest of the table still holds.
        if (item->size > 0 && layout.WideEndOf(item.get()) > fatOffset) {
            slib::Log(string::Format("[packfile] entry '%s' left out: its %u bytes at %u run "
                                     "past the data, which ends at %u",
                                     item->name.CStr(), item->size, item->offset, fatOffset));
            // Free regions left out are only logged.
            if (!IsFree(item.get()))
                dropped.Add(item->name);
            // The unique_ptr deletes the skipped record.
            continue;
        }
        entries.Add(item.get());
        pack_file_item* kept = item.release();
        if (!IsFree(kept))
            index.Set(kept->name, kept);
    }
}
