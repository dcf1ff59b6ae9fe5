// The avatar table's hooks that the avatar tests share: the test's frame
// clock and own avatar, and the scene reference point at the origin of
// area (10, 10), unturned.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/world/avatar_table.h"

// The hooks over the test's clock now and own avatar id own_id (both read
// at each call); the test adds the rest.
template <const uint32_t& now, const uint16_t& own_id>
avatar_world_hooks avatar_test_hooks() {
  avatar_world_hooks h;
  h.now = [] { return now; };
  h.own_avatar_id = [](uint16_t& out) {
    out = own_id;
    return true;
  };
  h.reference_point = [](world_position& out) {
    std::memset(&out, 0, sizeof out);
    out.orientation.w = 1;
    out.area_x = 10, out.area_z = 10;
    return true;
  };
  return h;
}
