// The client cache's upkeep: at most 400,000 cached areas (the least
// recently read ones not in use go first), containers nothing referred to
// for 30 days deleted, in slices of 16 ms on the cnet6 thread.
#pragma once

#include <cstdint>

inline constexpr uint32_t cached_areas_max = 400000;
inline constexpr int64_t container_age_limit = 25920000000000;  // 30 days in 100 ns
inline constexpr uint32_t cleanup_slice_ms = 16;

// One slice in its own transaction: true when nothing is left to clean.
bool periodic_cleanup_cache();
bool cleanup_cached_areas(uint32_t deadline);
bool cleanup_cached_containers(uint32_t deadline);
bool area_in_use(uint16_t area);
void remove_area_objects(uint32_t server_id, uint16_t area);
