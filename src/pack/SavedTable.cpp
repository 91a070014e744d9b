/*
 * Records what the table last read or written still relies on, so that Needs can refuse a write
 * into it. Remember rebuilds the sorted extents of the live entries, and Forget clears them
 * together with the table region.
 */
#include "pack/SavedTable.h"

#include <algorithm>

void SavedTable::Remember(const pack_header& trailer, uint32_t tableEnd, const PackTable& table,
                          PackLayout layout) {
    this->trailer = trailer;
    this->tableEnd = tableEnd;
    extents.clear();
    for (int i = 0; i < table.Count(); ++i) {
        const pack_file_item* item = table.Get(i);
        if (!IsFree(item) && item->size > 0)
            extents.push_back(Extent{item->offset, layout.EndOf(item)});
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
}

void SavedTable::Forget(const pack_header& trailer) {
    this->trailer = trailer;
    this->trailer.fatOffset = 0;
    tableEnd = 0;
    extents.clear();
}

bool SavedTable::Needs(uint32_t begin, uint32_t end) const {
    if (begin >= end)
        return false;
    // After Forget, tableEnd is 0, so this test never holds and only the entries' extents count.
    if (begin < tableEnd && end > trailer.fatOffset)
        return true;
    for (const Extent& extent : extents) {
        // The extents are sorted by begin, so no later extent can start below end.
        if (extent.begin >= end)
            break;
        if (extent.end > begin)
            return true;
    }
    return false;
}

uint32_t SavedTable::DataEnd() const {
    uint32_t end = 0;
    for (const Extent& extent : extents)
        end = std::max(end, extent.end);
    return end;
}
