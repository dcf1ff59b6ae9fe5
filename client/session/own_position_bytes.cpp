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

void set_teleport_target_bytes(const uint8_t position[OWN_POSITION_BYTES]) {
  world_position p{};
  std::memcpy(&p, position, OWN_POSITION_BYTES);
  set_teleport_target(p);
}
