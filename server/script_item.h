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

// Inside fillerx.
inline constexpr table_column weight{"weight", 14, 2};            // u16
inline constexpr table_column content{"content", 48, 16};         // source, type 4
inline constexpr table_column state{"state", 64, 1};              // u8
inline constexpr table_column saved_move{"saved_move", 65, 1};    // u8
inline constexpr table_column activity{"activity", 68, 4};        // float
inline constexpr table_column activity_hour{"activity_hour", 72, 4};  // u32
inline constexpr table_column image{"image", 76, 16};             // pcode, type 5
inline constexpr table_column globals{"globals", 92, 16};         // type 6
inline constexpr table_column work{"work", 108, 16};              // type 6
inline constexpr table_column parameters{"parameters", 124, 16};  // type 6
inline constexpr table_column report{"report", 140, 16};          // type 4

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

// The 16-byte owner signature kept in an object's OBJECT4 page 0.
constexpr uint32_t object4_owner_offset = 184;
// The 32-byte object name in OBJECT4 page 0.
constexpr uint32_t object4_name_offset = 120;
