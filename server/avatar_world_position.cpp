#include "server/avatar_world_position.h"

#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"
#include "server/positions.h"
#include "tables/object4_table.h"
#include "world/world.h"

namespace {

// What the seat computation needs from the proximity record, copied under
// the lock so that the database is read without it.
struct ride {
  uint32_t object = 0;
  uint32_t seat_mesh = 0;
  int16_t offset[3] = {};  // x, z, height
  uint8_t vehicle_position[12] = {};
  uint8_t vehicle_attitude[8] = {};
};

bool take_ride(int32_t s, ride& out) {
  checked_lock g(position_table_lock);
  const session_proximity_record& r = session_proximity[s];
  const uint8_t* state = r.position_block;
  out.object = load_u32(state + BLOCK_VEHICLE);
  if (out.object == 0 || out.object != r.vehicle_object) return false;
  out.seat_mesh = state[34];
  for (int k = 0; k < 3; ++k) out.offset[k] = int16_t(load_u16(state + BLOCK_RELATIVE + 2 * k));
  std::memcpy(out.vehicle_position, r.vehicle_position, 12);
  std::memcpy(out.vehicle_attitude, r.vehicle_attitude, 8);
  return true;
}

void frame_of(uint64_t packed, matrix4& out) {
  quaternion q;
  unpack_rotation(packed, q);
  quaternion_to_matrix_2(q, out);
}

}  // namespace

void update_seated_avatar_position(int32_t s) {
  ride at;
  if (!take_ride(s, at)) return;
  uint8_t page0[object_record_size];
  if (!read_object_page(at.object, 0, page0) || object4_table::exists_of(page0) == 0) return;
  if (at.seat_mesh >= object4_table::mesh_count_of(page0)) return;
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  const uint8_t* mesh = meshes.at(at.seat_mesh) + mesh_record::placement;
  matrix4 vehicle, seat, combined;
  frame_of(load_u64(at.vehicle_attitude), vehicle);
  frame_of(load_u64(mesh + 6), seat);
  for (int k = 0; k < 3; ++k) seat.m[3][k] = float(int16_t(load_u16(mesh + 2 * k)));
  matrix4_multiply(seat, vehicle, combined);
  vector4 point{float(at.offset[0]), float(at.offset[2]), float(at.offset[1]), 1.0f}, p;
  multiply_vec4_by_matrix(point, combined, p);
  checked_lock g(position_table_lock);
  session_proximity_record& r = session_proximity[s];
  uint8_t* state = r.position_block;
  // The avatar may have stood up or changed vehicles meanwhile.
  if (load_u32(state + BLOCK_VEHICLE) != at.object || r.vehicle_object != at.object ||
      std::memcmp(r.vehicle_position, at.vehicle_position, 12) != 0)
    return;
  store_u32(state, uint32_t(int32_t(p.x)) * 256u + load_u32(at.vehicle_position));
  store_u32(state + 4, uint32_t(int32_t(p.z)) * 256u + load_u32(at.vehicle_position + 4));
  store_u32(state + 8, uint32_t(int32_t(p.y)) * 256u + load_u32(at.vehicle_position + 8));
}

void get_session_world_position(int32_t s, uint8_t out[14]) {
  update_seated_avatar_position(s);
  checked_lock g(position_table_lock);
  std::memcpy(out, session_proximity[s].position_block, 14);
}
