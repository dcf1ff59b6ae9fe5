// What the object requests share: whether an area is open to building, the
// rank of a session's user in an area, and moving an object's rows to
// another area (new number, every set stamp renewed, a deletion marker left
// under the old number). Inside the caller's transaction.
#pragma once

#include <cstdint>

#include "world/world_records.h"

// The area's renting domain is blocked by an administrator.
bool area_building_forbidden(area_key area);
// A move to another area needs move rights in both, delete rights in the
// old one and a rank above 0 in the new one.
bool may_move_object_to_area(const uint8_t user[16], const uint8_t old_page0[object_record_size],
                             const uint8_t new_page0[object_record_size]);
// Every stamp of page 0 that says "set" becomes t; the fixed, static and
// attribute stamps always do.
void restamp_object(uint8_t page0[object_record_size], int64_t t);
// The object's mesh pages under its new key, with their set stamps renewed,
// and page 0 updated (index "id").
void move_object_pages(uint8_t page0[object_record_size], int64_t t);
// The marker {old area, exists 0, old nr, fresh id, fresh stamp}.
void write_deleted_object_marker(const uint8_t old_page0[object_record_size]);
// The object's listener rows follow it to its new area.
void move_listeners_with_object(const uint8_t new_page0[object_record_size], uint32_t id);
