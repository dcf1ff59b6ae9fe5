// Items of objects (OBJECT_ITEM2): content containers of any type stored
// under a name, listed in name order, announced to an area's watchers and
// counted in the object's weight. The compiling and starting of script
// items belongs to the server's script side; this file owns the row layout,
// the listings, the jobs built from rows, the weight and the wildcard match
// of listener filters. Every call runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tables/object_item2_table.h"
#include "world/world_records.h"

namespace object_item {

// The row layout is object_item2_table's (tables/object_item2_table.h).
inline constexpr uint8_t script_type = 4;
// Container types 0..12 ("MSH" ... "WAV").
inline constexpr uint8_t type_count = 13;

inline constexpr uint32_t entry_size = 80;  // object_item_entry
inline constexpr uint32_t event_size = 88;  // object_item_event
inline constexpr uint32_t items_max = 9000;

}  // namespace object_item

// The listing reply and the weight error name these request types.
inline constexpr uint32_t OBJECT_WEIGHT_REQUEST_TYPE = 6500700;
// What a listing of one object holds at most: 16 + 9000 x 80 bytes.
inline constexpr uint32_t object_items_reply_max = 16 + object_item::items_max * object_item::entry_size;

// One object_item_entry (80 bytes) of a row.
void make_object_item_entry(uint8_t out[object_item::entry_size], const uint8_t* row);
// The object's items in name order, one 80-byte entry each, at most
// 9000 (an object never holds more: additions stop there). Returns n.
uint32_t list_object_items(uint32_t object_id, uint8_t* entries);
// Number of items of the object.
uint32_t count_object_items(uint32_t object_id);
// The number a new item of the object takes: the highest + 1, 0 for none.
uint32_t next_object_item_number(uint32_t object_id);
// Reads the row (object id, item number) by key1; false when there is none.
bool read_object_item(uint32_t object_id, uint32_t item_nr, uint8_t row[object_item2_table::row_size]);

// EVENT_TYPE_OBJECT_ITEM_ADDED or _UPDATED (88 bytes) of a row.
std::vector<uint8_t> make_object_item_event(uint32_t type, const uint8_t* row);

// The object's weight from its meshes and items; when it changed, the
// quota of its area moves by the difference and its attributes go to the
// watchers. 0, or -1 after sending the quota error (code 1) to the session.
[[nodiscard]] int update_object_weight(uint32_t object_id, int32_t session, uint8_t channel);

// Listener filters: '*'-style patterns over exact 16-bit characters; both
// texts end at their first zero character.
bool match_wildcard_text(std::u16string_view text, std::u16string_view pattern, char16_t any_run,
                         char16_t any_one);

// Deleting an object deletes its items: each row is handed to the stopper
// (the server's, which ends a script item's run and drops every reference
// the item holds) and then deleted. Without a stopper only the content's
// reference is dropped.
using object_item_stopper = void (*)(const uint8_t* row);
void set_object_item_stopper(object_item_stopper stop);
// Hands one item row to the stopper (or drops its content's reference).
void stop_object_item(const uint8_t* row);
void delete_object_items(uint32_t object_id);
