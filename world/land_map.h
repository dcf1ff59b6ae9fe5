// The land of the world and its daily map: which of the 256 x 256 areas are
// land (an AREA_QUOTAS row with its land flag), the land squares of a new
// world, the map printed to the trace with its statistics, and the list of
// free land regions that clients may ask for.
//
// Area numbers are bytes: every neighbour computation wraps around.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

constexpr size_t FREE_REGION_ENTRY_SIZE = 10;
constexpr size_t FREE_REGION_LIST_MAX = 250;
constexpr size_t MAP_DOMAIN_LIST_MAX = 1000;

// One free land region: its first area in scan order, its size and borders.
struct free_region_entry {
  uint8_t x, y;
  uint16_t areas;           // free land areas
  uint16_t sea_borders;     // sea areas on its border
  uint16_t rented_borders;  // rented land areas on its border
  int16_t time_offset_hours;
};

// Statistics of the last map (plain values, read without a lock).
extern std::atomic<uint32_t> map_rented_areas;
extern std::atomic<uint32_t> map_free_areas;
// Rented land over all land, 0..1 (read by the session upkeep).
extern std::atomic<float> rented_area_fraction;

// Start-up and daily pass: makes the land of a new world when area (0, 0)
// has no row, then prints the map, counts and publishes (load_areas).
void display_map();
void load_areas();

// The land of a new world: squares of 32, 16, 8 and 4 areas, 2048 areas'
// worth each size (overlaps make an area once). Inside the caller's transaction.
void create_initial_land();
// A square of s x s areas centred on (a, b): a - s/2 .. a + s/2 - 1 both ways.
void create_land_square(int s, uint8_t a, uint8_t b);
// Makes one area land with its neighbour count; nothing when it has a row.
void create_land_area(uint8_t x, uint8_t y);
// The land among the 8 areas around (x, y); each of them counts one more neighbour.
uint8_t count_land_neighbours(uint8_t x, uint8_t y);

// The free regions of a 256 x 256 grid of cells (land flag and domain),
// the first 250 in scan order, in that order.
struct area_cell {
  uint8_t land;
  uint32_t domain;
  uint32_t mark;
};
std::vector<free_region_entry> list_free_regions(std::vector<area_cell>& cells);

// The published list as clients receive it: u32 count, then 10-byte entries.
std::vector<uint8_t> get_free_area_list();

