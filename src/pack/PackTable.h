#pragma once

#include "foundation/HashMap.h"
#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "pack/PackLayout.h"
#include "streams/Stream.h"

#include <cstdint>
#include <vector>

// The entry table in memory: the records in file order, free regions included, and an index
// of the live entries by name (for a name recorded twice, the later record).
class PackTable {
public:
    PackTable() = default;
    PackTable(const PackTable&) = delete;
    PackTable& operator=(const PackTable&) = delete;

    int Count() const { return entries.Count; }
    pack_file_item* Get(int i) const { return entries.Get(i); }
    int IndexOf(const pack_file_item* item) const { return entries.IndexOf(item); }
    const slib::CPointerList<pack_file_item>& Entries() const { return entries; }

    // The live entry of that name, or null.
    pack_file_item* Find(const slib::string& name) const { return index.Get(name, nullptr); }
    bool Contains(const slib::string& name) const { return index.Contains(name); }

    // Appends a new record; a live one becomes the one found under its name.
    pack_file_item* Add(const slib::string& name, uint32_t offset, uint32_t size);
    // Puts a record (taking it) at a list position; it is not indexed.
    void InsertAt(int position, pack_file_item* item);
    // Removes the record and deletes it.
    void Remove(pack_file_item* item);
    // Turns the entry into a free region: out of the index, the free mark in front of its name.
    void MarkFree(pack_file_item* item);
    // Gives a record a live name and indexes it under that name.
    void Rename(pack_file_item* item, const slib::string& name);
    // Takes the record out of the index; it stays in the list.
    void Unindex(const pack_file_item* item);
    // Removes every free region; returns how many there were.
    int RemoveFreeRegions();
    void Clear();

    void GetNames(slib::StringList& names) const;
    uint32_t RecordsSize() const;
    // Throws "Invalid FAT" when a record could not be written: a name longer than its length
    // byte can tell.
    void CheckNames() const;
    // The records as the file holds them, back to back.
    std::vector<char> Encode() const;

    // Reads the table of fatSize bytes at the stream's position, whose records must point below
    // fatOffset ("Invalid FAT" otherwise). A live entry whose bytes would run past fatOffset is
    // left out with a log line, and so is a free region that would: the names of the live
    // entries left out are appended to dropped.
    void Load(slib::CStream& stream, uint32_t fatOffset, uint32_t fatSize, PackLayout layout,
              slib::StringList& dropped);

private:
    pack_file_item* ReadRecord(slib::CStream& stream);

    slib::CPointerList<pack_file_item> entries;
    // 1109 buckets: the first listed prime above 1000.
    slib::HashMap<pack_file_item*> index{1000};
};
