// The moving bodies' sweeps against a collision world built from its area
// commands: object parts (times, normals, points, kinds, parts, frames and
// neighbouring areas, the second pass, the closed volumes), other avatars,
// the wheels' ray, and the registrations with their area and domain
// verdicts and the avatars' entries.
#include "client/world/body_sweeps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "client/world/avatar_messages.h"
#include "client/world/avatar_table.h"
#include "client/world/container_wishes.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "scene/ellipsoid_sweeps.h"
#include "scene/quaternions.h"
#include "render/render_consumers.h"

namespace {

constexpr world_area A{10, 20};
constexpr world_area EAST{11, 20};

container_signature sign(uint8_t n) {
  container_signature s{};
  s[0] = n, s[15] = 0x5A;
  return s;
}

struct part_spec {
  int16_t x = 0, y = 0, z = 0;
  uint8_t active = 1;
  container_signature mesh{};
  uint64_t rotation = 0;
};

std::unique_ptr<cached_object> row(world_area a, uint16_t number, const std::vector<part_spec>& parts,
                                   uint16_t px, uint16_t py, uint16_t pz, uint64_t rotation = 0,
                                   int8_t level = 0) {
  auto o = std::make_unique<cached_object>();
  std::memset(o.get(), 0, sizeof *o);
  o->row[4] = a.area_x, o->row[5] = a.area_z;
  store_u16(o->row + 6, number);
  store_u16(o->row + 13, px), store_u16(o->row + 15, py), store_u16(o->row + 17, pz);
  store_u64(o->row + 19, rotation);
  o->row[27] = uint8_t(level);
  o->row[187] = uint8_t(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = o->mesh_entries[i];
    store_u16(e, uint16_t(parts[i].x)), store_u16(e + 2, uint16_t(parts[i].y)),
        store_u16(e + 4, uint16_t(parts[i].z));
    store_u64(e + 6, parts[i].rotation);
    e[43] = parts[i].active;
    std::memcpy(e + 64, parts[i].mesh.data(), 16);
  }
  return o;
}

void enter(world_area a, uint32_t domain_id = 0) {
  area_command c{};
  c.kind = AREA_ENTER, c.area = a, c.object_slots = 16, c.domain = {domain_id, 0, 1};
  apply_area_command(c);
  put_area_domain_key(a, {domain_id, 0, 1});
}

void listed(world_area a) {
  area_command c{};
  c.kind = AREA_LISTED, c.area = a;
  apply_area_command(c);
}

void load(std::unique_ptr<cached_object> o) {
  area_command c{};
  c.kind = AREA_OBJECT_LOADED, c.object = std::move(o);
  apply_area_command(c);
}

struct mm_triangle {
  double a[3], b[3], c[3];
};

void mesh(const container_signature& s, const std::vector<mm_triangle>& tris, uint8_t kind,
          uint8_t flagged = 0) {
  std::vector<collision_triangle> t;
  for (const mm_triangle& m : tris) {
    collision_triangle c{};
    for (int k = 0; k < 3; ++k) {
      c.a[k] = int32_t(std::lround(m.a[k] * 100));
      c.b[k] = int32_t(std::lround(m.b[k] * 100));
      c.c[k] = int32_t(std::lround(m.c[k] * 100));
    }
    c.flag = kind;
    t.push_back(c);
  }
  area_command c{};
  c.kind = AREA_COLLISION_MESH_READY;
  c.signature = s;
  c.tree = std::make_unique<collision_tree>();
  build_collision_tree(t, *c.tree);
  c.has_triangles = collision_tree_leaf_bounds(*c.tree, c.bounds) ? 1 : 0;
  c.flagged_parts = flagged;
  apply_area_command(c);
}

// A square of side 2h at height y facing up.
std::vector<mm_triangle> floor_square(double h, double y = 0) {
  return {{{-h, y, -h}, {-h, y, h}, {h, y, -h}}, {{h, y, h}, {h, y, -h}, {-h, y, h}}};
}

// A square in the plane x = 0 facing +x.
std::vector<mm_triangle> wall_square(double h) {
  return {{{0, -h, -h}, {0, h, -h}, {0, -h, h}}, {{0, h, h}, {0, -h, h}, {0, h, -h}}};
}

// The closed box of half size h around the origin, every face outward.
std::vector<mm_triangle> closed_box(double h) {
  std::vector<mm_triangle> out;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = -1; side <= 1; side += 2) {
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      double corner[4][3];
      const int su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
      for (int i = 0; i < 4; ++i) {
        corner[i][axis] = side * h, corner[i][u] = su[i] * h, corner[i][v] = sv[i] * h;
      }
      for (int tri = 0; tri < 2; ++tri) {
        mm_triangle t;
        const int idx[2][3] = {{0, 1, 2}, {0, 2, 3}};
        std::memcpy(t.a, corner[idx[tri][0]], 24);
        std::memcpy(t.b, corner[idx[tri][1]], 24);
        std::memcpy(t.c, corner[idx[tri][2]], 24);
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) e1[k] = t.b[k] - t.a[k], e2[k] = t.c[k] - t.a[k];
        double n_axis = (axis == 0)   ? e1[1] * e2[2] - e1[2] * e2[1]
                        : (axis == 1) ? e1[2] * e2[0] - e1[0] * e2[2]
                                      : e1[0] * e2[1] - e1[1] * e2[0];
        if (n_axis * side < 0) std::swap(t.b, t.c);
        out.push_back(t);
      }
    }
  }
  return out;
}

world_position body_at(world_area a, float x, float y, float z, int8_t level = 0) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  quaternion_to_matrix(p.orientation, p.orientation_matrix);
  p.area_x = a.area_x, p.area_z = a.area_z, p.level = level;
  return p;
}

uint32_t key_of(world_area a, uint16_t slot) { return object_collision_key(slot, world_area_key(a)); }

// A 36-byte block at a position (whole mm inside area a).
std::array<uint8_t, AVATAR_STATE_SIZE> block_at(world_area a, float x, float y, float z, int8_t level = 0,
                                                uint32_t carrier = 0) {
  std::array<uint8_t, AVATAR_STATE_SIZE> b{};
  world_position p = body_at(a, x, y, z, level);
  packed_position packed;
  pack_area_position(p, packed);
  store_packed_position(packed, b.data());
  std::memcpy(b.data() + avatar_state_at::CARRIER_OBJECT, &carrier, 4);
  return b;
}

uint16_t own_id = 900;
bool private_allowed = false;
int teleports = 0;

class body_sweeps : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world_tables();
    clear_avatar_bodies();
    clear_container_wishes();
    domain_hooks = {};
    own_id = 900;
    private_allowed = false;
    teleports = 0;
    set_body_sweep_hooks({.own_avatar_id = [](uint16_t& out) {
                            out = own_id;
                            return true;
                          },
                          .private_domains_allowed = [] { return private_allowed; },
                          .teleport_to_start_point = [] { ++teleports; }});
  }
  void TearDown() override {
    clear_avatar_bodies();
    clear_world_tables();
    clear_container_wishes();
    set_body_sweep_hooks({});
  }
  // Every area from (x0, z0) to (x1, z1) entered, listed and complete.
  static void grid(int x0, int x1, int z0, int z1, uint32_t domain_id = 0) {
    for (int x = x0; x <= x1; ++x)
      for (int z = z0; z <= z1; ++z) {
        world_area a{uint8_t(x), uint8_t(z)};
        enter(a, domain_id);
        listed(a);
      }
  }
  // A domain's entry with its information: rank and the private byte.
  static void domain(uint32_t id, int8_t rank, uint8_t is_private) {
    open_domain(id);
    domain_info info{};
    store_u32(info.bytes, id);
    info.bytes[4] = uint8_t(rank);
    info.bytes[5 + 7] = is_private;
    domain_entry before;
    ASSERT_TRUE(replace_domain_info(info, before));
  }
};

// ---- The surface table ---------------------------------------------------------

TEST_F(body_sweeps, the_surface_table_and_its_bounds) {
  EXPECT_EQ(surface_of_kind(0).friction, 0.0f);
  EXPECT_EQ(surface_of_kind(1).second, 1.2f);
  EXPECT_EQ(surface_of_kind(8).friction, 0.5f);
  EXPECT_EQ(surface_of_kind(8).second, 1000.0f);
  EXPECT_EQ(surface_of_kind(12).third, 0.96f);
  EXPECT_EQ(surface_of_kind(22).second, 20.0f);
  EXPECT_DEATH((void)surface_of_kind(23), "surface kind");
}

// ---- Object sweeps -------------------------------------------------------------

TEST_F(body_sweeps, a_falling_body_meets_the_floor_at_its_time_with_normal_point_kind_and_part) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 3, {{.active = 0, .mesh = sign(1)}, {.mesh = sign(1)}}, 20000, 1000, 20000));
  mesh(sign(1), floor_square(5000), 5);
  const world_position body = body_at(A, 20500, 4000, 20300);
  const float v[3] = {0, -1000, 0};
  float limit = 5;
  body_hit hit;
  ASSERT_TRUE(sweep_object_parts(body, v, key_of(A, 3), false, limit, hit));
  EXPECT_NEAR(hit.time, 2.1, 1e-5);
  EXPECT_EQ(limit, hit.time);
  EXPECT_NEAR(hit.normal[1], 1, 1e-6);
  EXPECT_NEAR(hit.point[0], 20500, 0.01);
  EXPECT_NEAR(hit.point[1], 1000, 0.01);
  EXPECT_NEAR(hit.point[2], 20300, 0.01);
  EXPECT_EQ(hit.kind, 5);
  EXPECT_EQ(hit.part, 1u);
  // Short of it, or a missing object or area: nothing.
  limit = 2.0f;
  EXPECT_FALSE(sweep_object_parts(body, v, key_of(A, 3), false, limit, hit));
  EXPECT_EQ(limit, 2.0f);
  limit = 5;
  EXPECT_FALSE(sweep_object_parts(body, v, key_of(A, 4), false, limit, hit));
  EXPECT_FALSE(sweep_object_parts(body, v, key_of(A, 300), false, limit, hit));
  EXPECT_FALSE(sweep_object_parts(body, v, key_of({1, 1}, 3), false, limit, hit));
}

TEST_F(body_sweeps, a_body_in_the_next_area_meets_a_wall_across_the_border) {
  grid(A.area_x, EAST.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(2)}}, 65000, 1000, 20000));
  mesh(sign(2), wall_square(3000), 7);
  // 800 mm into the next area, 1336 mm from the wall: 1036 mm to go.
  const world_position body = body_at(EAST, 800, 1000, 20000);
  const float v[3] = {-1000, 0, 0};
  float limit = 3;
  body_hit hit;
  ASSERT_TRUE(sweep_object_parts(body, v, key_of(A, 1), false, limit, hit));
  EXPECT_NEAR(hit.time, 1.036, 1e-5);
  EXPECT_NEAR(hit.normal[0], 1, 1e-6);
  EXPECT_NEAR(hit.point[0], -536, 0.01) << "in the body's own area";
  EXPECT_NEAR(hit.point[1], 1000, 0.01);
  EXPECT_EQ(hit.kind, 7);
}

TEST_F(body_sweeps, turned_parts_give_the_times_of_every_triangle_placed_by_hand) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  std::mt19937_64 rng(56);
  std::uniform_real_distribution<double> u(-1, 1);
  // Triangles in the part's frame, the part and the object both turned.
  std::vector<mm_triangle> tris;
  for (int i = 0; i < 40; ++i) {
    mm_triangle t;
    double centre[3] = {3000 * u(rng), 3000 * u(rng), 3000 * u(rng)};
    for (double* p : {t.a, t.b, t.c})
      for (int k = 0; k < 3; ++k) p[k] = centre[k] + 1500 * u(rng);
    tris.push_back(t);
  }
  quaternion qp, qo;
  quaternion_from_euler(0.7, -0.4, 1.1, qp);
  quaternion_from_euler(-2.0, 0.3, 0.2, qo);
  uint64_t cp, co;
  quaternion_compress(qp, cp);
  quaternion_compress(qo, co);
  load(row(A, 2, {{.x = 300, .y = -200, .z = 100, .mesh = sign(3), .rotation = cp}}, 30000, 8000, 30000, co));
  mesh(sign(3), tris, 4);
  const rigid_transform& f = client_area_at(find_area_index(A)).slots.at(2).parts.at(0).frame;
  auto unit = [](double x, double y, double z) { return sweep_vector{x / 300, y / 900, z / 300}; };
  int hits = 0;
  for (int n = 0; n < 400; ++n) {
    const double bx = 30000 + 9000 * u(rng), by = 8000 + 9000 * u(rng), bz = 30000 + 9000 * u(rng);
    // Most of them towards the object, the rest anywhere.
    const double k = n % 4 == 0 ? 0 : 0.5 + 0.5 * u(rng);
    const float v[3] = {float((30000 - bx) * k + 4000 * u(rng)), float((8000 - by) * k + 4000 * u(rng)),
                        float((30000 - bz) * k + 4000 * u(rng))};
    // Every triangle by hand, no tree and no box.
    double best = 1.5;
    bool expect = false;
    for (const mm_triangle& t : tris) {
      sweep_vector w[3];
      const double* src[3] = {t.a, t.b, t.c};
      for (int k = 0; k < 3; ++k) {
        const double local[3] = {std::lround(src[k][0] * 100) * 0.01, std::lround(src[k][1] * 100) * 0.01,
                                 std::lround(src[k][2] * 100) * 0.01};
        double p[3];
        for (int c = 0; c < 3; ++c)
          p[c] = local[0] * double(f.rotation.m[0][c]) + local[1] * double(f.rotation.m[1][c]) +
                 local[2] * double(f.rotation.m[2][c]) + double((&f.origin.x)[c]);
        w[k] = unit(p[0], p[1], p[2]);
      }
      sweep_contact c;
      if (sweep_sphere_triangle(w[0], w[1], w[2], unit(float(bx), float(by), float(bz)),
                                unit(v[0], v[1], v[2]), best, c)) {
        best = c.time;
        expect = true;
      }
    }
    float limit = 1.5f;
    body_hit hit;
    bool got = sweep_object_parts(body_at(A, float(bx), float(by), float(bz)), v, key_of(A, 2), false, limit, hit);
    ASSERT_EQ(got, expect) << n;
    if (got) {
      EXPECT_NEAR(hit.time, best, 1e-4) << n;
    }
    hits += got;
  }
  EXPECT_GT(hits, 60);
}

// Far parts are dropped before their query box is made: a wall reached only
// at the end of a long sweep, in every direction and on turned parts, is
// still met, at the time of the body's reach along its normal.
TEST_F(body_sweeps, a_wall_met_at_the_end_of_a_long_sweep_in_any_direction_is_not_dropped) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  struct turn {
    double yaw, pitch, roll;
  };
  const turn turns[] = {{0, 0, 0},       {3.14159265, 0, 0}, {1.5707963, 0, 0}, {-1.5707963, 0, 0},
                        {0, 1.5707963, 0}, {0, -1.5707963, 0}, {0.7, -0.4, 1.1},  {-2.0, 0.3, 0.2}};
  std::vector<part_spec> parts;
  for (const turn& t : turns) {
    quaternion q;
    quaternion_from_euler(t.yaw, t.pitch, t.roll, q);
    uint64_t packed;
    quaternion_compress(q, packed);
    parts.push_back({.mesh = sign(7), .rotation = packed});
  }
  load(row(A, 2, parts, 30000, 20000, 30000));
  mesh(sign(7), wall_square(1000), 4);
  const collision_slot& slot = client_area_at(find_area_index(A)).slots.at(2);
  for (size_t i = 0; i < slot.parts.size(); ++i) {
    const rigid_transform& f = slot.parts[i].frame;
    // The wall's front in the area: the part's local x axis.
    const double n[3] = {f.rotation.m[0][0], f.rotation.m[0][1], f.rotation.m[0][2]};
    const double reach = std::sqrt(300.0 * n[0] * 300.0 * n[0] + 900.0 * n[1] * 900.0 * n[1] +
                                   300.0 * n[2] * 300.0 * n[2]);
    for (double distance : {2000.0, 9000.0}) {
      const world_position body = body_at(A, float(f.origin.x + n[0] * distance), float(f.origin.y + n[1] * distance),
                                          float(f.origin.z + n[2] * distance));
      const double speed = 700;
      const float v[3] = {float(-n[0] * speed), float(-n[1] * speed), float(-n[2] * speed)};
      const double meets = (distance - reach) / speed;
      // The other parts lie in the same plane or across the body's way; only
      // the time of this one is sure, so each part is swept alone.
      for (double past : {0.02, -0.02}) {
        float limit = float(meets + past);
        body_hit hit;
        std::vector<part_spec> one(parts.size(), part_spec{.active = 0, .mesh = sign(7)});
        one[i] = parts[i];
        load(row(A, 3, one, 30000, 20000, 30000));
        const bool got = sweep_object_parts(body, v, key_of(A, 3), false, limit, hit);
        ASSERT_EQ(got, past > 0) << i << " " << distance;
        if (got) {
          EXPECT_NEAR(hit.time, meets, 2e-3) << i << " " << distance;
          EXPECT_EQ(hit.part, i);
        }
      }
    }
  }
}

// Many small turned parts in one object, some far and some in the way, held
// to every triangle swept by hand: no part the sweep drops early had a hit.
TEST_F(body_sweeps, the_parts_of_a_large_object_give_the_first_hit_of_every_triangle_by_hand) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  std::mt19937_64 rng(117);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<mm_triangle>> meshes;
  for (uint8_t m = 0; m < 4; ++m) {
    std::vector<mm_triangle> tris;
    for (int i = 0; i < 6; ++i) {
      mm_triangle t;
      for (double* p : {t.a, t.b, t.c})
        for (int k = 0; k < 3; ++k) p[k] = 400 * u(rng);
      tris.push_back(t);
    }
    meshes.push_back(tris);
  }
  std::vector<part_spec> parts;
  std::vector<int> mesh_of;
  for (int p = 0; p < int(CACHED_MESH_ENTRIES); ++p) {
    quaternion q;
    // Half the parts share a turn, as the parts of an object mostly do.
    if (p % 2) {
      quaternion_from_euler(0.3, 0.2, -0.5, q);
    } else {
      quaternion_from_euler(3 * u(rng), 1.5 * u(rng), 3 * u(rng), q);
    }
    uint64_t packed;
    quaternion_compress(q, packed);
    mesh_of.push_back(p % 4);
    parts.push_back({.x = int16_t(6000 * u(rng)), .y = int16_t(3000 * u(rng)), .z = int16_t(6000 * u(rng)),
                     .mesh = sign(uint8_t(20 + p % 4)), .rotation = packed});
  }
  load(row(A, 2, parts, 30000, 8000, 30000));
  for (uint8_t m = 0; m < 4; ++m) mesh(sign(uint8_t(20 + m)), meshes[m], 3);
  const collision_slot& slot = client_area_at(find_area_index(A)).slots.at(2);
  auto unit = [](double x, double y, double z) { return sweep_vector{x / 300, y / 900, z / 300}; };
  int hits = 0;
  for (int n = 0; n < 1500; ++n) {
    const double bx = 30000 + 7000 * u(rng), by = 8000 + 3500 * u(rng), bz = 30000 + 7000 * u(rng);
    const double speed = n % 3 == 0 ? 300 : 3000;
    const float v[3] = {float(speed * u(rng)), float(speed * u(rng)), float(speed * u(rng))};
    const float start_limit = float(0.05 + 2 * (u(rng) + 1));
    double best = start_limit;
    bool expect = false;
    for (size_t p = 0; p < slot.parts.size(); ++p) {
      const rigid_transform& f = slot.parts[p].frame;
      for (const mm_triangle& t : meshes[size_t(mesh_of[p])]) {
        sweep_vector w[3];
        const double* src[3] = {t.a, t.b, t.c};
        for (int k = 0; k < 3; ++k) {
          const double local[3] = {std::lround(src[k][0] * 100) * 0.01, std::lround(src[k][1] * 100) * 0.01,
                                   std::lround(src[k][2] * 100) * 0.01};
          double q[3];
          for (int c = 0; c < 3; ++c)
            q[c] = local[0] * double(f.rotation.m[0][c]) + local[1] * double(f.rotation.m[1][c]) +
                   local[2] * double(f.rotation.m[2][c]) + double((&f.origin.x)[c]);
          w[k] = unit(q[0], q[1], q[2]);
        }
        sweep_contact c;
        if (sweep_sphere_triangle(w[0], w[1], w[2], unit(float(bx), float(by), float(bz)), unit(v[0], v[1], v[2]),
                                  best, c)) {
          best = c.time;
          expect = true;
        }
      }
    }
    float limit = start_limit;
    body_hit hit;
    const bool got =
        sweep_object_parts(body_at(A, float(bx), float(by), float(bz)), v, key_of(A, 2), false, limit, hit);
    ASSERT_EQ(got, expect) << n;
    if (got) EXPECT_NEAR(hit.time, best, 1e-4) << n;
    hits += got;
  }
  EXPECT_GT(hits, 150);
}

TEST_F(body_sweeps, the_second_pass_tests_no_element_of_kind_1) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(4)}}, 20000, 1000, 20000));
  mesh(sign(4), floor_square(5000), 1, 1);
  const world_position body = body_at(A, 20000, 4000, 20000);
  const float v[3] = {0, -1000, 0};
  float limit = 5;
  body_hit hit;
  ASSERT_TRUE(sweep_object_parts(body, v, key_of(A, 1), false, limit, hit));
  EXPECT_NEAR(hit.time, 2.1, 1e-5);
  EXPECT_EQ(hit.kind, 1);
  limit = 5;
  EXPECT_FALSE(sweep_object_parts(body, v, key_of(A, 1), true, limit, hit));
}

TEST_F(body_sweeps, a_body_inside_a_closed_volume_is_hit_at_once_with_kind_1) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(5)}}, 20000, 5000, 20000));
  mesh(sign(5), closed_box(2000), 1, 1);
  const float v[3] = {1000, 0, 0};
  float limit = 1;
  body_hit hit;
  // Inside: time 0, kind 1, the body's own position, normal -v.
  const world_position inside = body_at(A, 20100, 5200, 19900);
  ASSERT_TRUE(sweep_object_parts(inside, v, key_of(A, 1), false, limit, hit));
  EXPECT_EQ(hit.time, 0);
  EXPECT_EQ(limit, 0);
  EXPECT_EQ(hit.kind, 1);
  EXPECT_EQ(hit.part, 0u);
  EXPECT_EQ(hit.point[0], 20100);
  EXPECT_EQ(hit.point[1], 5200);
  EXPECT_EQ(hit.point[2], 19900);
  EXPECT_NEAR(hit.normal[0], -1, 1e-6);
  // Standing still inside: -v itself, zero.
  const float still[3] = {0, 0, 0};
  limit = 1;
  ASSERT_TRUE(sweep_object_parts(inside, still, key_of(A, 1), false, limit, hit));
  EXPECT_EQ(hit.normal[0], 0);
  EXPECT_EQ(hit.normal[1], 0);
  // Touching a face from outside: that face's normal.
  const world_position beside = body_at(A, 22200, 5000, 20000);
  limit = 1;
  ASSERT_TRUE(sweep_object_parts(beside, v, key_of(A, 1), false, limit, hit));
  EXPECT_EQ(hit.time, 0);
  EXPECT_NEAR(hit.normal[0], 1, 1e-6);
  // The second pass, or a space without the test: no hit from inside.
  limit = 1;
  EXPECT_FALSE(sweep_object_parts(inside, v, key_of(A, 1), true, limit, hit));
  sweep_space space = avatar_sweep_space();
  space.closed_volume_test = false;
  limit = 1;
  EXPECT_FALSE(sweep_object_parts(inside, v, key_of(A, 1), false, limit, hit, &space));
  // Far outside, moving in: a plain sweep onto the face.
  const world_position far = body_at(A, 14000, 5000, 20000);
  limit = 5;
  ASSERT_TRUE(sweep_object_parts(far, v, key_of(A, 1), false, limit, hit));
  EXPECT_NEAR(hit.time, (18000 - 300 - 14000) / 1000.0, 1e-5);
  EXPECT_NEAR(hit.normal[0], -1, 1e-6);
}

TEST_F(body_sweeps, a_vehicle_space_sweeps_its_own_ellipsoid) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(6)}}, 20000, 1000, 20000));
  mesh(sign(6), floor_square(8000), 9);
  // A box ellipsoid of half sizes 2000, 500, 1000.
  sweep_space space{{{{1 / 2000.0f, 0, 0}, {0, 1 / 500.0f, 0}, {0, 0, 1 / 1000.0f}}},
                    {{{2000, 0, 0}, {0, 500, 0}, {0, 0, 1000}}},
                    false};
  const float v[3] = {0, -500, 0};
  float limit = 10;
  body_hit hit;
  ASSERT_TRUE(sweep_object_parts(body_at(A, 20000, 3000, 20000), v, key_of(A, 1), false, limit, hit, &space));
  EXPECT_NEAR(hit.time, (3000 - 500 - 1000) / 500.0, 1e-5);
  EXPECT_NEAR(hit.point[1], 1000, 0.01);
}

TEST_F(body_sweeps, an_element_of_an_unknown_surface_kind_reports_kind_0) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(7)}}, 20000, 1000, 20000));
  mesh(sign(7), floor_square(5000), 200);
  const float v[3] = {0, -1000, 0};
  float limit = 5;
  body_hit hit;
  ASSERT_TRUE(sweep_object_parts(body_at(A, 20000, 4000, 20000), v, key_of(A, 1), false, limit, hit));
  EXPECT_EQ(hit.kind, 0);
  (void)surface_of_kind(hit.kind);
}

TEST_F(body_sweeps, the_wheel_ray_finds_the_nearest_front_face_and_its_kind) {
  grid(A.area_x, A.area_x, A.area_z, A.area_z);
  load(row(A, 1, {{.mesh = sign(8)}, {.y = 500, .mesh = sign(8)}}, 20000, 1000, 20000));
  mesh(sign(8), floor_square(5000), 6);
  const float down[3] = {0, -1, 0};
  float d = 5000;
  uint8_t kind = 0;
  ASSERT_TRUE(ray_object_parts(body_at(A, 21000, 3000, 21000), down, key_of(A, 1), d, kind));
  EXPECT_NEAR(d, 1500, 0.01) << "the upper part first";
  EXPECT_EQ(kind, 6);
  d = 1400;
  EXPECT_FALSE(ray_object_parts(body_at(A, 21000, 3000, 21000), down, key_of(A, 1), d, kind));
  const float up[3] = {0, 1, 0};
  d = 5000;
  EXPECT_FALSE(ray_object_parts(body_at(A, 21000, 0, 21000), up, key_of(A, 1), d, kind)) << "from behind";
}

// ---- Avatar sweeps -------------------------------------------------------------

TEST_F(body_sweeps, avatars_meet_as_ellipsoids_except_coincident_parting_or_on_the_ignored_seat) {
  grid(A.area_x, EAST.area_x, A.area_z, A.area_z);
  auto other = block_at(A, 30000, 1000, 30000, 0, 0);
  note_avatar_state(7, other.data());
  const float v[3] = {-1000, 0, 0}, still[3] = {0, 0, 0};
  float limit = 3;
  body_hit hit;
  // 2000 mm apart on x: the unit spheres touch after 2000 - 600 mm.
  ASSERT_TRUE(sweep_avatar(body_at(A, 32000, 1000, 30000), v, 7, 0xFFFFFFFF, still, limit, hit));
  EXPECT_NEAR(hit.time, 1.4, 1e-5);
  EXPECT_NEAR(hit.normal[0], 1, 1e-6);
  EXPECT_NEAR(hit.point[0], 30300, 0.01);
  EXPECT_NEAR(hit.point[1], 1000, 0.01);
  // Across the border, the point in the body's area.
  note_avatar_state(8, block_at(A, 65000, 1000, 30000).data());
  limit = 3;
  ASSERT_TRUE(sweep_avatar(body_at(EAST, 1464, 1000, 30000), v, 8, 0xFFFFFFFF, still, limit, hit));
  EXPECT_NEAR(hit.time, 1.4, 1e-4);
  EXPECT_NEAR(hit.point[0], 65300 - 65536, 0.01);
  // Coincident centres, moving apart, an unknown avatar: none.
  limit = 3;
  EXPECT_FALSE(sweep_avatar(body_at(A, 30010, 1000, 30000), v, 7, 0xFFFFFFFF, still, limit, hit));
  const float away[3] = {1000, 0, 0};
  EXPECT_FALSE(sweep_avatar(body_at(A, 32000, 1000, 30000), away, 7, 0xFFFFFFFF, still, limit, hit));
  EXPECT_FALSE(sweep_avatar(body_at(A, 32000, 1000, 30000), v, 99, 0xFFFFFFFF, still, limit, hit));
  // Seated on the object to ignore: none; on another: a hit.
  note_avatar_state(9, block_at(A, 30000, 1000, 30000, 0, 4444).data());
  EXPECT_FALSE(sweep_avatar(body_at(A, 32000, 1000, 30000), v, 9, 4444, still, limit, hit));
  EXPECT_TRUE(sweep_avatar(body_at(A, 32000, 1000, 30000), v, 9, 4445, still, limit, hit));
}

// ---- Registration ----------------------------------------------------------------

TEST_F(body_sweeps, a_descending_sweep_looks_20_mm_down_and_pairs_with_what_lies_there) {
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  // A floor whose box ends 10 mm under the body's box.
  load(row(A, 1, {{.mesh = sign(9)}}, 20000, 1000, 20000));
  mesh(sign(9), floor_square(5000), 8);
  const world_position body = body_at(A, 20000, 1000 + 903 + 12, 20000);
  const float slow_down[3] = {0, -10, 0}, level[3] = {0, 0, 0};
  ASSERT_TRUE(gather_collision_candidates(body, level, 0.1f));
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(own_id), key_of(A, 1)));
  ASSERT_TRUE(gather_collision_candidates(body, slow_down, 0.1f));
  uint8_t block[36];
  float d[3];
  ASSERT_TRUE(avatar_collision_block(own_id, block, d));
  EXPECT_EQ(d[1], -20.0f);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(own_id), key_of(A, 1)));
  uint32_t other = 0;
  int candidates = 0;
  for (const collision_pair& p : collision_pairs())
    if (candidate_of(p, avatar_collision_key(own_id), other)) ++candidates;
  EXPECT_EQ(candidates, 1);
  EXPECT_EQ(other, key_of(A, 1));
}

TEST_F(body_sweeps, an_area_near_the_sweep_missing_or_incomplete_stops_it) {
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  enter({uint8_t(A.area_x + 2), A.area_z});  // entered, not listed
  const float v[3] = {1000, 0, 0};
  const world_position middle = body_at(A, 30000, 1000, 30000);
  EXPECT_TRUE(gather_collision_candidates(middle, v, 0.5f));
  // 64000 mm beyond the box reaches the incomplete area.
  const world_position east = body_at(A, 62000, 1000, 30000);
  EXPECT_FALSE(gather_collision_candidates(east, v, 5.0f));
  const float far[3] = {5000, 0, 0};
  EXPECT_EQ(register_avatar_body(own_id, far, block_at(A, 62000, 1000, 30000).data()), SWEEP_AREAS_MISSING);
  const float west[3] = {-5000, 0, 0};
  EXPECT_FALSE(gather_collision_candidates(body_at(A, 2000, 1000, 30000), west, 1.0f)) << "x - 2 not entered";
  // Other avatars are not checked.
  EXPECT_EQ(register_avatar_body(5, far, block_at(A, 62000, 1000, 30000).data()), 0);
}

TEST_F(body_sweeps, a_closed_border_300_mm_away_gives_minus_2_and_a_closed_area_minus_3) {
  grid(A.area_x - 1, A.area_x, A.area_z - 1, A.area_z + 1, 0);
  grid(EAST.area_x, EAST.area_x + 2, A.area_z - 1, A.area_z + 1, 77);
  domain(77, -1, 0);
  const float v[3] = {3200, 0, 0};
  // 300 mm from the closed area, moving 1600 mm towards it.
  const auto at_border = block_at(A, 65536 - 300, 1000, 30000);
  EXPECT_EQ(register_avatar_body(own_id, v, at_border.data()), SWEEP_BORDER_CLOSED);
  EXPECT_FALSE(gather_collision_candidates(body_at(A, 65536 - 300, 1000, 30000), v, 0.5f));
  EXPECT_EQ(teleports, 0);
  // Moving along the border, staying in the open area: fine.
  const float along[3] = {0, 0, 3200};
  EXPECT_EQ(register_avatar_body(own_id, along, at_border.data()), 0);
  // Standing inside the closed area: -3 and the start-point teleport.
  const auto inside = block_at(EAST, 30000, 1000, 30000);
  EXPECT_EQ(register_avatar_body(own_id, v, inside.data()), SWEEP_AREA_CLOSED);
  EXPECT_EQ(teleports, 0) << "the registration itself asks nothing";
  EXPECT_FALSE(gather_collision_candidates(body_at(EAST, 30000, 1000, 30000), v, 0.5f));
  EXPECT_EQ(teleports, 1);
  // Missing domain information: -1, no teleport.
  grid(EAST.area_x, EAST.area_x + 2, A.area_z - 1, A.area_z + 1, 78);
  EXPECT_EQ(register_avatar_body(own_id, v, inside.data()), SWEEP_AREAS_MISSING);
}

TEST_F(body_sweeps, closed_at_the_start_point_area_asks_no_teleport) {
  grid(-1, 1, -1, 1, 77);
  domain(77, -1, 0);
  const float v[3] = {1000, 0, 0};
  EXPECT_FALSE(gather_collision_candidates(body_at({0, 0}, 30000, 1000, 30000, 2), v, 0.5f));
  EXPECT_EQ(teleports, 0);
  EXPECT_FALSE(gather_collision_candidates(body_at({0, 0}, 30000, 1000, 30000, 0), v, 0.5f));
  EXPECT_EQ(teleports, 1) << "level 0 is below the start point";
}

TEST_F(body_sweeps, domains_open_by_rank_and_private_flag) {
  enter(A, 0);
  enter(EAST, 50);
  enter({12, 20}, 51);
  enter({13, 20}, 52);
  domain(50, 3, 0);
  domain(51, 0, 1);
  domain(52, -2, 0);
  EXPECT_EQ(area_open_to_user(A.area_x, A.area_z), 1) << "no domain";
  EXPECT_EQ(area_open_to_user(EAST.area_x, EAST.area_z), 1);
  EXPECT_EQ(area_open_to_user(12, 20), 0) << "private";
  private_allowed = true;
  EXPECT_EQ(area_open_to_user(12, 20), 1);
  EXPECT_EQ(area_open_to_user(13, 20), 0) << "banned";
  EXPECT_EQ(area_open_to_user(14, 20), -1) << "no domain key";
  enter({15, 20}, 53);
  EXPECT_EQ(area_open_to_user(15, 20), -1) << "no information yet";
}

TEST_F(body_sweeps, the_2049th_avatar_gets_no_entry_and_the_sweep_goes_ahead) {
  own_id = 4000;
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  // Spread out, so that no two boxes pair.
  for (uint16_t id = 1; id <= 2048; ++id)
    note_avatar_state(id, block_at(A, 1000 + (id % 64) * 1000, 1000, 1000 + (id / 64) * 1000).data());
  EXPECT_EQ(avatar_body_entry_count(), 2048);
  const float v[3] = {100, 0, 0};
  EXPECT_EQ(register_avatar_body(3000, v, block_at(A, 30000, 1000, 30000).data()), 0);
  uint8_t block[36];
  float d[3];
  EXPECT_FALSE(avatar_collision_block(3000, block, d));
  EXPECT_EQ(avatar_proxy_count(3000), 0);
  EXPECT_TRUE(gather_collision_candidates(body_at(A, 30000, 1000, 30000), v, 0.5f)) << "own 900, no entry";
  EXPECT_FALSE(avatar_collision_block(own_id, block, d));
  // A released body's entry goes to a newcomer.
  mark_avatar_body_removed(5);
  for (int i = 0; i < 60; ++i) step_avatar_bodies();
  EXPECT_EQ(register_avatar_body(3000, v, block_at(A, 30000, 1000, 30000).data()), 0);
  EXPECT_TRUE(avatar_collision_block(3000, block, d));
  EXPECT_FALSE(avatar_collision_block(5, block, d));
}

TEST_F(body_sweeps, a_removed_avatar_counts_60_frames_then_stays_out_until_it_comes_back) {
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  auto b = block_at(A, 30000, 1000, 30000);
  note_avatar_state(5, b.data());
  EXPECT_GT(avatar_proxy_count(5), 0);
  // A second state: the displacement is the change.
  auto moved = block_at(A, 30250, 1000, 29900);
  note_avatar_state(5, moved.data());
  uint8_t block[36];
  float d[3];
  ASSERT_TRUE(avatar_collision_block(5, block, d));
  EXPECT_EQ(d[0], 250.0f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], -100.0f);
  mark_avatar_body_removed(5);
  for (int i = 0; i < 59; ++i) step_avatar_bodies();
  EXPECT_GT(avatar_proxy_count(5), 0) << "59 frames";
  step_avatar_bodies();
  EXPECT_EQ(avatar_proxy_count(5), 0) << "the 60th frame";
  // Frozen: neither registrations nor the frame step bring it back.
  const float v[3] = {0, 0, 0};
  EXPECT_EQ(register_avatar_body(5, v, b.data()), 0);
  step_avatar_bodies();
  EXPECT_EQ(avatar_proxy_count(5), 0);
  // A new state does.
  note_avatar_state(5, b.data());
  EXPECT_GT(avatar_proxy_count(5), 0);
  // The own avatar's states from the server are not its body.
  note_avatar_state(own_id, b.data());
  EXPECT_FALSE(avatar_collision_block(own_id, block, d));
}

TEST_F(body_sweeps, a_seated_avatar_without_its_seat_keeps_its_own_position) {
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  note_avatar_state(6, block_at(A, 30000, 1000, 30000, 0, 12345).data());
  uint8_t block[36];
  float d[3];
  ASSERT_TRUE(avatar_collision_block(6, block, d));
  EXPECT_EQ(0, std::memcmp(block, block_at(A, 30000, 1000, 30000, 0, 12345).data(), 36));
}

TEST_F(body_sweeps, the_probe_and_vehicle_boxes_pair_with_what_they_reach) {
  grid(A.area_x - 1, A.area_x + 1, A.area_z - 1, A.area_z + 1);
  load(row(A, 1, {{.mesh = sign(10)}}, 20000, 1000, 20000));
  mesh(sign(10), floor_square(5000), 8);
  const uint32_t own = avatar_collision_key(own_id), floor = key_of(A, 1);
  packed_position wheel;
  pack_area_position(body_at(A, 20000, 1700, 20000), wheel);
  const float none[3] = {0, 0, 0}, down[3] = {0, -600, 0};
  register_probe_body(wheel, 300, none);
  EXPECT_FALSE(has_collision_pair(own, floor));
  register_probe_body(wheel, 300, down);
  EXPECT_TRUE(has_collision_pair(own, floor));
  // The vehicle's box, then an incomplete area within reach.
  const int32_t half[3] = {2000, 500, 1000};
  packed_position car;
  pack_area_position(body_at(A, 20000, 4000, 20000), car);
  EXPECT_TRUE(register_vehicle_body(car, half, none));
  EXPECT_FALSE(has_collision_pair(own, floor));
  const float fall[3] = {0, -3000, 0};
  EXPECT_TRUE(register_vehicle_body(car, half, fall));
  EXPECT_TRUE(has_collision_pair(own, floor));
  uint8_t block[36];
  float d[3];
  ASSERT_TRUE(avatar_collision_block(own_id, block, d));
  EXPECT_EQ(load_packed_position(block).word[0], car.word[0]);
  EXPECT_EQ(d[1], -3000.0f);
  enter({uint8_t(A.area_x + 2), A.area_z});
  packed_position east;
  pack_area_position(body_at(A, 64000, 4000, 20000), east);
  const float onwards[3] = {2000, 0, 0};
  EXPECT_TRUE(register_vehicle_body(east, half, none));
  EXPECT_FALSE(register_vehicle_body(east, half, onwards)) << "64000 mm past the box: x + 2";
}

TEST_F(body_sweeps, the_avatar_table_registers_received_avatars_and_lets_them_go_after_60_frames) {
  static const ::avatar_hooks motion{
      .pop = pop_motion_command,
      .update_state = store_motion_state,
      .refresh = refresh_motion_entry,
      .release_resources = nullptr,
      .close = {close_motion_entry, nullptr, nullptr},
      .per_frame = nullptr,
  };
  avatar_motion_hooks = &motion;
  clear_avatar_table();
  avatar_state s{};
  std::memcpy(s.bytes, block_at(A, 30000, 1000, 30000).data(), AVATAR_STATE_SIZE);
  push_avatar_move(31, s);
  update_avatar_table();
  EXPECT_GT(avatar_proxy_count(31), 0);
  std::memcpy(s.bytes, block_at(A, 30100, 1000, 30000).data(), AVATAR_STATE_SIZE);
  push_avatar_move(31, s);
  update_avatar_table();
  uint8_t block[36];
  float d[3];
  ASSERT_TRUE(avatar_collision_block(31, block, d));
  EXPECT_EQ(d[0], 100.0f);
  push_avatar_removal(31);
  for (int i = 0; i < 59; ++i) update_avatar_table();
  EXPECT_GT(avatar_proxy_count(31), 0);
  update_avatar_table();
  EXPECT_EQ(avatar_proxy_count(31), 0);
  // The world reset drops every entry.
  push_avatar_move(32, s);
  update_avatar_table();
  EXPECT_GT(avatar_body_entry_count(), 0);
  clear_avatar_table();
  EXPECT_EQ(avatar_body_entry_count(), 0);
  EXPECT_EQ(avatar_proxy_count(32), 0);
  avatar_motion_hooks = nullptr;
}

}  // namespace
