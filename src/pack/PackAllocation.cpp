/*
 * Finds room for a new entry among the free regions of a pack table. IsOverlapping checks a record
 * only against its nearest neighbours that hold space. FindFreeRun scans for free records, removes
 * any that overlap, and has WalkRun extend a run of free records that follow each other in the
 * list until their span is strictly larger than what is needed. A region the saved table still
 * needs ends a run, so the table stored in the file keeps describing bytes that stay untouched.
 */
#include "pack/PackAllocation.h"

#include <algorithm>

bool IsOverlapping(const PackTable& table, int i, PackLayout layout) {
    const pack_file_item* item = table.Get(i);
    if (item->size == 0)
        return false;
    for (int j = i - 1; j >= 0; --j) {
        const pack_file_item* before = table.Get(j);
        if (before->size == 0)
            continue;
        // Only the nearest predecessor that holds space is checked; when it ends at or before this
        // offset, the search stops.
        if (layout.EndOf(before) > item->offset)
            return true;
        break;
    }
    for (int j = i + 1; j < table.Count(); ++j) {
        const pack_file_item* after = table.Get(j);
        if (after->size == 0)
            continue;
        // Only the first successor that holds space decides.
        return layout.EndOf(item) > after->offset;
    }
    return false;
}

namespace {

// Walks the run of free regions that starts at position first; answers the position where the
// walk stopped.
int WalkRun(const PackTable& table, const SavedTable& saved, PackLayout layout, int first,
            uint32_t needed, FreeRun& run, bool& found) {
    const uint32_t begin = table.Get(first)->offset;
    int j = first;
    for (; j < table.Count(); ++j) {
        const pack_file_item* next = table.Get(j);
        if (!IsFree(next))
            break;
        // Empty and overlapping regions are passed over without ending the run.
        if (next->size == 0 || IsOverlapping(table, j, layout))
            continue;
        const uint32_t end = layout.EndOf(next);
        // A region lying before the run's start, or a span from begin that the saved table still
        // needs, ends the run without a result.
        if (next->offset < begin || saved.Needs(begin, end))
            break;
        // Strictly larger: with needed 32, a run spanning exactly 32 bytes does not qualify, so
        // the walk goes on.
        if (end - begin > needed) {
            run.first = first;
            run.last = j;
            run.total = end - begin;
            found = true;
            break;
        }
    }
    return j;
}

} // namespace

bool FindFreeRun(PackTable& table, const SavedTable& saved, PackLayout layout, uint32_t needed,
                 FreeRun& run, bool& changed) {
    for (int i = 0; i < table.Count();) {
        pack_file_item* item = table.Get(i);
        if (!IsFree(item)) {
            ++i;
            continue;
        }
        if (IsOverlapping(table, i, layout)) {
            // The record that moves into position i waits for the next search.
            table.Remove(item);
            // The caller learns that the table changed even when no run is found.
            changed = true;
            ++i;
            continue;
        }
        if (item->size == 0 || saved.Needs(item->offset, layout.EndOf(item))) {
            ++i;
            continue;
        }
        bool found = false;
        const int stopped = WalkRun(table, saved, layout, i, needed, run, found);
        if (found)
            return true;
        // The scan resumes where the walk stopped and always advances at least one position, so a
        // walk that stops on its first record cannot loop.
        i = std::max(stopped, i + 1);
    }
    return false;
}
