// The shared routines of the world-access built-ins.
#include "script_world/world_builtins.h"

#include "core/trace.h"
#include "core/zero_bytes.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"

namespace world_builtins {

script_world_port* port_of(pcode_machine& m) {
  const script_world_services* w = m.context->world;
  return w == nullptr ? nullptr : w->port;
}

int no_world(pcode_machine& m) {
  trace_printf("script %u/%u: built-in %s without the server world\n", m.context->object_id,
               m.context->item_nr, builtin_name(m.builtin_index).c_str());
  return E_INTERN_ERROR;
}

bool read_record(pcode_machine& m, int table_row, std::span<uint8_t> row, int mode,
                 const char* index) {
  int r = port_of(m)->retrieve(table_row, row, mode, index);
  if (r == 0) return true;
  if (r != db_not_found) {
    trace_printf("script %u/%u: record read failed (%d)\n", m.context->object_id,
                 m.context->item_nr, r);
    m.fail("database error in a built-in");
  }
  return false;
}

bool read_object(pcode_machine& m, uint32_t id, row_of<object4_table::layout>& row) {
  if (is_attachment_id(id)) return false;
  std::memset(row, 0, object4_table::row_size);
  store_u32(row + object4_table::id, id);
  if (!read_record(m, row, RECORD_EQUAL, "id")) return false;
  return row[object4_table::exists] != 0 && row[object4_table::page] == 0;
}

bool read_current_object(pcode_machine& m, row_of<object4_table::layout>& row) {
  if (read_object(m, m.context->object_id, row)) return true;
  m.fail("the running script's object has no record");
  return false;
}

uint8_t* worn_slot(pcode_machine& m, uint32_t id) {
  script_world_port* p = port_of(m);
  int32_t s = attachment_id_session(id);
  if (!p->session_logged_in(s)) return nullptr;
  return p->appearance(s) + appearance_worn_slots + worn_slot_size * attachment_id_slot(id);
}

void current_object_owner(pcode_machine& m, uint8_t key[16]) {
  std::memset(key, 0, 16);
  script_world_port* p = port_of(m);
  if (is_worn(m)) {
    p->session_key(attachment_id_session(m.context->object_id), key);
    return;
  }
  row_of<object4_table::layout> row;
  if (read_current_object(m, row)) std::memcpy(key, row + object4_table::owner, 16);
}

void current_object_area(pcode_machine& m, uint8_t area[2]) {
  area[0] = area[1] = 0;
  uint32_t position[3];
  if (current_object_position(m, position)) {
    area[0] = uint8_t(position[0] >> 24);
    area[1] = uint8_t(position[1] >> 24);
  }
}

bool current_object_position(pcode_machine& m, uint32_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (is_worn(m)) {
    script_session_position p =
        port_of(m)->session_position(attachment_id_session(m.context->object_id));
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    return true;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return false;
  out[0] = uint32_t(row[object4_table::x]) << 24 |
           uint32_t(uint16_t(load_u16(row + object4_table::position))) << 8;
  out[1] = uint32_t(row[object4_table::y]) << 24 |
           uint32_t(uint16_t(load_u16(row + object4_table::position + 4))) << 8;
  out[2] = uint32_t(uint8_t(row[object4_table::level])) << 24 |
           uint32_t(uint16_t(load_u16(row + object4_table::position + 2))) << 8;
  return true;
}

int make_item_name(uint8_t out[32], std::u16string_view text) {
  std::memset(out, 0, 32);
  text = up_to_zero(text);
  int r = text.size() > 32 ? -1 : 0;
  for (size_t i = 0; i < text.size() && i < 32; ++i) {
    if (text[i] > 255) {
      out[i] = '?';
      r = -1;
    } else {
      out[i] = uint8_t(text[i]);
    }
  }
  return r;
}

int find_current_object_item(pcode_machine& m, row_of<object_item2_table::layout>& row,
                             const uint8_t name[32]) {
  std::memset(row, 0, object_item2_table::row_size);
  store_u32(row, m.context->object_id);
  std::memcpy(row + object_item2_table::name, name, 32);
  return read_record(m, row, RECORD_EQUAL, "key2") ? 0 : db_not_found;
}

std::u16string widen_latin1_name(const uint8_t* name, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n && name[i] != 0; ++i) s.push_back(char16_t(name[i]));
  return s;
}

bool pop_key(pcode_machine& m, uint8_t key[16]) {
  const uint8_t* p = m.bytes(m.pop_address(), 16, false);
  if (p == nullptr) {
    std::memset(key, 0, 16);
    return false;
  }
  std::memcpy(key, p, 16);
  return true;
}

bool pop_string(pcode_machine& m, std::u16string& text) {
  text.clear();
  return m.read_string(m.pop_address(), text);
}

std::u16string_view up_to_zero(std::u16string_view text) {
  size_t z = text.find(char16_t(0));
  return z == std::u16string_view::npos ? text : text.substr(0, z);
}

void put_int(pcode_machine& m, uint32_t address, int32_t value) {
  uint8_t* p = m.bytes(address, 4, true);
  if (p != nullptr) store_u32(p, uint32_t(value));
}

int fail(pcode_machine& m, const char* text) {
  set_builtin_error(*m.context, "%s", text);
  return E_BAD_ARGUMENT;
}

int find_avatar_session(pcode_machine& m, const uint8_t key[16]) {
  script_world_port* p = port_of(m);
  int32_t n = p->session_limit();
  uint8_t k[16];
  for (int32_t s = 0; s < n; ++s) {
    if (!p->session_logged_in(s)) continue;
    p->session_key(s, k);
    if (std::memcmp(k, key, 16) == 0) return s;
  }
  return -1;
}

bool is_null_key(const uint8_t key[16]) { return bytes_are_zero(key, 16); }

}  // namespace world_builtins

void bind_world_builtins() {
  static const bool bound = [] {
    for (auto bindings :
         {context_builtin_bindings, avatar_builtin_bindings, object_builtin_bindings,
          storage_builtin_bindings, item_builtin_bindings, blocking_builtin_bindings,
          sound_builtin_bindings, app_builtin_bindings, animation_builtin_bindings,
          money_builtin_bindings, vehicle_builtin_bindings, ray_builtin_bindings,
          chat_builtin_bindings, mesh_builtin_bindings, particle_builtin_bindings})
      bind_builtin_handlers(bindings());
    return true;
  }();
  (void)bound;
}
