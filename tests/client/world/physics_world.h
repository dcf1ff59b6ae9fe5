// A collision world made in memory for the physics' fuzz target and
// benchmark: a 3 x 3 block of complete areas (free land with its ground,
// or groundless), objects whose parts are boxes (each a collision mesh of
// twelve triangles, shared by every part of its size and kind), brought in
// through the collision world's own area commands as the cache loader's
// would be, and a clock the physics read.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "client/world/collision_world.h"
#include "client/world/container_wishes.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "scene/collision_tree.h"

// A part: its centre relative to the object's origin and its half sizes (mm), its surface kind.
struct physics_box {
  int16_t centre[3];
  int32_t half[3];
  uint8_t kind = 0;
};
// An object: its origin in the centre area (mm, y above level 0) and its parts.
struct physics_object {
  uint16_t origin[3] = {32768, 0, 32768};
  std::vector<physics_box> parts;
};
struct physics_world_spec {
  world_area centre{40, 40};
  bool solid_ground = true;
  std::vector<physics_object> objects;  // all in the centre area, numbers from 0
};

namespace physics_world_detail {

inline container_signature box_signature(const physics_box& b) {
  container_signature s{};
  store_u32(s.data(), uint32_t(b.half[0]));
  store_u32(s.data() + 4, uint32_t(b.half[1]));
  store_u32(s.data() + 8, uint32_t(b.half[2]));
  s[12] = b.kind;
  s[15] = 0xB0;
  return s;
}

// The twelve triangles of a box of half sizes h (hundredths of a millimetre),
// wound outward.
inline std::vector<collision_triangle> box_triangles(const int32_t h_mm[3], uint8_t kind) {
  const int32_t h[3] = {h_mm[0] * 100, h_mm[1] * 100, h_mm[2] * 100};
  auto corner = [&](int i, int32_t out[3]) {
    out[0] = (i & 1) ? h[0] : -h[0];
    out[1] = (i & 2) ? h[1] : -h[1];
    out[2] = (i & 4) ? h[2] : -h[2];
  };
  // Faces as corner quads: -x, +x, -y, +y, -z, +z.
  static const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  std::vector<collision_triangle> out;
  for (const auto& f : faces) {
    for (int t = 0; t < 2; ++t) {
      collision_triangle tri{};
      corner(f[0], tri.a);
      corner(f[1 + t], tri.b);
      corner(f[2 + t], tri.c);
      tri.flag = kind;
      out.push_back(tri);
    }
  }
  return out;
}

inline void apply(area_command c) { apply_area_command(c); }

}  // namespace physics_world_detail

// The world start, then the areas, objects and meshes of the spec.
inline void build_physics_world(const physics_world_spec& spec) {
  using namespace physics_world_detail;
  clear_collision_world();
  clear_world_tables();
  const domain_key domain{0, 0, uint8_t(spec.solid_ground ? 1 : 0)};
  std::vector<world_area> areas;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dx = -1; dx <= 1; ++dx)
      areas.push_back({uint8_t(spec.centre.area_x + dx), uint8_t(spec.centre.area_z + dz)});
  for (const world_area& a : areas) {
    area_command c{};
    c.kind = AREA_ENTER;
    c.area = a;
    c.object_slots = uint32_t(spec.objects.size() + 1);
    c.domain = domain;
    apply(std::move(c));
    put_area_domain_key(a, domain);
  }
  std::map<container_signature, physics_box> meshes;
  for (size_t n = 0; n < spec.objects.size(); ++n) {
    const physics_object& o = spec.objects[n];
    auto row = std::make_unique<cached_object>();
    std::memset(row.get(), 0, sizeof *row);
    row->row[4] = spec.centre.area_x;
    row->row[5] = spec.centre.area_z;
    store_u16(row->row + 6, uint16_t(n));
    for (int i = 0; i < 3; ++i) store_u16(row->row + 13 + 2 * i, o.origin[i]);
    const size_t count = std::min<size_t>(o.parts.size(), CACHED_MESH_ENTRIES);
    row->row[187] = uint8_t(count);
    for (size_t p = 0; p < count; ++p) {
      uint8_t* e = row->mesh_entries[p];
      for (int i = 0; i < 3; ++i) store_u16(e + 2 * i, uint16_t(o.parts[p].centre[i]));
      e[43] = 1;
      const container_signature s = box_signature(o.parts[p]);
      std::memcpy(e + 64, s.data(), 16);
      meshes[s] = o.parts[p];
    }
    area_command c{};
    c.kind = AREA_OBJECT_LOADED;
    c.object = std::move(row);
    apply(std::move(c));
  }
  for (const auto& [signature, box] : meshes) {
    std::vector<collision_triangle> triangles = box_triangles(box.half, box.kind);
    area_command c{};
    c.kind = AREA_COLLISION_MESH_READY;
    c.signature = signature;
    c.tree = std::make_unique<collision_tree>();
    build_collision_tree(triangles, *c.tree);
    for (int i = 0; i < 3; ++i) {
      c.bounds[i] = -box.half[i] * 100;
      c.bounds[3 + i] = box.half[i] * 100;
    }
    c.flagged_parts = 0;
    c.has_triangles = 1;
    apply(std::move(c));
  }
  for (const world_area& a : areas) {
    area_command c{};
    c.kind = AREA_LISTED;
    c.area = a;
    apply(std::move(c));
  }
  // Nothing fetches the meshes asked for: they are all here.
  while (take_container_wish()) {
  }
}
