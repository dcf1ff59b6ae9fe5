// The stored vehicle objects follow their driven states now and then, and
// their scripts hear of mode changes.
#include "server/vehicle_write_back.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "server/db_util.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/script_scheduler.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "world/world.h"

namespace {

// The write-back runs on every 17th tick (about 1.9 s at 112 ms).
constexpr uint32_t WRITE_BACK_TICKS = 16;
constexpr uint32_t SCRIPT_EVENT_VEHICLE_CHANGED = 16;
uint32_t write_back_tick = 0;

int object_table() { return server_tables[server_row::OBJECT4]; }

bool same_placement(const uint8_t* a, const uint8_t* b) {
  return object_area(a) == object_area(b) &&
         std::memcmp(a + object_page0::placement, b + object_page0::placement,
                     object_page0::placement_size) == 0;
}

void note_driver_area(uint16_t driver, uint32_t id, const uint8_t* page0) {
  int32_t s = driver % PROXIMITY_SESSIONS;
  checked_lock g(position_table_lock);
  session_record& r = session_at(s);
  if (avatar_login_number(s) != driver || !r.sitting || r.seat != id) return;
  area_key a = object_area(page0);
  r.vehicle_area_key = uint16_t(a.x | uint16_t(a.y) << 8);
}

}  // namespace

bool apply_vehicle_mesh_rotations(int64_t t, uint8_t page0[], const uint8_t state[]) {
  uint32_t k = state[VEHICLE_STATE_ITEMS];
  if (k <= 1) return false;
  uint32_t id = object4_table::id_of(page0);
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  uint32_t count = page0[object_page0::mesh_count];
  bool pending = object_has_pending_move(id);
  bool any = false;
  for (uint32_t i = 1; i < k && i < count && i < max_object_meshes; i++) {
    const uint8_t* rotation = state + VEHICLE_STATE_FIRST_ITEM + 8 * i;
    if (load_i64(rotation) < 0) continue;  // this mesh is left as it is
    uint8_t* mesh = meshes.at(i);
    uint8_t* stored = mesh + mesh_record::placement + 6;
    uint8_t wanted[8];
    std::memcpy(wanted, rotation, 8);
    if (pending) {
      if (pending_move_changes_mesh_component(id, i, MESH_ROTATION))
        update_pending_object_move(
            id, {{move_target::mesh_block(i) + move_target::mesh_placement + 6, 8, wanted}});
      else
        std::memcpy(wanted, stored, 8);
    }
    if (std::memcmp(stored, wanted, 8) == 0) continue;
    std::memcpy(stored, wanted, 8);
    store_i64(mesh + mesh_record::position_stamp, t);
    any = true;
  }
  if (any) write_meshes(page0, meshes);
  return any;
}

void apply_vehicle_position(const vehicle_update& u, uint32_t id) {
  uint8_t old0[object_record_size];
  if (!read_object_page(id, 0, old0) || !object4_table::exists_of(old0)) return;
  const uint8_t* state = u.state;
  int64_t t0 = get_unique_time_stamp();
  int64_t t1 = get_unique_time_stamp();
  uint32_t x = load_u32(state), z = load_u32(state + 4), y = load_u32(state + 8);
  uint8_t new0[object_record_size];
  std::memcpy(new0, old0, object_record_size);
  object4_table::set_x(new0, uint8_t(x >> 24));
  object4_table::set_y(new0, uint8_t(z >> 24));
  store_i64(new0 + object_page0::static_stamp, t1);
  store_u16(new0 + object_page0::position, uint16_t(x >> 8));
  store_u16(new0 + object_page0::position + 2, uint16_t(y >> 8));
  store_u16(new0 + object_page0::position + 4, uint16_t(z >> 8));
  std::memcpy(new0 + object_page0::rotation, state + VEHICLE_STATE_FIRST_ITEM, 8);
  new0[object_page0::level] = uint8_t(y >> 24);
  reconcile_with_pending_move(id, old0, new0);
  bool changed = !same_placement(old0, new0);
  area_key old_area = object_area(old0), area = object_area(new0);
  if (area == old_area) {
    bool meshes_changed = apply_vehicle_mesh_rotations(t1, new0, state);
    if (!changed && !meshes_changed) return;
    db_expect(db_update(object_table(), {new0, object_record_size}, "id"),
              "apply_vehicle_position() : db_update()");
    if (meshes_changed) {
      mesh_table meshes;
      load_object_meshes(meshes, new0);
      refresh_object_mesh_cache(new0, meshes);
    } else {
      refresh_object_place_in_geometry_cache(new0);
    }
    broadcast_object_state(6, new0, t0);
  } else {
    uint32_t domain = 0;
    uint8_t land = 0;
    read_area_occupancy(area, domain, land);
    if ((domain != 0 || land != 0) && get_member_rank(old0 + object_page0::owner, domain) == 0)
      return;
    if (account_object_quota(new0, true) < 0) return;
    db_expect(account_object_quota(old0, false), "apply_vehicle_position() : quota");
    uint16_t nr = 0;
    if (allocate_area_object_nr(area, nr) < 0) {
      // No number left in the new area: the weights go back, the vehicle stays.
      db_expect(account_object_quota(new0, false), "apply_vehicle_position() : quota");
      db_expect(account_object_quota(old0, true), "apply_vehicle_position() : quota");
      return;
    }
    object4_table::set_nr(new0, nr);
    apply_vehicle_mesh_rotations(t1, new0, state);
    restamp_object(new0, t1);
    move_object_pages(new0, t1);
    write_deleted_object_marker(old0);
    if (domain == 0 && land == 0) add_sea_object(id);
    move_listeners_with_object(new0, id);
    forget_object_in_geometry_cache(old0);
    enter_arriving_object_in_geometry_cache(new0);
    tell_watchers_of_area_change(old0, new0, t0);
  }
  note_driver_area(u.driver_avatar_id, id, new0);
}

void send_vehicle_changed(uint8_t mode, uint32_t id) {
  uint8_t data[24] = {};
  for (int b = 0; b < 4; b++) data[16 + b] = (mode >> b) & 1;
  const uint8_t no_key[16] = {};
  queue_object_script_event(no_key, id, SCRIPT_EVENT_VEHICLE_CHANGED, data, false, false, -1);
}

namespace {
// The table's entries leave it under the pending-change lock; the rows are
// written after it is released (position_table_lock comes before it).
// By address: the table belongs to the lock, which is only held inside.
vehicle_update_table take_updates(vehicle_update_table* table) {
  checked_lock g(vehicle_pending_lock);
  vehicle_update_table taken;
  if (!table->flag) return taken;
  taken = *table;
  table->clear();
  table->flag = false;
  return taken;
}
}  // namespace

void process_vehicle_updates() {
  if (++write_back_tick > WRITE_BACK_TICKS) {
    write_back_tick = 0;
    take_updates(&vehicle_updates_to_write).for_each([](const vehicle_update& u, uint32_t id) {
      apply_vehicle_position(u, id);
      return 0;
    });
  }
  take_updates(&vehicle_updates_of_changes).for_each([](const vehicle_update& u, uint32_t id) {
    send_vehicle_changed(u.state[VEHICLE_STATE_MODE], id);
    return 0;
  });
}

void reset_vehicle_write_back() { write_back_tick = 0; }
