// The world geometry cache on a scratch database: stored mesh containers
// decoded into triangles (short vertices x 100, parts of flag 1 left out,
// skinned meshes and out-of-range indices without geometry), shared
// geometries counted by use, object boxes placed in their area, and the
// overlap rules at the area's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "platform/clock.h"
#include "scene/quaternions.h"
#include "tables/object4_table.h"
#include "world/geometry_cache.h"
#include "world/stored_containers.h"
#include "mesh_builder.h"
#include "world_test_util.h"

namespace {

std::vector<uint8_t> store_mesh(const std::vector<uint8_t>& mesh) {
  std::vector<uint8_t> sign(16);
  sha256_of_buffer(mesh, sign.data());
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  store_container(CONTAINER_MESH, sign.data(), 0, mesh);
  EXPECT_EQ(t.commit(), 0);
  return sign;
}

uint64_t identity_rotation() {
  uint64_t code = 0;
  quaternion_compress({0, 0, 0, 1}, code);
  return code;
}

// Page 0 of object (id, nr) at local (x, height, z) in area (3, 4) with
// the meshes given by signature and active flag.
struct placed_object {
  uint8_t page0[object_record_size] = {};
  mesh_table meshes;
  placed_object(uint32_t id, uint16_t nr, uint16_t x, uint16_t z,
                const std::vector<std::pair<std::vector<uint8_t>, bool>>& m, int8_t level = 0) {
    page0[object4_table::x.offset] = 3;
    page0[object4_table::y.offset] = 4;
    page0[object4_table::exists.offset] = 1;
    store_u16(page0 + object4_table::nr.offset, nr);
    store_u32(page0 + object4_table::id.offset, id);
    store_u16(page0 + object_page0::position, x);
    store_u16(page0 + object_page0::position + 4, z);
    store_u64(page0 + object_page0::rotation, identity_rotation());
    page0[object_page0::level] = uint8_t(level);
    page0[object_page0::mesh_count] = uint8_t(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
      uint8_t* r = meshes.at(uint32_t(i));
      store_u64(r + mesh_record::placement + 6, identity_rotation());
      std::memcpy(r + mesh_record::mesh, m[i].first.data(), 16);
      r[mesh_record::options + mesh_record::option_active] = m[i].second ? 1 : 0;
    }
  }
};

const std::vector<std::array<int32_t, 3>> square = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};

TEST(GeometryCache, DecodesTrianglesPartByPart) {
  // Part 0: two squares; part 1 (flag 1): one square, stepped over; part 2:
  // one triangle with flag 7.
  std::vector<test_part> parts = {{0, {{{0, 1, 2, 3}}, {{0, 1, 2, 3}}}},
                                  {1, {{{0, 1, 2, 3}}}},
                                  {7, {{{0, 1, 2}}}}};
  std::vector<uint8_t> mesh = make_mesh(parts, square, true);
  ASSERT_TRUE(mesh_has_polygons(mesh));
  EXPECT_FALSE(check_mesh_blob_header(mesh));
  std::vector<collision_triangle> t;
  ASSERT_EQ(decode_mesh_triangles(t, mesh), 0);
  ASSERT_EQ(t.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t[size_t(i)].flag, 0);
  EXPECT_EQ(t[4].flag, 7);
  // Short vertices come out x 100; the last triangle is the part's own.
  std::vector<std::array<int32_t, 3>> got;
  for (const int32_t* v : {t[4].a, t[4].b, t[4].c}) got.push_back({v[0], v[1], v[2]});
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::array<int32_t, 3>>{{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1000}}));
  // Long vertices are taken as they are.
  std::vector<uint8_t> wide = make_mesh({{0, {{{0, 1, 2}}}}}, {{-7, 5, 3}, {70000, 5, 3}, {0, 5, 9}}, false);
  ASSERT_EQ(decode_mesh_triangles(t, wide), 0);
  ASSERT_EQ(t.size(), 1u);
  int32_t lo = std::min({t[0].a[0], t[0].b[0], t[0].c[0]});
  int32_t hi = std::max({t[0].a[0], t[0].b[0], t[0].c[0]});
  EXPECT_EQ(lo, -7);
  EXPECT_EQ(hi, 70000);
  // Skinned: no solid triangles.
  std::vector<uint8_t> skinned = make_mesh(parts, square, true, 4);
  EXPECT_TRUE(check_mesh_blob_header(skinned));
  ASSERT_EQ(decode_mesh_triangles(t, skinned), 0);
  EXPECT_TRUE(t.empty());
  // An index past the vertices: no geometry, no fault.
  std::vector<uint8_t> broken = make_mesh({{0, {{{0, 1, 9}}}}}, square, true);
  EXPECT_EQ(decode_mesh_triangles(t, broken), -1);
  EXPECT_TRUE(t.empty());
  // A good polygon, then a bad one: nothing at all, not half a mesh.
  std::vector<uint8_t> half = make_mesh({{0, {{{0, 1, 2}}, {{0, 1, 9}}}}}, square, true);
  EXPECT_EQ(decode_mesh_triangles(t, half), -1);
  EXPECT_TRUE(t.empty());
  // Bytes that are no mesh at all.
  EXPECT_EQ(decode_mesh_triangles(t, std::vector<uint8_t>(20, 0)), -1);
  EXPECT_FALSE(mesh_has_polygons(std::vector<uint8_t>(20, 0)));
}

TEST(GeometryCache, TreeCoversEveryTriangle) {
  std::vector<collision_triangle> in;
  for (int i = 0; i < 37; ++i) {
    collision_triangle t{};
    int32_t* v[3] = {t.a, t.b, t.c};
    for (int c = 0; c < 3; ++c) {
      v[c][0] = i * 100 + c * 7;
      v[c][1] = (i * 37) % 11 + c;
      v[c][2] = -i * 3 + c * c;
    }
    in.push_back(t);
  }
  collision_tree h;
  build_collision_tree(in, h);
  ASSERT_EQ(h.leaves.size(), 37u);
  ASSERT_FALSE(h.nodes.empty());
  EXPECT_LE(h.nodes.size(), 37u + 1);
  // Every leaf run is reached once from the root, and the runs hold each
  // triangle once.
  std::vector<int> covered(37, 0);
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    int32_t ref = stack.back();
    stack.pop_back();
    if (ref == COLLISION_NO_CHILD) continue;
    if (uint32_t(ref) & COLLISION_LEAF_BIT) {
      for (uint32_t i = uint32_t(ref) & ~COLLISION_LEAF_BIT;; ++i) {
        ASSERT_LT(i, h.leaves.size());
        covered[i]++;
        if (h.leaves[i].last) break;
      }
      continue;
    }
    const collision_node& n = h.nodes[size_t(ref)];
    for (int32_t c : {n.below, n.straddling, n.above}) stack.push_back(c);
  }
  for (int c : covered) EXPECT_EQ(c, 1);
  int32_t box[6];
  ASSERT_TRUE(mesh_geometry_box(box, h));
  EXPECT_EQ(std::vector<int32_t>(box, box + 6), (std::vector<int32_t>{0, 0, -108, 3614, 12, 4}));
}

TEST(GeometryCache, SharedGeometryBoxesAndOverlaps) {
  scratch_server_world w("geometry-cache");
  // A triangle from x = -1000 to 500 mm, z 0 to 100 mm, 50 mm high.
  std::vector<uint8_t> wide = store_mesh(make_mesh({{0, {{{0, 1, 2}}}}},
                                                   {{-1000, 0, 0}, {500, 50, 0}, {500, 0, 100}}, true));
  std::vector<uint8_t> span = store_mesh(make_mesh({{0, {{{0, 1, 2}}}}},
                                                   {{0, 0, 0}, {6553600, 0, 0}, {0, 0, 100}}, false));
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  uint32_t index = add_cached_area({3, 4});
  placed_object a(11, 1, 500, 1000, {{wide, true}}), b(12, 2, 30000, 1000, {{wide, true}}, 2);
  update_object_cache_slot(a.page0, a.meshes, index, true);
  update_object_cache_slot(b.page0, b.meshes, index, true);
  EXPECT_EQ(mesh_geometry_use_count(wide.data()), 2u);
  const object_cache_slot* sa = cached_object_slot({3, 4}, 1);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->object_id, 11u);
  EXPECT_EQ(std::vector<int32_t>(sa->box, sa->box + 6),
            (std::vector<int32_t>{-500, 0, 1000, 1000, 50, 1100}));
  const object_cache_slot* sb = cached_object_slot({3, 4}, 2);
  EXPECT_EQ(std::vector<int32_t>(sb->box, sb->box + 6),
            (std::vector<int32_t>{29000, 2 * 65536, 1000, 30500, 2 * 65536 + 50, 1100}));
  // a reaches into the area at dx = -1 only.
  const std::vector<overlap_entry>* west = find_overlap_list(area_hash_key({2, 4}));
  ASSERT_NE(west, nullptr);
  EXPECT_EQ(*west, (std::vector<overlap_entry>{{area_hash_key({3, 4}), 1}}));
  EXPECT_EQ(find_overlap_list(area_hash_key({4, 4})), nullptr);
  // A refresh releases one use and takes one again; moving a away from
  // the edge takes its registration back.
  store_u16(a.page0 + object_page0::position, 5000);
  refresh_object_mesh_cache(a.page0, a.meshes);
  EXPECT_EQ(mesh_geometry_use_count(wide.data()), 2u);
  EXPECT_TRUE(find_overlap_list(area_hash_key({2, 4}))->empty());
  // An inactive mesh keeps its geometry but no box: no overlap either.
  placed_object c(13, 3, 10, 10, {{wide, false}});
  update_object_cache_slot(c.page0, c.meshes, index, true);
  EXPECT_EQ(mesh_geometry_use_count(wide.data()), 3u);
  const object_cache_slot* sc = cached_object_slot({3, 4}, 3);
  EXPECT_GT(sc->box[0], sc->box[3]);
  EXPECT_GT(sc->box[2], sc->box[5]);
  EXPECT_TRUE(find_overlap_list(area_hash_key({2, 4}))->empty());
  // Exactly one area wide (65,536 mm): stays home.
  placed_object d(14, 4, 0, 100, {{span, true}});
  update_object_cache_slot(d.page0, d.meshes, index, true);
  const object_cache_slot* sd = cached_object_slot({3, 4}, 4);
  EXPECT_EQ(sd->box[0], 0);
  EXPECT_EQ(sd->box[3], 65535);
  EXPECT_EQ(find_overlap_list(area_hash_key({4, 4})), nullptr);
  // Deleting releases the uses; the last release frees the entry.
  forget_object_in_geometry_cache(a.page0);
  forget_object_in_geometry_cache(b.page0);
  forget_object_in_geometry_cache(c.page0);
  EXPECT_EQ(mesh_geometry_use_count(wide.data()), 0u);
  EXPECT_EQ(cached_object_slot({3, 4}, 1)->object_id, 0u);
  drop_cached_area({3, 4});
  EXPECT_EQ(mesh_geometry_use_count(span.data()), 0u);
  EXPECT_EQ(find_world_hash_index({3, 4}), -1);
  ASSERT_EQ(t.commit(), 0);
}

TEST(GeometryCache, ABrokenStoredMeshHasNoGeometry) {
  scratch_server_world w("geometry-broken");
  std::vector<uint8_t> bad = store_mesh(make_mesh({{0, {{{0, 1, 9}}}}}, square, true));
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  mesh_geometry* g = get_mesh_geometry(bad.data());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->geometry, nullptr);
  EXPECT_EQ(g->use_count, 1u);
  release_mesh_geometry(g);
  EXPECT_EQ(mesh_geometry_use_count(bad.data()), 0u);
  ASSERT_EQ(t.commit(), 0);
}

// The minute step looks at one entry under its cursor: an area no ray
// needed for 7 days goes (the entry moved into its slot is looked at next), the
// others stay; past the last entry the cursor starts again. Near the wrap
// of the 32-bit clock.
TEST(GeometryCache, IdleAreasAreEvictedOneEntryPerMinute) {
  const uint32_t t0 = 0xFFFF0000u, week = AREA_CACHE_IDLE_LIMIT_MS;
  use_manual_clock(134168295000000000LL, t0, 0);
  // What earlier tests left: whatever its last use, an entry is idle at
  // three of four times a quarter of the clock apart.
  for (uint32_t i = 0; cached_area_count() > 0 && i < 100000; i++)
    evict_idle_area_cache_entry(i * 0x40000000u);
  ASSERT_EQ(cached_area_count(), 0u);
  evict_idle_area_cache_entry(t0);  // the cursor back at the first entry
  for (uint8_t x : {10, 11, 12}) (void)add_cached_area({x, 20});
  touch_cached_area(add_cached_area({11, 20}), t0 + 3 * 86400000u);  // a ray needs 11,20
  const uint32_t now = t0 + week + 1;
  evict_idle_area_cache_entry(t0 + week);  // not yet: exactly 7 days
  EXPECT_EQ(cached_area_count(), 3u);
  evict_idle_area_cache_entry(now);  // the cursor moved on to 11,20: kept
  EXPECT_EQ(cached_area_count(), 3u);
  evict_idle_area_cache_entry(now);  // 12,20 goes
  EXPECT_EQ(cached_area_count(), 2u);
  evict_idle_area_cache_entry(now);  // past the end: back to the first
  evict_idle_area_cache_entry(now);  // 10,20 goes; 11,20 moves into its slot
  EXPECT_EQ(cached_area_count(), 1u);
  evict_idle_area_cache_entry(now);
  EXPECT_EQ(cached_area_count(), 1u);
  EXPECT_GE(find_world_hash_index({11, 20}), 0);
  EXPECT_LT(find_world_hash_index({10, 20}), 0);
  EXPECT_LT(find_world_hash_index({12, 20}), 0);
  drop_cached_area({11, 20});
  set_clock_source(nullptr);
}

}  // namespace
