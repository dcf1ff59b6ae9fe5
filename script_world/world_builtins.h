// What the world-access built-in families share: their port, the current
// object's records, item names and lookups, key and string arguments.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/little_endian.h"
#include "script/builtin_call.h"
#include "script_world/world_port.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"

namespace world_builtins {

constexpr int db_not_found = -238;
constexpr uint32_t worn_slot_size = 208;
constexpr uint32_t appearance_worn_slots = 1384;
constexpr uint8_t kind_texture = 1, kind_object = 2, kind_script = 4, kind_animation = 7,
                  kind_shape = 9, kind_sound = 12;

constexpr uint32_t object_container_header_size = 2640;
constexpr uint32_t EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS = 6500932;
constexpr uint32_t EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY = 6500935;

inline bool is_attachment_id(uint32_t id) { return id >= attachment_id_first; }
inline int32_t attachment_id_session(uint32_t id) {
  return int32_t(((id - 0x80000000u) >> 8) & 1023);
}
inline uint32_t attachment_id_slot(uint32_t id) { return id & 31; }
inline bool is_worn(const pcode_machine& m) { return is_attachment_id(m.context->object_id); }

// The port, or null (the caller stops with E_INTERN_ERROR and a trace line).
script_world_port* port_of(pcode_machine& m);
int no_world(pcode_machine& m);

// A record read that counts on the record: false for "not found", an
// internal error (trace, fault) for anything else.
bool read_record(pcode_machine& m, int table_row, std::span<uint8_t> row, int mode,
                 const char* index);
template <class T>
bool read_record(pcode_machine& m, row_of<T>& row, int mode, const char* index) {
  return read_record(m, T::row_number, row, mode, index);
}

// The page-0 record of a world object; false when missing or deleted.
bool read_object(pcode_machine& m, uint32_t id, row_of<object4_table::layout>& row);
// The current object's record (worn objects have none): a missing one is
// an internal error (fault set).
bool read_current_object(pcode_machine& m, row_of<object4_table::layout>& row);
// The wearer's worn slot of an attachment id, or null when the wearer is
// not logged in.
uint8_t* worn_slot(pcode_machine& m, uint32_t id);

void current_object_owner(pcode_machine& m, uint8_t key[16]);
// Area key (x, y) of the current object: the wearer's area for a worn one.
void current_object_area(pcode_machine& m, uint8_t area[2]);
// World position (x, y, z) of the current object: the wearer's for a worn one.
bool current_object_position(pcode_machine& m, uint32_t out[3]);

// The stored form of an item name: 0, or -1 (too long or a character above 255).
int make_item_name(uint8_t out[32], std::u16string_view text);
// 0, or -238 when the current object has no item of that name.
int find_current_object_item(pcode_machine& m, row_of<object_item2_table::layout>& row,
                             const uint8_t name[32]);
std::u16string widen_latin1_name(const uint8_t* name, size_t n);

// Pops a key (an address of 16 bytes) into key; false on a fault.
bool pop_key(pcode_machine& m, uint8_t key[16]);
bool pop_string(pcode_machine& m, std::u16string& text);
// A string up to its first zero character.
std::u16string_view up_to_zero(std::u16string_view text);
void put_int(pcode_machine& m, uint32_t address, int32_t value);
int fail(pcode_machine& m, const char* text);  // message and E_BAD_ARGUMENT

// EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS for an object item (empty,
// with a fault, when its container is missing), and
// EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY up to its copy right.
std::vector<uint8_t> object_item_job(pcode_machine& m,
                                     const row_of<object_item2_table::layout>& item, uint32_t mode,
                                     bool not_permanent);
std::vector<uint8_t> simple_item_job(pcode_machine& m,
                                     const row_of<object_item2_table::layout>& item, uint8_t type,
                                     const uint8_t receiver[16]);

// Stops (with their jobs) the avatar's animations that the object started.
void stop_object_animations_on_avatar(pcode_machine& m, int32_t s, uint32_t object);

int find_avatar_session(pcode_machine& m, const uint8_t key[16]);
bool is_null_key(const uint8_t key[16]);

// Every handler needs the port; the tables wrap them in that check.
template <builtin_handler h>
int with_port(pcode_machine& m) {
  if (port_of(m) == nullptr) return no_world(m);
  return h(m);
}

}  // namespace world_builtins

// The families' bindings (the dispatch binds each).
std::span<const builtin_binding> context_builtin_bindings();
std::span<const builtin_binding> avatar_builtin_bindings();
std::span<const builtin_binding> object_builtin_bindings();
std::span<const builtin_binding> storage_builtin_bindings();
std::span<const builtin_binding> item_builtin_bindings();
std::span<const builtin_binding> blocking_builtin_bindings();
std::span<const builtin_binding> sound_builtin_bindings();
std::span<const builtin_binding> app_builtin_bindings();
std::span<const builtin_binding> animation_builtin_bindings();
std::span<const builtin_binding> money_builtin_bindings();
std::span<const builtin_binding> vehicle_builtin_bindings();
std::span<const builtin_binding> ray_builtin_bindings();
std::span<const builtin_binding> chat_builtin_bindings();
std::span<const builtin_binding> mesh_builtin_bindings();
std::span<const builtin_binding> particle_builtin_bindings();

// Binds every world-access family into the machine's dispatch; once is
// enough, and later calls do nothing. Call before the first run.
void bind_world_builtins();
