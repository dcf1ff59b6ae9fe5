// Loaded objects for the lookup, seat and picking tests: one at (1000, 2000,
// 3000) mm in its area, turned by yaw, at level 0, whose part entries the
// test fills; the area entered with room for ten objects. The two-part one:
// parts 100 and 200 mm along its x.
#pragma once

#include <array>
#include <cstring>
#include <memory>

#include "client/world/scene_world.h"
#include "core/little_endian.h"
#include "scene/quaternions.h"

// The area entered and the object's loaded command, its parts' entries
// left zero for the caller.
inline std::unique_ptr<object_command> enter_and_load_object(world_area area, uint16_t number,
                                                            uint32_t id, double yaw,
                                                            uint8_t parts) {
  object_command enter{};
  enter.kind = OBJECT_ENTER_AREA, enter.area = area, enter.object_slots = 10,
  enter.domain = {0, 0, 1};
  apply_object_command(enter);
  auto c = std::make_unique<object_command>();
  c->kind = OBJECT_LOADED;
  c->object = std::make_unique<cached_object>();
  cached_object& o = *c->object;
  std::memset(&o, 0, sizeof o);
  o.row[4] = area.area_x, o.row[5] = area.area_z;
  store_u16(o.row + 6, number);
  store_u32(o.row + 9, id);
  store_u16(o.row + 13, 1000);
  store_u16(o.row + 15, 2000);
  store_u16(o.row + 17, 3000);
  quaternion q;
  quaternion_from_euler(yaw, 0, 0, q);
  uint64_t code;
  quaternion_compress(q, code);
  store_u64(o.row + 19, code);
  o.row[27] = 0;  // level
  o.row[187] = parts;
  c->shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  return c;
}

inline void load_two_part_object(world_area area, uint16_t number, uint32_t id, double yaw = 0) {
  std::unique_ptr<object_command> c = enter_and_load_object(area, number, id, yaw, 2);
  for (int i = 0; i < 2; ++i) {
    int16_t p[3] = {int16_t(100 * (i + 1)), 0, 0};
    std::memcpy(c->object->mesh_entries[i], p, 6);
  }
  apply_object_command(*c);
}
