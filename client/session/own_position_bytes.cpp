// The own position's records in their 67-byte form.
#include "client/session/own_position_bytes.h"

#include <cstddef>
#include <cstring>

#include "client/session/own_position.h"

static_assert(offsetof(world_position, quaternion) == 12 && offsetof(world_position, matrix) == 28);
static_assert(offsetof(world_position, area_x) == 64 && offsetof(world_position, level) == 66);
static_assert(OWN_POSITION_BYTES == int(world_position_size));

bool take_placed_position_bytes(uint8_t out[OWN_POSITION_BYTES]) {
  world_position p;
  if (!take_placed_world_position(p)) return false;
  std::memcpy(out, &p, OWN_POSITION_BYTES);
  return true;
}

bool publish_position_bytes(const uint8_t position[OWN_POSITION_BYTES]) {
  world_position p{};
  std::memcpy(&p, position, OWN_POSITION_BYTES);
  return publish_my_world_position(p);
}

bool take_teleport_target_bytes(uint8_t out[OWN_POSITION_BYTES]) {
  world_position p;
  if (!take_teleport_target(p)) return false;
  std::memcpy(out, &p, OWN_POSITION_BYTES);
  return true;
}

void teleport_to_start_point() {
  world_position p{};
  p.x = 32768.0f;
  p.y = 0.0f;
  p.z = 32768.0f;
  p.quaternion[3] = 1.0f;
  p.matrix[0] = p.matrix[4] = p.matrix[8] = 1.0f;
  p.area_x = 0;
  p.area_z = 0;
  p.level = 2;
  set_teleport_target(p);
}
