// The fields of a script item's OBJECT_ITEM2 row that the server's script
// side reads and writes, and the script id that keys every script table.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/little_endian.h"
#include "tables/object_item2_table.h"

namespace script_item {

inline constexpr uint8_t script_type = 4;
// States of a script item.
inline constexpr uint8_t not_running = 1;
inline constexpr uint8_t running = 2;
inline constexpr uint8_t stopped = 3;

// The row's fields, as the table names them.
using object_item2_table::activity;
using object_item2_table::activity_hour;
using object_item2_table::content;
using object_item2_table::globals;
using object_item2_table::image;
using object_item2_table::parameters;
using object_item2_table::report;
using object_item2_table::saved_move;
using object_item2_table::state;
using object_item2_table::weight;
using object_item2_table::work;

inline uint8_t state_of(const uint8_t* row) { return row[state.offset]; }
inline void set_state(uint8_t* row, uint8_t v) { row[state.offset] = v; }
inline float activity_of(const uint8_t* row) { return load_f32(row + activity.offset); }
inline void set_activity(uint8_t* row, float v) { store_f32(row + activity.offset, v); }
inline uint32_t activity_hour_of(const uint8_t* row) { return load_u32(row + activity_hour.offset); }
inline void set_activity_hour(uint8_t* row, uint32_t v) {
  store_u32(row + activity_hour.offset, v);
}
inline const uint8_t* field(const uint8_t* row, const table_column& c) { return row + c.offset; }
inline uint8_t* field(uint8_t* row, const table_column& c) { return row + c.offset; }

}  // namespace script_item

// Script id: u32 object id, u32 item number (the item row's first 8 bytes).
inline uint32_t script_object_id(const uint8_t id[8]) { return load_u32(id); }
inline uint32_t script_item_nr(const uint8_t id[8]) { return load_u32(id + 4); }
inline void make_script_id(uint8_t id[8], uint32_t object_id, uint32_t item_nr) {
  store_u32(id, object_id);
  store_u32(id + 4, item_nr);
}
inline uint64_t script_id_key(const uint8_t id[8]) { return load_u64(id); }

// Worn attachments: the wearer's session and the attachment slot.
constexpr uint32_t worn_attachment_first = 0x80000000u;
inline int32_t attachment_id_session(uint32_t id) {
  return int32_t(((id - worn_attachment_first) >> 8) & 1023);
}
inline uint32_t attachment_id_slot(uint32_t id) { return id & 31; }

