// Small scenes for the ray tests: stored mesh containers, objects stored in
// OBJECT4 with their meshes, and the geometry cache emptied between tests
// (it outlives the scratch databases).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/crypto/sha2.h"
#include "scene/quaternions.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/geometry_cache.h"
#include "world/object_meshes.h"
#include "world/stored_containers.h"
#include "world/world_records.h"
#include "tests/world/mesh_builder.h"
#include "tests/world/object_test_util.h"

namespace ray_scene {

// Stores the container (inside the caller's transaction); its signature.
inline std::vector<uint8_t> stored(const std::vector<uint8_t>& mesh) {
  std::vector<uint8_t> sign(16);
  sha256_of_buffer(mesh, sign.data());
  store_container(CONTAINER_MESH, sign.data(), 0, mesh);
  return sign;
}

inline uint64_t identity() {
  uint64_t code = 0;
  quaternion_compress({0, 0, 0, 1}, code);
  return code;
}

// A 10 m square facing up, centred on the mesh's origin.
inline std::vector<uint8_t> floor_mesh() {
  return make_mesh({{0, {{{0, 1, 2, 3}}}}},
                   {{-5000, 0, -5000}, {-5000, 0, 5000}, {5000, 0, 5000}, {5000, 0, -5000}}, true);
}

// A 1 m high, 10 m wide wall in the plane x = 0 facing -x, from the
// mesh's origin up.
inline std::vector<uint8_t> wall_mesh() {
  return make_mesh({{0, {{{0, 1, 2, 3}}}}},
                   {{0, 0, -5000}, {0, 0, 5000}, {0, 1000, 5000}, {0, 1000, -5000}}, true);
}

struct mesh_spec {
  std::vector<uint8_t> signature;
  bool active = true;
  int16_t height = 0;  // offset above the object's origin
};

// An object stored in OBJECT4 with its meshes (identity rotations).
inline void put_object(uint32_t id, area_key area, uint16_t nr, uint16_t x, uint16_t height,
                       uint16_t z, const std::vector<mesh_spec>& meshes, int8_t level = 0) {
  std::vector<uint8_t> page0 = make_page0(area, nr, id);
  store_u16(page0.data() + object_page0::position, x);
  store_u16(page0.data() + object_page0::position + 2, height);
  store_u16(page0.data() + object_page0::position + 4, z);
  store_u64(page0.data() + object_page0::rotation, identity());
  page0[object_page0::level] = uint8_t(level);
  page0[object_page0::mesh_count] = uint8_t(meshes.size());
  mesh_table table;
  for (size_t i = 0; i < meshes.size(); ++i) {
    uint8_t* m = table.at(uint32_t(i));
    make_new_mesh(m, meshes[i].signature.data(), 1);
    store_u16(m + mesh_record::placement + 2, uint16_t(meshes[i].height));
    store_u64(m + mesh_record::placement + 6, identity());
    m[mesh_record::options + mesh_record::option_active] = meshes[i].active ? 1 : 0;
  }
  write_meshes(page0.data(), table);
  db_expect(db_insert(server_tables[server_row::OBJECT4], page0), "put_object() : db_insert()");
}

inline void drop_all_cached_areas() {
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z) {
      area_key a{uint8_t(x), uint8_t(z)};
      if (find_world_hash_index(a) >= 0) drop_cached_area(a);
    }
}

}  // namespace ray_scene
