#pragma once

#include "pack/PackLayout.h"
#include "pack/PackTable.h"

#include <cstdint>
#include <vector>

// What the table in the file describes: the trailer as written there, the space its live
// entries use and where its table region ends. Until the next save these bytes must stay as
// they are: new bytes go only to space outside them, so that a stop at any moment leaves the
// file opening with that table.
class SavedTable {
public:
    // Takes note of the table just read or written, whose region ends at tableEnd.
    void Remember(const pack_header& trailer, uint32_t tableEnd, const PackTable& table,
                  PackLayout layout);
    // The file holds no table anything depends on: a new pack, or one whose data is rewritten
    // regardless.
    void Forget(const pack_header& trailer);

    // Whether any byte of [begin, end) belongs to the saved table or one of its entries.
    bool Needs(uint32_t begin, uint32_t end) const;

    const pack_header& Trailer() const { return trailer; }
    uint32_t TableOffset() const { return trailer.fatOffset; }
    uint32_t TableEnd() const { return tableEnd; }
    // Where the saved entries' data ends.
    uint32_t DataEnd() const;

private:
    struct Extent {
        uint32_t begin;
        uint32_t end;
    };

    pack_header trailer;
    // Sorted by begin.
    std::vector<Extent> extents;
    uint32_t tableEnd = 0;
};
