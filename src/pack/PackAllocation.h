#pragma once

#include "pack/PackLayout.h"
#include "pack/PackTable.h"
#include "pack/SavedTable.h"

#include <cstdint>

// Whether the record at list position i overlaps its nearest neighbours that hold space.
// Entries of size 0 hold none (their offset is 0 wherever they stand), so they are neither
// neighbours nor overlapping.
bool IsOverlapping(const PackTable& table, int i, PackLayout layout);

// Consecutive free regions from list position first to last, spanning total bytes.
struct FreeRun {
    int first = 0;
    int last = 0;
    uint32_t total = 0;
};

// Looks for consecutive free regions, none of them needed by the saved table, whose space is
// strictly larger than needed. Free regions that overlap a neighbour are dropped on the way;
// changed tells whether any was.
bool FindFreeRun(PackTable& table, const SavedTable& saved, PackLayout layout, uint32_t needed,
                 FreeRun& run, bool& changed);
