// Free space of a database file: the header's 24 free ranges, the chain of
// spilled free-range pages, and the block count beyond which nothing is used.
#pragma once

#include <cstdint>

struct db_descriptor;

constexpr int free_range_slots = 24;
constexpr int free_range_offset = 124;
constexpr int spill_head_offset = 116;

// A free block near the hint (see the hint rules), or -28, -248, -249.
int64_t allocate_block(db_descriptor& d, int64_t hint, int64_t wanted_run);

// Gives a block back; -1 when it is free already (a damaged file).
int free_block(int64_t block, db_descriptor& d);

// Inserts the range into a 512-byte header's free-range table; -1 when the
// table is full, -1 as well when part of the range is free already.
int insert_free_range(uint8_t* header, int64_t first, int64_t count);

// Number of used entries of the header's free-range table.
int count_free_ranges(const uint8_t* header);
