// The quota of each area: the sum of the weights of its live objects, kept
// in the area's AREA_QUOTAS row, may grow only while it stays within the
// area's limit plus a tolerance of 1000. The same accounting keeps the rows
// of sea areas while something occupies them and removes them when they
// carry nothing. Inside the caller's transaction.
#pragma once

#include <cstdint>

#include "core/time.h"

#include "tables/area_quotas_table.h"
#include "world/world_records.h"

// Inside the row's filler.
namespace area_quota_row {
inline constexpr uint32_t used = area_quotas_table::used_quota.offset;  // u32: live weights
inline constexpr uint32_t land = area_quotas_table::state.offset;  // u8: 0 sea, 1 land
inline constexpr uint32_t limit = area_quotas_table::quota_limit.offset;  // u32: land's limit
static_assert(used >= area_quotas_table::filler.offset && land == 10);
}  // namespace area_quota_row

constexpr uint32_t sea_quota_limit = 8000;
constexpr uint32_t quota_tolerance = 1000;

// The limit the row gives: 8000 for the sea (land flag 0), whatever it stores.
uint32_t area_quota_limit(const uint8_t row[area_quotas_table::row_size]);

// Adds (delta >= 0) or removes (delta < 0) weight in the area: 0, or -1
// when an addition would pass the limit + 1000 (nothing is written then).
[[nodiscard]] int allocate_quota_in_area(area_key area, int32_t delta);
// The record's object_weight added in (add) or removed from its area.
[[nodiscard]] int account_object_quota(const uint8_t page0[object_record_size], bool add);

