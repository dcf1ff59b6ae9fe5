// The zone grid: for every area, which domain's rented land is nearest
// within 16 areas (Manhattan distance on the wrapped 256 x 256 grid), so
// that free land near a domain is attributed to it.
//
// Invariant: a cell holds (domain, 17 - distance) of its nearest rented
// areas within 16; value -1 when those belong to two or more domains;
// (0, 0) with none in reach. A rented area's own cell is (domain, 17).
//
// The grid is touched only inside database transactions (the global
// database lock covers it). Painting and erasing walk the map with explicit
// queues, level by level, never by recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/area_quotas_table.h"

constexpr int ZONE_REACH = 16;
constexpr int ZONE_RENTED_LEVEL = ZONE_REACH + 1;
// Cells of the diamond |dx| + |dy| <= 16.
constexpr size_t ZONE_DIAMOND_CELLS = 2 * ZONE_REACH * (ZONE_REACH + 1) + 1;
static_assert(ZONE_DIAMOND_CELLS == 545);
constexpr size_t AREA_SHORT_INFO_SIZE = 9;

struct zone_cell {
  int32_t value;  // domain id; 0 none in reach; -1 several domains equally near
  int32_t level;  // 17 - distance; 0 when value is 0
};

// A 256 x 256 grid indexed y * 256 + x.
struct zone_map {
  zone_cell cells[65536];
  zone_cell& at(uint8_t x, uint8_t y) { return cells[size_t(y) * 256 + x]; }
  const zone_cell& at(uint8_t x, uint8_t y) const { return cells[size_t(y) * 256 + x]; }
};

// The process's grid, zero at start.
zone_map& zone_grid();

// The area at (x, y) changes hands to new_domain (0 = freed).
void set_area_zone_domain(zone_map& grid, uint8_t x, uint8_t y, uint32_t new_domain);
// The same on the process's grid, with the areas whose zone value changed
// (at most 545, in diamond order). Returns their count.
size_t update_zone_grid_for_area(uint8_t keys[ZONE_DIAMOND_CELLS][2], uint32_t new_domain,
                                 uint8_t x, uint8_t y);

// The definition itself, cell by cell, from the rented cells (level 17) of
// the grid: the oracle of the incremental update, and what repainting uses.
zone_cell recompute_zone_cell(const zone_map& grid, uint8_t x, uint8_t y);

// Start pass: paints every rented area into the zeroed process grid (one
// transaction of its own).
void load_zone_grid();

// The zone domain of an area for a session: the cell's value, or on a tie
// the candidate next to it (left, right, below, above) in which the session
// has the highest rank; session < 0 takes the first. Inside a transaction.
uint32_t resolve_zone_domain(const zone_map& grid, uint8_t x, uint8_t y,
                             const uint8_t* session_signature);

// area_short_info: renting domain, zone domain, land flag. signature nullptr
// for no session. Inside the caller's transaction.
void get_area_short_info(uint8_t x, uint8_t y, const uint8_t* session_signature,
                         uint8_t out[AREA_SHORT_INFO_SIZE]);
