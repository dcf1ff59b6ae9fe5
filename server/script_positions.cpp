// set_object_world_position and set_object_rotation on the server: a
// command of the open move, or a direct change of the object's record with
// its rights, quotas and the watchers of both areas told.
#include "server/script_positions.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "scene/quaternions.h"
#include "server/db_util.h"
#include "server/script_chat.h"
#include "server/script_moves.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr int inside_move_failure = -1024;
constexpr uint16_t anyone_may_move = 0x0002;
constexpr uint32_t move_command_object_position = 9, move_command_object_rotation = 10;

bool read_live(uint32_t id, uint8_t page0[object_record_size]) {
  return read_object_page(id, 0, page0) && object4_table::exists_of(page0) == 1;
}

void write_page0(uint8_t page0[object_record_size]) {
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "set_object_world_position() : db_update()");
}

bool move_changes_object_attribute(uint32_t id, uint32_t k) {
  uint8_t row[object_move_row::size];
  return get_object_move_record(id, row) &&
         mask_bit_is_clear(load_u16(row + object_move_row::masks), k);
}

void stop_move_if_object_animated(script_run_context& c, uint32_t k) {
  if (!c.move_buffer_open && move_changes_object_attribute(c.object_id, k)) stop_move(c);
}

bool may_modify_object(const script_run_context& c, int rank, const uint8_t* page0) {
  uint8_t owner[16];
  current_object_owner_key(c, owner);
  if (std::memcmp(owner, page0 + object_page0::owner, 16) == 0) return true;
  bool exists = false;
  uint32_t domain = area_owner_domain(object4_table::x_of(page0), object4_table::y_of(page0), exists);
  return domain != 0 && get_member_rank(owner, domain) >= rank;
}

// An object made by another object's script, or a worn one, moves only itself.
bool check_mover_object(const script_run_context& c) {
  if (c.object_id >= attachment_id_first) return false;
  uint8_t own[object_record_size];
  return read_live(c.object_id, own) && load_u32(own + object_page0::parent_id) == 0;
}

bool may_act_on_other(const script_run_context& c, const uint8_t* page0) {
  return (load_u16(page0 + object_page0::permission_bits) & anyone_may_move) != 0 ||
         may_modify_object(c, 4, page0);
}

void set_local_position(uint8_t* page0, const int32_t p[3]) {
  store_u16(page0 + object_page0::position, uint16_t(uint32_t(p[0]) >> 8));
  store_u16(page0 + object_page0::position + 2, uint16_t(uint32_t(p[2]) >> 8));
  store_u16(page0 + object_page0::position + 4, uint16_t(uint32_t(p[1]) >> 8));
  page0[object_page0::level] = uint8_t(uint32_t(p[2]) >> 24);
}

int move_to_other_area(script_run_context& c, uint32_t id, uint8_t* old0, const int32_t p[3]) {
  area_key area{uint8_t(uint32_t(p[0]) >> 24), uint8_t(uint32_t(p[1]) >> 24)};
  area_key old_area = object_area(old0);
  int64_t t = get_unique_time_stamp();
  uint8_t new0[object_record_size];
  std::memcpy(new0, old0, object_record_size);
  object4_table::set_x(new0, area.x);
  object4_table::set_y(new0, area.y);
  uint32_t domain = 0;
  uint8_t reserved = 0;
  read_area_occupancy(area, domain, reserved);
  uint8_t owner[16];
  current_object_owner_key(c, owner);
  if (domain == 0) {
    if (reserved != 0 || std::memcmp(owner, old0 + object_page0::owner, 16) != 0) return -3;
  } else {
    bool exists = false;
    if (area_owner_domain(old_area.x, old_area.y, exists) != domain &&
        get_member_rank(owner, domain) < 1)
      return -3;
  }
  if (account_object_quota(new0, true) < 0) return -4;
  db_expect(account_object_quota(old0, false), "set_object_world_position() : quota");
  set_local_position(new0, p);
  int64_t t2 = get_unique_time_stamp();
  uint16_t nr = 0;
  if (allocate_area_object_nr(area, nr) < 0) {
    db_expect(account_object_quota(new0, false), "set_object_world_position() : quota");
    db_expect(account_object_quota(old0, true), "set_object_world_position() : quota");
    return -4;
  }
  object4_table::set_nr(new0, nr);
  restamp_object(new0, t2);
  move_object_pages(new0, t2);
  write_deleted_object_marker(old0);
  if (id == c.object_id) {
    update_pending_object_move(id, {{move_target::position, 6, new0 + object_page0::position},
                                    {move_target::level, 1, new0 + object_page0::level},
                                    {move_target::area, 2, new0}});
  }
  if (domain == 0 && reserved == 0) add_sea_object(id);
  move_listeners_with_object(new0, id);
  tell_watchers_of_area_change(old0, new0, t);
  return 0;
}

}  // namespace

int set_object_world_position(script_run_context& c, uint32_t id, const int32_t p[3]) {
  if (id == c.object_id) stop_move_if_object_animated(c, 0);
  uint8_t page0[object_record_size];
  bool found = read_live(id, page0);
  if (c.move_buffer_open) {
    if (!found) {
      set_builtin_error(c, "error: object id %d was not found\n", int32_t(id));
      return inside_move_failure;
    }
    if (id != c.object_id) {
      set_builtin_error(c, "error: wrong object id\n");
      return inside_move_failure;
    }
    if (check_move_buffer(c) < 0) return inside_move_failure;
    uint8_t command[16];
    store_u32(command, move_command_object_position);
    store_u32(command + 4, (uint32_t(p[0]) >> 8) & 0xFFFFFF);
    store_u32(command + 8, (uint32_t(p[1]) >> 8) & 0xFFFFFF);
    store_u32(command + 12, uint32_t(p[2] >> 8));
    append_to_move_buffer(c, command, sizeof command);
    return 0;
  }
  if (!found) return -1;
  if (id != c.object_id && (!may_act_on_other(c, page0) || !check_mover_object(c))) return -2;
  if (object4_table::x_of(page0) != uint8_t(uint32_t(p[0]) >> 24) ||
      object4_table::y_of(page0) != uint8_t(uint32_t(p[1]) >> 24))
    return move_to_other_area(c, id, page0, p);
  int64_t t1 = get_unique_time_stamp();
  int64_t t2 = get_unique_time_stamp();
  set_object_stamp(page0, object_page0::static_stamp, t2);
  set_local_position(page0, p);
  if (id == c.object_id) {
    update_pending_object_move(id, {{move_target::position, 6, page0 + object_page0::position},
                                    {move_target::level, 1, page0 + object_page0::level}});
  }
  write_page0(page0);
  broadcast_object_state(6, page0, t1);
  return 0;
}

int set_object_rotation(script_run_context& c, uint32_t id, const float degrees[3]) {
  if (id == c.object_id) stop_move_if_object_animated(c, 1);
  uint8_t page0[object_record_size];
  if (!read_live(id, page0)) {
    set_builtin_error(c, "error: object id %d was not found\n", int32_t(id));
    return -1;
  }
  for (int k = 0; k < 3; ++k)
    if (!(degrees[k] >= -360.0f && degrees[k] <= 720.0f)) return -1;
  constexpr double radians = 3.14159265358979323846 / 180.0;
  quaternion q;
  quaternion_from_euler(degrees[2] * radians, degrees[0] * radians, degrees[1] * radians, q);
  uint64_t packed = 0;
  quaternion_compress(q, packed);
  uint8_t rotation[8];
  store_u64(rotation, packed);
  if (c.move_buffer_open) {
    if (id != c.object_id) {
      set_builtin_error(c, "error: wrong object id\n");
      return -1;
    }
    if (check_move_buffer(c) < 0) return -1;
    uint8_t command[12];
    store_u32(command, move_command_object_rotation);
    std::memcpy(command + 4, rotation, 8);
    append_to_move_buffer(c, command, sizeof command);
    return 0;
  }
  if (id != c.object_id) {
    if (!may_act_on_other(c, page0)) {
      set_builtin_error(c, "error: no rights to rotate object\n");
      return -1;
    }
    if (!check_mover_object(c)) return -1;
  }
  int64_t t1 = get_unique_time_stamp();
  int64_t t2 = get_unique_time_stamp();
  set_object_stamp(page0, object_page0::static_stamp, t2);
  std::memcpy(page0 + object_page0::rotation, rotation, 8);
  if (id == c.object_id) update_pending_object_move(id, {{move_target::rotation, 8, rotation}});
  write_page0(page0);
  broadcast_object_state(6, page0, t1);
  return 0;
}

void add_script_position_services(script_world_services& w) {
  w.set_object_position = [](void*, script_run_context& c, uint32_t id, const int32_t p[3]) {
    return set_object_world_position(c, id, p);
  };
  w.set_object_rotation = [](void*, script_run_context& c, uint32_t id, const float d[3]) {
    return set_object_rotation(c, id, d);
  };
}
