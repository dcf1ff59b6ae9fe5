// The collision world from its area commands: slot states and the complete
// flag, collision meshes shared, requested and withdrawn, the slots' bodies
// in the broad phase, and the domains entered and left once.
#include "client/world/collision_world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"

namespace {

constexpr world_area A{10, 20};
uint16_t key_a() { return world_area_key(A); }

container_signature sign(uint8_t n) {
  container_signature s{};
  s[0] = n, s[15] = 0xA5;
  return s;
}

struct part_spec {
  int16_t x = 0, y = 0, z = 0;
  uint8_t active = 1;
  container_signature mesh{};
};

// A cached row: position, identity rotation (code 0), level, shape flags
// and mesh entries.
std::unique_ptr<cached_object> row(world_area a, uint16_t number, std::vector<part_spec> parts,
                                   uint8_t shape_flags = 0, int8_t level = 0,
                                   uint16_t px = 1000, uint16_t py = 2000, uint16_t pz = 3000) {
  auto o = std::make_unique<cached_object>();
  std::memset(o.get(), 0, sizeof *o);
  o->row[4] = a.area_x, o->row[5] = a.area_z;
  store_u16(o->row + 6, number);
  store_u16(o->row + 13, px), store_u16(o->row + 15, py), store_u16(o->row + 17, pz);
  o->row[27] = uint8_t(level);
  o->row[186] = shape_flags;
  o->row[187] = uint8_t(parts.size());
  for (size_t i = 0; i < parts.size() && i < CACHED_MESH_ENTRIES; ++i) {
    uint8_t* e = o->mesh_entries[i];
    store_u16(e, uint16_t(parts[i].x)), store_u16(e + 2, uint16_t(parts[i].y)),
        store_u16(e + 4, uint16_t(parts[i].z));
    e[43] = parts[i].active;
    std::memcpy(e + 64, parts[i].mesh.data(), 16);
  }
  return o;
}

void apply(area_command c) { apply_area_command(c); }

void enter(world_area a, uint32_t slots, domain_key d = {}) {
  area_command c{};
  c.kind = AREA_ENTER, c.area = a, c.object_slots = slots, c.domain = d;
  apply(std::move(c));
}

void listed(world_area a) {
  area_command c{};
  c.kind = AREA_LISTED, c.area = a;
  apply(std::move(c));
}

void leave(world_area a) {
  area_command c{};
  c.kind = AREA_LEAVE, c.area = a;
  apply(std::move(c));
}

void load(std::unique_ptr<cached_object> o) {
  area_command c{};
  c.kind = AREA_OBJECT_LOADED, c.object = std::move(o);
  apply(std::move(c));
}

void remove_range(world_area a, uint16_t first, uint16_t count) {
  area_command c{};
  c.kind = AREA_REMOVE_OBJECTS, c.range = {a, first, count};
  apply(std::move(c));
}

// A hand-built tree of one triangle and its bounds (hundredths).
std::unique_ptr<area_command> mesh_ready(const container_signature& s, int32_t half = 10000,
                                         uint8_t triangles = 1) {
  auto c = std::make_unique<area_command>();
  c->kind = AREA_COLLISION_MESH_READY;
  c->signature = s;
  c->tree = std::make_unique<collision_tree>();
  c->tree->nodes.push_back({0, 0, COLLISION_NO_CHILD, int32_t(COLLISION_LEAF_BIT), COLLISION_NO_CHILD});
  c->tree->leaves.push_back({{-half, 0, -half}, {half, 0, -half}, {0, half, half}, 0, 1});
  const int32_t b[6] = {-half, -half, -half, half, half, half};
  std::copy_n(b, 6, c->bounds);
  c->flagged_parts = 0;
  c->has_triangles = triangles;
  return c;
}

const client_area_record& area_a() { return client_area_at(find_area_index(A)); }
const collision_slot& slot(uint16_t n) { return area_a().slots.at(n); }

std::vector<container_wish> take_wishes() {
  std::vector<container_wish> out;
  while (std::optional<container_wish> w = take_container_wish()) out.push_back(*w);
  return out;
}

std::vector<container_wish> take_cancels() {
  std::vector<container_wish> out;
  while (std::optional<container_wish> w = take_container_cancel()) out.push_back(*w);
  return out;
}

std::vector<std::vector<uint8_t>> sent_jobs;

class collision_world : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(true);
    sent_jobs.clear();
    domain_hooks = {};
    domain_hooks.send_job = [](std::span<const uint8_t> j) { sent_jobs.emplace_back(j.begin(), j.end()); };
  }
  void TearDown() override {
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(false);
    domain_hooks = {};
  }
};

TEST_F(collision_world, slot_states_and_the_complete_flag) {
  enter(A, 10);
  // Missing mesh before listing: waiting, counted, and asked for once.
  load(row(A, 1, {{.mesh = sign(1)}}));
  EXPECT_EQ(slot(1).state, 1);
  EXPECT_EQ(area_a().waiting_objects, 1u);
  std::vector<container_wish> w = take_wishes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].kind, 0);
  EXPECT_EQ(w[0].part_or_level, CONTAINER_WISH_AREA_MESH);
  EXPECT_EQ(w[0].level, 0);
  EXPECT_EQ(0, std::memcmp(w[0].signature, sign(1).data(), 16));
  // Shape flags set, no parts, an inactive part, a mesh without triangles:
  // ready at once with nothing to collide with.
  load(row(A, 2, {{.mesh = sign(1)}}, 4));
  load(row(A, 3, {}));
  load(row(A, 4, {{.active = 0, .mesh = sign(9)}}));  // still asked for
  EXPECT_EQ(take_wishes().size(), 1u);
  EXPECT_EQ(slot(2).state, 2);
  EXPECT_EQ(slot(3).state, 2);
  EXPECT_EQ(slot(4).state, 2);
  EXPECT_EQ(area_a().waiting_objects, 1u);
  listed(A);
  EXPECT_EQ(area_a().objects_listed, 1);
  EXPECT_EQ(area_a().complete, 0);
  // The mesh arrives: into the grid, the area complete.
  std::unique_ptr<area_command> m = mesh_ready(sign(1));
  apply_area_command(*m);
  EXPECT_EQ(slot(1).state, 3);
  EXPECT_EQ(area_a().waiting_objects, 0u);
  EXPECT_EQ(area_a().complete, 1);
  EXPECT_EQ(object_proxy_count(key_a(), 1), 1);
  EXPECT_TRUE(find_collision_mesh(sign(1))->waiting.empty());
  // After listing: a mesh already held gives state 3 within the command; a
  // missing one leaves the slot in state 0 with its parts, uncounted.
  load(row(A, 5, {{.mesh = sign(1)}}));
  EXPECT_EQ(slot(5).state, 3);
  load(row(A, 6, {{.mesh = sign(2)}}));
  EXPECT_EQ(slot(6).state, 0);
  EXPECT_EQ(slot(6).parts.size(), 1u);
  EXPECT_EQ(area_a().waiting_objects, 0u);
  EXPECT_EQ(take_wishes().size(), 1u);  // sign(2) only
  apply_area_command(*mesh_ready(sign(2), 5000, 0));
  EXPECT_EQ(slot(6).state, 2);  // no triangle
  EXPECT_EQ(area_a().complete, 1);
  // Removing objects takes them out of the grid and empties the slots.
  remove_range(A, 1, 5);
  EXPECT_EQ(slot(1).state, 0);
  EXPECT_TRUE(slot(1).parts.empty());
  EXPECT_EQ(object_proxy_count(key_a(), 1), 0);
  EXPECT_EQ(object_proxy_count(key_a(), 5), 0);
  EXPECT_EQ(slot(6).state, 2);  // outside the range
  EXPECT_EQ(take_cancels().size(), 2u);  // sign(1) and sign(9) have no user left
}

TEST_F(collision_world, the_box_is_placed_by_the_frames_with_the_level) {
  enter(A, 4);
  listed(A);
  apply_area_command(*mesh_ready(sign(1)));  // nobody waits: not kept
  EXPECT_EQ(find_collision_mesh(sign(1)), nullptr);
  load(row(A, 0, {{.x = 10, .y = 20, .z = 30, .mesh = sign(1)}}, 0, 1));
  apply_area_command(*mesh_ready(sign(1)));
  ASSERT_EQ(slot(0).state, 3);
  collision_box b{};
  EXPECT_EQ(collision_state(slot(0), b), 3);
  EXPECT_EQ(b.x_min, 1010 - 100 - 1);
  EXPECT_EQ(b.x_max, 1010 + 100 + 2);
  EXPECT_EQ(b.y_min, 2020 - 100 - 1 + 65536);
  EXPECT_EQ(b.y_max, 2020 + 100 + 2 + 65536);
  EXPECT_EQ(b.z_min, 3030 - 100 - 1);
  EXPECT_EQ(b.z_max, 3030 + 100 + 2);
  // An avatar there pairs with the object.
  ASSERT_EQ(set_avatar_body(3, key_a(), {1000, 1100, 3000, 3100, 65536 + 2000, 65536 + 2100}), 0);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(3), object_collision_key(0, key_a())));
}

TEST_F(collision_world, a_moved_slot_moves_leaves_and_enters_the_grid) {
  enter(A, 4);
  listed(A);
  load(row(A, 0, {{.mesh = sign(1)}}));
  apply_area_command(*mesh_ready(sign(1)));
  EXPECT_EQ(find_collision_slot(A, 4), nullptr) << "beyond the slots";
  EXPECT_EQ(find_collision_slot({9, 9}, 0), nullptr) << "an area not held";
  collision_slot* s = find_collision_slot(A, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state, 3);
  ASSERT_EQ(set_avatar_body(3, key_a(), {20950, 21050, 2950, 3050, 1950, 2050}), 0);
  uint32_t object = object_collision_key(0, key_a());
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(3), object));
  // 3 to 3: the body follows the part to the avatar.
  s->parts[0].frame.origin.x += 20000;
  EXPECT_EQ(move_collision_slot(A, 0, *s), 3);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(3), object));
  EXPECT_EQ(object_proxy_count(key_a(), 0), 1);
  // 3 to 2: nothing shown, nothing to collide with.
  s->parts[0].active = 0;
  EXPECT_EQ(move_collision_slot(A, 0, *s), 2);
  EXPECT_EQ(s->state, 2);
  EXPECT_EQ(object_proxy_count(key_a(), 0), 0);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(3), object));
  EXPECT_EQ(move_collision_slot(A, 0, *s), 2) << "2 to 2: nothing";
  // 2 to 3: shown again.
  s->parts[0].active = 1;
  EXPECT_EQ(move_collision_slot(A, 0, *s), 3);
  EXPECT_EQ(object_proxy_count(key_a(), 0), 1);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(3), object));
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(collision_world, a_moved_slot_below_ready_or_with_a_missing_mesh_stays) {
  enter(A, 4);
  listed(A);
  load(row(A, 0, {{.mesh = sign(1)}}));  // its mesh has not arrived: state 0
  collision_slot* s = find_collision_slot(A, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state, 0);
  EXPECT_EQ(move_collision_slot(A, 0, *s), 0);
  EXPECT_EQ(object_proxy_count(key_a(), 0), 0);
  // Ready with a part whose mesh is still missing: collision_state says 0,
  // which changes nothing.
  load(row(A, 1, {{.mesh = sign(2)}, {.active = 0, .mesh = sign(3)}}));
  apply_area_command(*mesh_ready(sign(2)));
  s = find_collision_slot(A, 1);
  ASSERT_EQ(s->state, 3);
  s->parts[1].active = 1;
  EXPECT_EQ(move_collision_slot(A, 1, *s), 3);
  EXPECT_EQ(object_proxy_count(key_a(), 1), 1);
}

TEST_F(collision_world, object_500_grows_a_10_slot_area_to_756_slots) {
  enter(A, 10);
  load(row(A, 500, {}));
  EXPECT_EQ(area_a().slots.size(), 756u);
  EXPECT_EQ(slot(500).state, 1 + 1);  // no part: ready at once
  // Beyond the broad phase's first two entries too.
  listed(A);
  load(row(A, 700, {{.mesh = sign(1)}}));
  apply_area_command(*mesh_ready(sign(1)));
  EXPECT_EQ(slot(700).state, 3);
  EXPECT_EQ(object_proxy_count(key_a(), 700), 1);
}

TEST_F(collision_world, a_second_load_replaces_the_parts_and_the_last_release_withdraws) {
  enter(A, 4);
  load(row(A, 1, {{.mesh = sign(1)}, {.mesh = sign(3)}}));
  std::vector<container_wish> w = take_wishes();
  ASSERT_EQ(w.size(), 2u);
  // Loaded again before the listing: counted once.
  load(row(A, 1, {{.mesh = sign(2)}, {.mesh = sign(3)}}));
  EXPECT_EQ(area_a().waiting_objects, 1u);
  EXPECT_EQ(find_collision_mesh(sign(1)), nullptr);
  ASSERT_NE(find_collision_mesh(sign(3)), nullptr);
  EXPECT_EQ(find_collision_mesh(sign(3))->users, 1u);
  EXPECT_EQ(find_collision_mesh(sign(3))->waiting.size(), 1u);
  std::vector<container_wish> c = take_cancels();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(0, std::memcmp(c[0].signature, sign(1).data(), 16));
  EXPECT_GT(int32_t(c[0].sequence - w[0].sequence), 0) << "newer than the wish it withdraws";
  EXPECT_EQ(c[0].part_or_level, CONTAINER_WISH_AREA_MESH);
  w = take_wishes();
  ASSERT_EQ(w.size(), 1u);  // sign(2); sign(3) was asked for already
  EXPECT_EQ(0, std::memcmp(w[0].signature, sign(2).data(), 16));
  listed(A);
  apply_area_command(*mesh_ready(sign(2)));
  EXPECT_EQ(slot(1).state, 1);  // sign(3) still missing
  EXPECT_EQ(area_a().complete, 0);
  apply_area_command(*mesh_ready(sign(3)));
  EXPECT_EQ(slot(1).state, 3);
  EXPECT_EQ(area_a().complete, 1);
  // A third load in the grid leaves it and enters again.
  load(row(A, 1, {{.mesh = sign(2)}}, 0, 0, 30000));
  EXPECT_EQ(slot(1).state, 3);
  EXPECT_EQ(object_proxy_count(key_a(), 1), 1);
  EXPECT_EQ(find_collision_mesh(sign(3)), nullptr);
  // Leaving the area releases everything.
  leave(A);
  EXPECT_EQ(find_area_index(A), -1);
  EXPECT_EQ(collision_mesh_count(), 0u);
  EXPECT_EQ(take_cancels().size(), 2u);  // sign(3) then sign(2)
  EXPECT_EQ(used_object_areas(), 0);
}

TEST_F(collision_world, the_last_waiting_slot_loaded_again_after_the_listing_completes_the_area) {
  enter(A, 4);
  load(row(A, 1, {{.mesh = sign(1)}}));
  listed(A);
  EXPECT_EQ(area_a().complete, 0);
  load(row(A, 1, {}));  // its row changed: no part any more
  EXPECT_EQ(slot(1).state, 2);
  EXPECT_EQ(area_a().waiting_objects, 0u);
  EXPECT_EQ(area_a().complete, 1);
}

TEST_F(collision_world, a_mesh_ready_nobody_waits_for_releases_its_geometry) {
  enter(A, 2);
  std::unique_ptr<area_command> m = mesh_ready(sign(7));
  apply_area_command(*m);
  EXPECT_EQ(m->tree, nullptr);
  EXPECT_EQ(collision_mesh_count(), 0u);
  // A second arrival for a mesh that has its geometry: the first stays.
  load(row(A, 0, {{.mesh = sign(7)}}));
  apply_area_command(*mesh_ready(sign(7), 10000));
  const collision_tree* kept = find_collision_mesh(sign(7))->geometry.get();
  m = mesh_ready(sign(7), 20000);
  apply_area_command(*m);
  EXPECT_EQ(m->tree, nullptr);
  EXPECT_EQ(find_collision_mesh(sign(7))->geometry.get(), kept);
  EXPECT_EQ(find_collision_mesh(sign(7))->bounds[3], 10000);
}

TEST_F(collision_world, commands_for_areas_not_held_and_rows_with_too_many_meshes_are_dropped) {
  load(row(A, 1, {{.mesh = sign(1)}}));
  listed(A);
  remove_range(A, 0, 5);
  leave(A);
  EXPECT_EQ(client_area_count(), 0u);
  EXPECT_TRUE(take_wishes().empty());
  enter(A, 4);
  std::unique_ptr<cached_object> o = row(A, 2, {{.mesh = sign(1)}});
  o->row[187] = 33;
  load(std::move(o));
  EXPECT_EQ(slot(2).state, 0);
  EXPECT_TRUE(slot(2).parts.empty());
  EXPECT_EQ(area_a().waiting_objects, 0u);
  EXPECT_TRUE(take_wishes().empty());
}

uint32_t fixed_tick() { return 0; }

TEST_F(collision_world, the_producers_records_drained_by_the_frame_build_the_world) {
  clear_world_command_queues();
  post_enter_area(8, {31, 31, 1}, A);
  post_object_loaded(*row(A, 3, {{.mesh = sign(4)}}), nullptr);
  post_area_listed(A);
  std::unique_ptr<collision_tree> tree = std::move(mesh_ready(sign(4))->tree);
  const int32_t bounds[6] = {-1000, -1000, -1000, 1000, 1000, 1000};
  post_collision_mesh_ready(sign(4), std::move(tree), bounds, 0, 1);
  EXPECT_EQ(process_area_commands(apply_area_command, fixed_tick, 0, 1000), 4);
  ASSERT_GE(find_area_index(A), 0);
  EXPECT_EQ(slot(3).state, 3);
  EXPECT_EQ(area_a().complete, 1);
  ASSERT_NE(find_collision_mesh(sign(4)), nullptr);
  EXPECT_NE(find_collision_mesh(sign(4))->geometry, nullptr);
  EXPECT_EQ(sent_jobs.size(), 1u);  // domain 31 entered
  post_leave_area(A);
  EXPECT_EQ(process_area_commands(apply_area_command, fixed_tick, 0, 1000), 1);
  EXPECT_EQ(client_area_count(), 0u);
  EXPECT_EQ(sent_jobs.size(), 2u);  // and left
  clear_world_command_queues();
}

uint32_t job_type(const std::vector<uint8_t>& j) { return load_u32(j.data()); }
uint32_t job_domain(const std::vector<uint8_t>& j) { return load_u32(j.data() + 4); }

TEST_F(collision_world, two_areas_of_one_domain_enter_and_leave_it_once) {
  enter(A, 1, {77, 77, 1});
  enter({11, 20}, 1, {77, 77, 1});
  ASSERT_EQ(sent_jobs.size(), 1u);
  EXPECT_EQ(sent_jobs[0].size(), 8u);
  EXPECT_EQ(job_type(sent_jobs[0]), REQUEST_TYPE_ENTER_DOMAIN);
  EXPECT_EQ(job_type(sent_jobs[0]), 6500900u);
  EXPECT_EQ(job_domain(sent_jobs[0]), 77u);
  leave(A);
  EXPECT_EQ(sent_jobs.size(), 1u);
  leave({11, 20});
  ASSERT_EQ(sent_jobs.size(), 2u);
  EXPECT_EQ(sent_jobs[1].size(), 8u);
  EXPECT_EQ(job_type(sent_jobs[1]), 6500920u);
  EXPECT_EQ(job_domain(sent_jobs[1]), 77u);
  // A change of domain: the old one left, the new one entered.
  enter(A, 1, {77, 77, 1});
  area_command c{};
  c.kind = AREA_DOMAIN_CHANGED, c.area = A, c.domain = {78, 78, 1};
  apply_area_command(c);
  ASSERT_EQ(sent_jobs.size(), 5u);
  EXPECT_EQ(job_type(sent_jobs[3]), 6500920u);
  EXPECT_EQ(job_domain(sent_jobs[3]), 77u);
  EXPECT_EQ(job_type(sent_jobs[4]), 6500900u);
  EXPECT_EQ(job_domain(sent_jobs[4]), 78u);
  EXPECT_EQ(domain_open_count(77), 0u);
  EXPECT_EQ(domain_open_count(78), 1u);
  // Domain 0 sends nothing.
  enter({1, 1}, 1, {0, 5, 1});
  leave({1, 1});
  EXPECT_EQ(sent_jobs.size(), 5u);
}

TEST_F(collision_world, closing_a_closed_domain_is_traced) {
  char dir_template[] = "/tmp/collision_world_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string file = std::string(dir_template) + "/trace.tra";
  trace_reset_for_tests();
  trace_open(file.c_str(), 1 << 20, false, false, false);
  close_domain(4242);
  trace_close();
  trace_reset_for_tests();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The trace ends its lines the system's way.
  EXPECT_EQ(text.str(), "error: close_domain(4242) already closed !\r\n");
  EXPECT_TRUE(sent_jobs.empty());
  std::remove(file.c_str());
  std::remove(dir_template);
}

domain_key last_current{};
int current_calls = 0;

TEST_F(collision_world, the_reference_area_sets_the_current_domain_once_per_change) {
  current_calls = 0;
  domain_hooks.current_domain_changed = [](const domain_key& k) {
    last_current = k;
    ++current_calls;
  };
  set_collision_reference_area(A);
  enter({1, 1}, 1, {5, 5, 1});  // not the reference area
  EXPECT_EQ(current_calls, 0);
  enter(A, 1, {6, 6, 1});
  EXPECT_EQ(current_calls, 1);
  EXPECT_EQ(last_current.domain_id, 6u);
  EXPECT_EQ(current_domain_key().domain_id, 6u);
  set_current_domain({6, 6, 1});  // the same 9 bytes
  EXPECT_EQ(current_calls, 1);
  area_command c{};
  c.kind = AREA_DOMAIN_CHANGED, c.area = A, c.domain = {6, 6, 0};  // status only
  apply_area_command(c);
  EXPECT_EQ(current_calls, 2);
  EXPECT_EQ(last_current.area_status, 0);
  EXPECT_EQ(domain_open_count(6), 1u);
  clear_collision_reference_area();
}

TEST_F(collision_world, the_area_domain_key_is_replaced_only_when_held) {
  domain_key k{};
  set_area_domain_key({3, 1, 1}, A);
  EXPECT_FALSE(get_area_domain_key(A, k));
  put_area_domain_key(A, {1, 1, 1});
  set_area_domain_key({3, 2, 0}, A);
  ASSERT_TRUE(get_area_domain_key(A, k));
  EXPECT_EQ(k.domain_id, 3u);
  EXPECT_EQ(k.rights_domain_id, 2u);
  EXPECT_EQ(k.area_status, 0);
}

}  // namespace
