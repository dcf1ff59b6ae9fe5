// Vehicle states, pending changes, unacknowledged vehicle moves, the
// vehicle byte of objects and the world position of seated avatars.
#include "world/vehicles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checksums.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "world/geometry_cache.h"
#include "world/object_events.h"
#include "world/object_meshes.h"
#include "world/smooth_moves.h"
#include "world/world_records.h"

vehicle_state_record vehicle_state_table[PROXIMITY_SESSIONS];
checked_mutex vehicle_pending_lock;
vehicle_update_table vehicle_updates_to_write;
vehicle_update_table vehicle_updates_of_changes;
std::vector<unacknowledged_vehicle_move> unacknowledged_vehicle_moves;

namespace {

// The tables keep their first size; one that grew past it is made again.
constexpr size_t VEHICLE_UPDATE_FIRST_SIZE = 64;

}  // namespace

bool store_vehicle_state(uint16_t driver, uint32_t vehicle_object,
                         const uint8_t state[VEHICLE_STATE_SIZE]) {
  vehicle_state_record& r = vehicle_state_table[driver % PROXIMITY_SESSIONS];
  bool changed = !r.active || r.state[VEHICLE_STATE_MODE] != state[VEHICLE_STATE_MODE];
  r.active = 1;
  r.vehicle_object = vehicle_object;
  std::memcpy(r.state, state, VEHICLE_STATE_SIZE);
  return changed;
}

void copy_vehicle_state_to_proximity(int32_t session, uint32_t vehicle_object,
                                     const uint8_t state[VEHICLE_STATE_SIZE]) {
  if (session < 0 || session >= PROXIMITY_SESSIONS)
    fatal_check_failed("copy_vehicle_state_to_proximity: session");
  session_proximity_record& p = session_proximity[session];
  if (load_u32(p.position_block + BLOCK_VEHICLE) != vehicle_object) return;
  p.vehicle_object = vehicle_object;
  std::memcpy(p.vehicle_position, state, 12);
  std::memcpy(p.vehicle_attitude, state + VEHICLE_STATE_FIRST_ITEM, 8);
}

// ---- pending changes ----

void vehicle_update_table::put(uint32_t key, const vehicle_update& u) {
  auto at = std::find(keys_.begin(), keys_.end(), key);
  if (at != keys_.end()) {
    entries_[size_t(at - keys_.begin())] = u;
  } else {
    keys_.push_back(key);
    entries_.push_back(u);
  }
  flag = true;
}

void vehicle_update_table::clear() {
  if (keys_.capacity() > VEHICLE_UPDATE_FIRST_SIZE) {
    std::vector<uint32_t>().swap(keys_);
    std::vector<vehicle_update>().swap(entries_);
    keys_.reserve(VEHICLE_UPDATE_FIRST_SIZE);
    entries_.reserve(VEHICLE_UPDATE_FIRST_SIZE);
  } else {
    keys_.clear();
    entries_.clear();
  }
}

void queue_vehicle_pending_change(uint16_t driver, uint32_t vehicle_object,
                                  const uint8_t state[VEHICLE_STATE_SIZE], bool changed) {
  vehicle_update u;
  u.driver_avatar_id = driver;
  std::memcpy(u.state, state, VEHICLE_STATE_SIZE);
  checked_lock g(vehicle_pending_lock);
  if (state[VEHICLE_STATE_ITEMS] > 0) vehicle_updates_to_write.put(vehicle_object, u);
  if (changed) vehicle_updates_of_changes.put(vehicle_object, u);
}

void create_vehicle_update_tables() {
  checked_lock g(vehicle_pending_lock);
  for (vehicle_update_table* t : {&vehicle_updates_to_write, &vehicle_updates_of_changes}) {
    t->clear();
    t->flag = false;
  }
}

// ---- unacknowledged vehicle moves ----

void record_unacknowledged_vehicle_move(uint16_t driver, uint32_t recipient, uint32_t vehicle_object,
                                        const uint8_t state[VEHICLE_STATE_SIZE], uint32_t now) {
  remove_unacknowledged_vehicle_move(driver, recipient);
  unacknowledged_vehicle_move m;
  m.driver_avatar_id = driver;
  m.recipient = recipient;
  m.vehicle_object = vehicle_object;
  std::memcpy(m.state, state, VEHICLE_STATE_SIZE);
  m.checksum = 1;
  adler32_update(m.checksum, std::span<const uint8_t>(state, VEHICLE_STATE_SIZE));
  m.resend_tick = now + VEHICLE_RESEND_AFTER_MS;
  unacknowledged_vehicle_moves.push_back(m);
}

bool remove_unacknowledged_vehicle_move(uint16_t driver, uint32_t recipient) {
  auto& v = unacknowledged_vehicle_moves;
  auto it = std::find_if(v.begin(), v.end(), [&](const unacknowledged_vehicle_move& m) {
    return m.driver_avatar_id == driver && m.recipient == recipient;
  });
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

int compare_tick_order(uint32_t base, uint32_t a, uint32_t b) {
  int32_t da = int32_t(a - base), db = int32_t(b - base);
  return da < db ? -1 : da > db ? 1 : 0;
}

float vector_distance_i16(const int16_t a[3], const int16_t b[3]) {
  float dx = float(a[0]) - float(b[0]), dy = float(a[1]) - float(b[1]),
        dz = float(a[2]) - float(b[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- rows ----

void set_object_vehicle_state(bool on, uint32_t id) {
  uint8_t page0[object_record_size] = {};
  if (!read_object_page(id, 0, page0)) return;
  if (!object4_table::exists_of(page0)) return;
  if ((object4_table::vehicle_of(page0) != 0) == on) return;
  int64_t t1 = get_unique_time_stamp();
  int64_t t2 = get_unique_time_stamp();
  object4_table::set_vehicle_stamp(page0, t2);
  object4_table::set_vehicle(page0, on ? 1 : 0);
  db_expect(db_update(server_tables[server_row::OBJECT4], page0, "id"),
            "set_object_vehicle_state() : db_update()");
  uint8_t v[vehic_table::row_size] = {};
  vehic_table::set_id(v, id);
  if (on) {
    // A row left by a crash between the two writes is the one wanted.
    db_expect(db_insert(server_tables[server_row::VEHIC], v), "set_object_vehicle_state() : db_insert()",
              db_err_duplicate);
  } else {
    db_expect(db_delete(server_tables[server_row::VEHIC], v, "PRIMARY"),
              "set_object_vehicle_state() : db_delete()", db_err_no_record);
  }
  broadcast_object_state(6, page0, t1);
}

int compute_absolute_move(uint8_t state[36]) {
  uint32_t id = load_u32(state + BLOCK_VEHICLE);
  if (id == 0) return 0;
  if (state[BLOCK_FLAGS] & 6) return -1;
  // A moving object's stored place is not where the clients show it.
  if (object_has_pending_move(id)) return -1;
  uint8_t page0[object_record_size] = {};
  if (!read_object_page(id, 0, page0) || !object4_table::exists_of(page0)) return -1;
  uint32_t seat = state[34];
  if (seat >= page0[object_page0::mesh_count]) return -1;
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  cached_mesh frame;
  compute_mesh_frame(frame, meshes.at(seat) + mesh_record::placement,
                     page0 + object_page0::placement);
  vector3 offset{float(int16_t(load_u16(state + BLOCK_RELATIVE))),
                 float(int16_t(load_u16(state + BLOCK_RELATIVE + 4))),
                 float(int16_t(load_u16(state + BLOCK_RELATIVE + 2)))};
  vector3 turned;
  vector_transform3(offset, frame.rotation, turned);
  float px = turned.x + frame.origin.x, ph = turned.y + frame.origin.y,
        pz = turned.z + frame.origin.z;
  area_key area = object_area(page0);
  int8_t level = int8_t(page0[object_page0::level]);
  store_u32(state, (uint32_t(int32_t(px)) << 8) + (uint32_t(area.x) << 24));
  store_u32(state + 4, (uint32_t(int32_t(pz)) << 8) + (uint32_t(area.y) << 24));
  store_u32(state + 8, (uint32_t(int32_t(ph)) << 8) + (uint32_t(uint8_t(level)) << 24));
  return 0;
}

void reset_vehicle_tables() {
  std::memset(vehicle_state_table, 0, sizeof vehicle_state_table);
  unacknowledged_vehicle_moves.clear();
  create_vehicle_update_tables();
}
