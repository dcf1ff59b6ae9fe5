// The two identities of an object. Its id (1..999,999,999) names it in the
// whole world for its lifetime; freed ids rest in dated pools of
// ID_INTERVAL2 for at least 30 days before they are given out again, so an
// old reference never reaches a new object soon after. Its number names it
// inside its area; freed numbers are reused at once through the area's
// deleted-object markers. All of it runs inside the caller's transaction.
#pragma once

#include <cstdint>

#include "world/world_records.h"

// How long a freed id rests before it is given out again.
constexpr int32_t object_id_rest_days = 30;

// The UTC date's day number (days since 1901), the pool of ids freed today.
int32_t object_id_pool_today();

// 0 and a fresh id; -1 when every id is in use (the creating request is
// refused then; nothing was written). An id that some object of the table
// holds already (a damaged database) is skipped with a trace line.
[[nodiscard]] int allocate_object_id(uint32_t& id);

// Puts the id of a reused marker back into today's pool, merging touching
// intervals. An id outside 1..999,999,999 or freed already (a damaged
// database) is left as it is with a trace line, so it is never given out
// twice.
void free_object_id(uint32_t id);

// 0 and the number for an object about to enter the area: the number of
// the area's first marker (the marker row goes and its id is freed), else
// one above the highest live number, else 0. -1 when the area's numbers
// are used up to 65,535; nothing was written then.
[[nodiscard]] int allocate_area_object_nr(area_key area, uint16_t& nr);

// A fresh page 0 for an object entering the area: zero but for the area,
// exists = 1, a new number and id, and the fixed and static stamps. -1
// when no number or id is left (nothing was written then).
[[nodiscard]] int start_new_object_page0(uint8_t page0[object_record_size], area_key area);
