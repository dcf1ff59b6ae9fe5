// The pointer's picks: the 8-byte entries and the draw lists' id ranges
// (exclusive at the top), the sky, a mesh part of a loaded object hit
// through the cache reader and lost when the object leaves, the ground, an
// attachment worn on the screen with its aspect scales, the camera's turn
// to a target that leaves the eye where it stands, the angle wrap, the
// zoom of a distance, the metre distances and the blockings that confine
// touches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/avatar_messages.h"
#include "client/world/avatar_table.h"
#include "client/world/camera_state.h"
#include "client/world/container_wishes.h"
#include "client/world/own_motion.h"
#include "client/world/pointer_picking.h"
#include "client/world/scene_world.h"
#include "client/world/world_frame.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "render/recording_renderer.h"
#include "scene/quaternions.h"
#include "tables/cache_cached_object4_table.h"
#include "tests/client/world/mesh_builder.h"
#include "tests/client/world/two_part_object.h"

namespace {

constexpr world_area AREA{3, 4};
constexpr uint16_t OBJECT_NUMBER = 2;
constexpr uint32_t OBJECT_ID = 4711;
constexpr uint16_t OWN_ID = 1;

camera_placement_state camera;
uint32_t now = 5000;
std::vector<bool> drags;
bool metric = false;
std::map<std::array<uint8_t, 16>, std::vector<uint8_t>> cache;

bool read_mesh(const uint8_t key[16], std::vector<uint8_t>& out) {
  std::array<uint8_t, 16> k;
  std::memcpy(k.data(), key, 16);
  auto found = cache.find(k);
  if (found == cache.end()) return false;
  out = found->second;
  return true;
}

pointer_picking_hooks test_hooks() {
  pointer_picking_hooks h;
  h.camera = []() -> camera_placement_state& { return camera; };
  h.own_avatar_id = [](uint16_t& out) {
    out = OWN_ID;
    return true;
  };
  h.tick = [] { return now; };
  h.client_size = [](int32_t& w, int32_t& h) {
    w = 800;
    h = 600;
    return true;
  };
  h.metric_scale = [] { return metric; };
  h.camera_angle_setting = [] { return 90.0f; };
  h.start_camera_drag = [](bool middle) { drags.push_back(middle); };
  return h;
}

// A triangle facing up, 2 m a side, in the part's y = 0 plane.
std::vector<uint8_t> floor_triangle() {
  mesh_builder b;
  b.vertices_16 = {{{0, 0, 0}}, {{0, 0, 2000}}, {{2000, 0, 0}}};
  b.parts.push_back({});
  b.parts[0].polygons = {{{0, 1, 2}}};
  return b.build();
}

const std::array<uint8_t, 16> FLOOR_KEY{0x5A, 1, 2, 3};

// The object at (1000, 2000, 3000) of AREA, one part 100 mm along its x
// whose mesh is the floor triangle.
void load_object() {
  std::unique_ptr<object_command> c = enter_and_load_object(AREA, OBJECT_NUMBER, OBJECT_ID, 0, 1);
  uint8_t* entry = c->object->mesh_entries[0];
  const int16_t p[3] = {100, 0, 0};
  std::memcpy(entry, p, 6);
  uint64_t code;
  quaternion_compress(quaternion{0, 0, 0, 1}, code);
  store_u64(entry + cache_cached_object4_table::mesh_rotation.offset, code);
  std::memcpy(entry + cache_cached_object4_table::mesh_sign.offset, FLOOR_KEY.data(), 16);
  apply_object_command(*c);
}

world_position at(world_area a, float x, float y, float z) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.area_x = a.area_x, p.area_z = a.area_z;
  p.orientation = {0, 0, 0, 1};
  return p;
}

picking_ray ray_of(vector3 start, vector3 end) {
  picking_ray r{};
  r.start = start;
  r.end = end;
  const vector3 d{end.x - start.x, end.y - start.y, end.z - start.z};
  r.length = vector_length(d);
  normalize_vector_to(d, r.direction);
  return r;
}

class PointerPicking : public ::testing::Test {
 protected:
  recording_renderer renderer;
  draw_list_ring ring;

  void SetUp() override {
    render_attach(&renderer);
    clear_avatar_table();
    clear_world_tables();
    clear_avatar_events();
    clear_avatar_messages();
    reset_camera_values();
    camera = camera_placement_state{};
    drags.clear();
    metric = false;
    cache.clear();
    cache[FLOOR_KEY] = floor_triangle();
    set_pick_mesh_reader(read_mesh);
    set_pointer_picking_hooks(test_hooks());
    reset_pointer_picking();
    set_pick_draw_lists(&ring);
    place_own_avatar(at(AREA, 500, 2000, 500));
  }
  void TearDown() override {
    reset_pointer_picking();
    set_pointer_picking_hooks({});
    set_pick_mesh_reader(nullptr);
    clear_avatar_table();
    clear_world_tables();
    clear_container_wishes();
    clear_avatar_events();
    render_attach(nullptr);
  }

  // One list entry at id first + index of slot k.
  void list(int k, uint32_t first, std::vector<pick_entry> entries) {
    ring.slots[k].first_sequence = first;
    ring.slots[k].count = uint32_t(entries.size());
    ring.slots[k].entries.clear();
    for (const pick_entry& e : entries) ring.slots[k].entries.push_back(pack_pick_entry(e));
  }
  pick_entry object_entry() {
    pick_entry e;
    e.kind = PICK_OBJECT;
    e.part = 0;
    e.key = uint16_t(AREA.area_x | AREA.area_z << 8);
    e.index = OBJECT_NUMBER;
    return e;
  }
};

TEST_F(PointerPicking, EntriesAreTheDrawListsEightBytes) {
  // The avatar pass's key: kind 4, a zero byte, the visible index, the id, 0xFFFF.
  pick_entry e;
  e.kind = PICK_AVATAR;
  e.drawn = 7;
  e.key = 0x1234;
  e.index = 0xFFFF;
  EXPECT_EQ(pack_pick_entry(e), 0xFFFF123400070004ull);
  const pick_entry back = unpack_pick_entry(0xFFFF123400070004ull);
  EXPECT_EQ(back.kind, PICK_AVATAR);
  EXPECT_EQ(back.key, 0x1234);
  EXPECT_EQ(int16_t(back.index), -1);
  EXPECT_EQ(unpack_pick_entry(0x0000000000008003ull).part, -128);
}

TEST_F(PointerPicking, IdRangesAreExclusiveAtTheTop) {
  pick_entry a, b, c;
  a.kind = 1, b.kind = 3, c.kind = 4;
  list(0, 100, {a, b});
  list(1, 102, {c});
  struct row {
    uint32_t id;
    int result;
    uint8_t kind;
  };
  for (const row& r : {row{100, 0, 1}, row{101, 0, 3}, row{102, 0, 4}, row{103, -1, 0}, row{99, -1, 0},
                       row{0xFFFFFF, -1, 0}}) {
    pick_entry out;
    out.kind = 9;
    EXPECT_EQ(pick_id_lookup(out, r.id), r.result) << r.id;
    EXPECT_EQ(out.kind, r.kind) << r.id;
    if (r.result < 0) EXPECT_EQ(pack_pick_entry(out), 0u) << r.id;
  }
  // A count past the list's entries names nothing there.
  ring.slots[1].count = 5;
  pick_entry out;
  EXPECT_EQ(pick_id_lookup(out, 104), -1);
}

TEST_F(PointerPicking, TheSkyGivesMinusOneAndTheFrameStepPlacesTheRead) {
  pick_entry a;
  a.kind = PICK_GROUND;
  list(3, 40, {a});
  world_frame_state frame;
  frame.draw_lists.slots[0].first_sequence = 40;
  frame.draw_lists.slots[0].count = 1;
  frame.draw_lists.slots[0].entries = {pack_pick_entry(a)};
  frame.frame_mouse.x = 12;
  frame.frame_mouse.y = 34;
  pointer_picking_step(frame);
  renderer.pick_id = PICK_ID_NONE;
  pick_entry out;
  out.kind = 7;
  EXPECT_EQ(pick_at_cursor(out), -1);
  EXPECT_EQ(out.kind, PICK_NOTHING);
  renderer.pick_id = 40;
  EXPECT_EQ(pick_at_cursor(out), 0);
  EXPECT_EQ(out.kind, PICK_GROUND);
  const std::vector<recorded_call> reads = renderer.named("read_pick_id");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].values, (std::vector<float>{12, 34}));
  set_pick_draw_lists(&ring);
}

TEST_F(PointerPicking, AnObjectsMeshPartUntilTheObjectLeaves) {
  load_object();
  list(0, 10, {object_entry()});
  renderer.pick_id = 10;
  camera.eye = at(AREA, 0, 0, 0);
  // Down onto the part (origin 1100, 2000, 3000) at its local (300, 0, 400).
  const picking_ray ray = ray_of({1400, 3000, 3400}, {1400, 1000, 3400});
  camera_target t;
  ASSERT_EQ(find_camera_target(ray, t), 0);
  EXPECT_EQ(t.kind, TARGET_OBJECT);
  EXPECT_EQ(t.part, 0);
  ASSERT_TRUE(t.local_known);
  EXPECT_NEAR(t.local[0], 300, 1e-2);
  EXPECT_NEAR(t.local[1], 0, 1e-2);
  EXPECT_NEAR(t.local[2], 400, 1e-2);
  target_point p;
  ASSERT_TRUE(find_target_point(t, ray, p));
  EXPECT_TRUE(p.known);
  EXPECT_EQ(p.object_id, OBJECT_ID);
  world_position hit{};
  unpack_world_position(load_packed_position(p.packed), hit);
  EXPECT_NEAR(hit.x, 1400, 0.01);
  EXPECT_NEAR(hit.y, 2000, 0.01);
  EXPECT_NEAR(hit.z, 3400, 0.01);
  EXPECT_EQ(hit.area_x, AREA.area_x);
  EXPECT_NEAR(p.distance_from_avatar, std::hypot(900.0, 2900.0), 0.05);
  // The object leaves: false and a cleared position.
  clear_world_tables();
  ASSERT_EQ(find_camera_target(ray, t), 0);
  EXPECT_FALSE(t.local_known);
  bool valid = true;
  world_position out = at(AREA, 1, 1, 1);
  uint32_t id = 9;
  EXPECT_FALSE(get_followed_world_position(ray, valid, out, id));
  EXPECT_FALSE(valid);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.area_x, 0);
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(update_mouse_look(false));
  EXPECT_TRUE(drags.empty());
}

TEST_F(PointerPicking, TheGroundAndARayThatRisesFromIt) {
  pick_entry g;
  g.kind = PICK_GROUND;
  list(0, 10, {g});
  renderer.pick_id = 10;
  camera.eye = at(AREA, 0, 0, 0);
  camera_target t;
  const picking_ray down = ray_of({100, 1000, 100}, {300, -1000, 500});
  ASSERT_EQ(find_camera_target(down, t), 0);
  EXPECT_EQ(t.kind, TARGET_GROUND);
  target_point p;
  ASSERT_TRUE(find_target_point(t, down, p));
  world_position hit{};
  unpack_world_position(load_packed_position(p.packed), hit);
  EXPECT_NEAR(hit.x, 200, 0.01);
  EXPECT_NEAR(hit.z, 300, 0.01);
  EXPECT_EQ(p.object_id, 0u);
  // Upwards: no ground point, no target, the camera untouched.
  const picking_ray up = ray_of({100, 1000, 100}, {300, 3000, 500});
  ASSERT_EQ(find_camera_target(up, t), 0);
  EXPECT_FALSE(find_target_point(t, up, p));
  camera.yaw = 0.25f;
  EXPECT_FALSE(update_mouse_look(true));
  EXPECT_TRUE(drags.empty());
  EXPECT_EQ(camera.yaw, 0.25f);
  EXPECT_EQ(camera.focus_offset.x, 0);
  EXPECT_FALSE(camera.kick.active);
}

// The eye the camera's yaw, pitch, focus and distance place (the back-off).
vector3 eye_of(const camera_placement_state& c) {
  const float d = camera_values_snapshot().distance;
  return {c.focus_offset.x - d * std::cos(c.pitch) * std::sin(c.yaw), c.focus_offset.y + d * std::sin(c.pitch),
          c.focus_offset.z - d * std::cos(c.pitch) * std::cos(c.yaw)};
}

TEST_F(PointerPicking, RecentringTurnsTheViewAndKeepsTheEye) {
  (void)store_camera_zoom(15000);
  camera.yaw = 0.3f;
  camera.pitch = 0.2f;
  camera.focus_offset = {100, 1500, -200};
  camera.heading = 1.0f;
  camera.kick.yaw = 0.05f;
  camera.kick.pitch = -0.02f;
  // The target at the focus: no turn, the kick as it was.
  recentre_camera_on(camera.focus_offset);
  EXPECT_FLOAT_EQ(camera.yaw, 0.3f);
  EXPECT_FLOAT_EQ(camera.pitch, 0.2f);
  EXPECT_FLOAT_EQ(camera.kick.yaw, 0.05f);
  EXPECT_FLOAT_EQ(camera.kick.pitch, -0.02f);
  const vector3 eye = eye_of(camera);
  const float yaw = camera.yaw, pitch = camera.pitch;
  now = 7777;
  recentre_camera_on({-1500, 400, 2500});
  const vector3 moved = eye_of(camera);
  EXPECT_NEAR(moved.x, eye.x, 2);
  EXPECT_NEAR(moved.y, eye.y, 2);
  EXPECT_NEAR(moved.z, eye.z, 2);
  EXPECT_NEAR(camera.focus_offset.x, -1500, 1e-3);
  EXPECT_NE(camera.yaw, yaw);
  // The kick takes the turn back: the view does not jump.
  EXPECT_NEAR(camera.yaw + camera.kick.yaw, yaw + 0.05f, 1e-5);
  EXPECT_NEAR(camera.pitch + camera.kick.pitch, pitch - 0.02f, 1e-5);
  EXPECT_TRUE(camera.kick.active);
  EXPECT_EQ(camera.kick.start_tick, 7777u);
  EXPECT_FLOAT_EQ(camera.heading_and_yaw, 1.0f + camera.yaw);
  EXPECT_FLOAT_EQ(camera.heading_pitch, camera.pitch);
}

TEST_F(PointerPicking, RecentringInATurnedBaseFrame) {
  // The base's axes are its rows: a world x target lies along its third.
  camera.base_matrix = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  recentre_camera_on({300, 0, 0});
  EXPECT_NEAR(camera.focus_offset.x, 0, 1e-4);
  EXPECT_NEAR(camera.focus_offset.z, 300, 1e-4);
}

TEST_F(PointerPicking, AngleDifferencesWrapAtPi) {
  constexpr float pi = 3.1415927f;
  EXPECT_EQ(wrap_pick_angle(-pi), pi);
  EXPECT_EQ(wrap_pick_angle(pi), -pi);
  EXPECT_EQ(wrap_pick_angle(3.0f), 3.0f);
  EXPECT_EQ(wrap_pick_angle(-3.0f), -3.0f);
  EXPECT_NEAR(wrap_pick_angle(4.0f), 4.0f - 2 * pi, 1e-6);
}

TEST_F(PointerPicking, ZoomOfADistance) {
  zoom_from_distance(CAMERA_DISTANCE_BASE);
  EXPECT_EQ(get_camera_zoom(), 23000.0f);
  zoom_from_distance(CAMERA_DISTANCE_BASE / 8);
  EXPECT_NEAR(get_camera_zoom(), 11500, 0.01);
  zoom_from_distance(1e9f);
  EXPECT_EQ(get_camera_zoom(), 23000.0f);
  metric = true;
  zoom_from_distance(CAMERA_DISTANCE_BASE * 0.01f);
  EXPECT_NEAR(get_camera_zoom(), 23000, 0.01);
}

TEST_F(PointerPicking, MouseLookOnAnAvatarAimsAtTheRaysHeightThere) {
  avatar_state s{};
  // Avatar 9 at (2000, 1000, 6000) of AREA.
  const uint32_t words[3] = {uint32_t(AREA.area_x) << 24 | 2000u << 8, uint32_t(AREA.area_z) << 24 | 6000u << 8,
                             1000u << 8};
  for (int k = 0; k < 3; ++k) set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4 * k, words[k]);
  post_avatar_state(s, 9);
  update_avatars();
  ASSERT_NE(find_avatar(9), nullptr);
  pick_entry a;
  a.kind = PICK_AVATAR;
  a.key = 9;
  a.index = 0xFFFF;
  list(0, 10, {a});
  renderer.pick_id = 10;
  camera.eye = at(AREA, 0, 0, 0);
  // From 4 m ahead of it, slanting down.
  const picking_ray ray = ray_of({2000, 3000, 2000}, {2000, -1000, 8000});
  camera_target t;
  ASSERT_EQ(find_camera_target(ray, t), 0);
  EXPECT_EQ(t.kind, TARGET_AVATAR);
  EXPECT_EQ(t.session, 9);
  EXPECT_EQ(t.slot, -1);
  ASSERT_TRUE(update_mouse_look(true));
  EXPECT_EQ(drags, (std::vector<bool>{true}));
  const float l = std::hypot(2000.0f, 4000.0f);  // from the ray's start to the avatar
  const float y = 3000 + l * ray.direction.y;
  // The focus is the target seen from the own avatar at (500, 2000, 500).
  EXPECT_NEAR(camera.focus_offset.x, 1500, 1e-2);
  EXPECT_NEAR(camera.focus_offset.y, y - 2000, 1e-2);
  EXPECT_NEAR(camera.focus_offset.z, 5500, 1e-2);
}

TEST_F(PointerPicking, MetreDistancesTruncate) {
  auto packed = [](uint8_t ax, uint32_t x_mm, uint32_t y_mm, uint32_t z_mm) {
    packed_position p;
    p.word[0] = uint32_t(ax) << 24 | x_mm << 8;
    p.word[1] = z_mm << 8;
    p.word[2] = y_mm << 8;
    return p;
  };
  EXPECT_EQ(packed_position_distance_m(packed(0, 1000, 0, 0), packed(0, 4900, 0, 0)), 3);
  EXPECT_EQ(packed_position_distance_m(packed(0, 0, 0, 0), packed(0, 3000, 4000, 0)), 5);
  // Across an area's side: 65,000 in area 0 to 500 in area 1.
  EXPECT_EQ(packed_position_distance_m(packed(0, 65000, 0, 0), packed(1, 500, 0, 0)), 1);
  EXPECT_EQ(position_distance_m({0, 0, 0}, {0, 999, 0}), 0);
  EXPECT_EQ(position_distance_m({0, 0, 0}, {-2999, 0, 0}), 2);
}

// The blockings job: n entries on the object, boxes in metres (x, z, y).
void set_blockings(std::vector<std::pair<uint32_t, std::array<float, 6>>> boxes) {
  std::vector<uint8_t> job(BLOCKINGS_HEADER_SIZE + boxes.size() * BLOCKING_ENTRY_SIZE, 0);
  store_u32(job.data(), EVENT_TYPE_BLOCKINGS);
  store_u32(job.data() + 4, uint32_t(boxes.size()));
  for (size_t i = 0; i < boxes.size(); ++i) {
    uint8_t* e = job.data() + BLOCKINGS_HEADER_SIZE + i * BLOCKING_ENTRY_SIZE;
    store_u32(e, OBJECT_ID);
    store_u32(e + 12, boxes[i].first);
    for (int k = 0; k < 6; ++k) store_f32(e + 16 + 4 * k, boxes[i].second[k]);
  }
  ASSERT_EQ(treat_event_blockings(2, 0, job), 0);
}

TEST_F(PointerPicking, BlockingsFlagged0x400ConfineTouchesToTheirBoxes) {
  load_object();  // at (1000, 2000, 3000)
  auto here = [](float dx_m) {
    packed_position p;
    p.word[0] = uint32_t(AREA.area_x) << 24 | uint32_t(1000 + int32_t(dx_m * 1000)) << 8;
    p.word[1] = uint32_t(AREA.area_z) << 24 | 3000u << 8;
    p.word[2] = 2000u << 8;
    return p;
  };
  EXPECT_FALSE(blocking_stops_touch(here(0))) << "no list";
  // x within -1..1 m and within 0..3 m: both hold 0.5 m only.
  set_blockings({{0x400, {-1, -1, -1, 1, 1, 1}}, {0x401, {0, -1, -1, 3, 1, 1}}});
  EXPECT_FALSE(blocking_stops_touch(here(0.5f)));
  EXPECT_TRUE(blocking_stops_touch(here(-0.5f)));
  EXPECT_TRUE(blocking_stops_touch(here(2.0f)));
  uint8_t bytes[12];
  store_packed_position(here(2.0f), bytes);
  EXPECT_TRUE(is_touch_refused(bytes));
  // Without the flag a blocking never suppresses a touch.
  set_blockings({{0x1, {-1, -1, -1, 1, 1, 1}}});
  EXPECT_FALSE(blocking_stops_touch(here(5.0f)));
  set_blockings({});
  EXPECT_FALSE(blocking_stops_touch(here(5.0f)));
}

TEST_F(PointerPicking, AnglesHeldToHalfTheSetting) {
  const float a = 90.0f * 0.5f * 3.1415927f / 180.0f;
  for (auto [in, out] : {std::pair{1.0f, a}, std::pair{-1.0f, -a}, std::pair{0.5f, 0.5f}}) {
    float v = in;
    clamp_angle_to_half_setting(v);
    EXPECT_EQ(v, out) << in;
  }
}

// ---- attachments worn on the screen ----

scene_mesh screen_mesh;

// The own avatar wearing in slot 3: part 0 on bone 10, part 1 on point
// `point` 1 m ahead of the camera, its mesh a triangle facing the camera.
void wear_on_screen(uint8_t point) {
  if (!find_avatar(OWN_ID)) {
    post_avatar_state(avatar_state{}, OWN_ID);
    update_avatars();
  }
  client_avatar_entry* e = find_avatar_for_update(OWN_ID);
  ASSERT_NE(e, nullptr);
  screen_mesh.signature = {0x77};
  mesh_builder b;
  b.vertices_16 = {{{0, 0, 0}}, {{0, 1000, 0}}, {{1000, 0, 0}}};
  b.parts.push_back({});
  b.parts[0].polygons = {{{0, 1, 2}}};
  cache[screen_mesh.signature] = b.build();
  auto o = std::make_unique<attachment_object>();
  o->parts.resize(2);
  o->parts[0].bone = 10;
  o->parts[0].placement[0] = 10;
  o->parts[0].mesh = &screen_mesh;
  attachment_part& p = o->parts[1];
  p.bone = point;
  p.placement[0] = point;
  store_u16(p.placement + 1, 0);
  store_u16(p.placement + 3, 0);
  store_u16(p.placement + 5, 1000);
  uint64_t code;
  quaternion_compress(quaternion{0, 0, 0, 1}, code);
  store_u64(p.placement + 7, code);
  p.mesh = &screen_mesh;
  e->attachments[3].object = std::move(o);
  e->attachments[3].loaded = 1;
}

TEST_F(PointerPicking, ScreenAttachmentsAndTheirPlacement) {
  wear_on_screen(159);
  uint8_t placement[15], key[16];
  EXPECT_EQ(attachment_pick_frame(attachment_id(OWN_ID, 3), 1, placement, key), 0);
  EXPECT_EQ(placement[0], 159);
  EXPECT_EQ(key[0], 0x77);
  for (int32_t part : {0, 2, -1}) {
    key[0] = 1;
    EXPECT_EQ(attachment_pick_frame(attachment_id(OWN_ID, 3), part, placement, key), -1) << part;
    EXPECT_EQ(key[0], 0) << part;
  }
  EXPECT_EQ(attachment_pick_frame(attachment_id(OWN_ID, 4), 1, placement, key), -1) << "empty slot";
  EXPECT_EQ(attachment_pick_frame(attachment_id(OWN_ID + 1, 3), 1, placement, key), -1) << "no avatar";
  find_avatar_for_update(OWN_ID)->leaving = 1;
  EXPECT_EQ(attachment_pick_frame(attachment_id(OWN_ID, 3), 1, placement, key), -1) << "leaving";
}

TEST_F(PointerPicking, ScreenAttachmentHitsTakeTheAspectScales) {
  // The camera-space ray to (400, 300, 2000): its x shrinks by 600 / 800,
  // so it crosses the part's plane 1 m ahead at (150, 150).
  const picking_ray ray = ray_of({0, 0, 0}, {400, 300, 2000});
  camera_target t;
  t.kind = TARGET_OWN_ATTACHMENT;
  t.slot = 3;
  t.part = 1;
  struct row {
    uint8_t point;
    float x, y;
  };
  for (const row& r : {row{159, 150, 150}, row{160, 150, 112.5f}, row{161, 200, 150}}) {
    wear_on_screen(r.point);
    float local[3] = {};
    ASSERT_TRUE(hit_own_attachment(t, ray, local)) << int(r.point);
    EXPECT_NEAR(local[0], r.x, 0.05) << int(r.point);
    EXPECT_NEAR(local[1], r.y, 0.05) << int(r.point);
    EXPECT_NEAR(local[2], 0, 0.05) << int(r.point);
  }
  // Beside the triangle: false, cleared.
  vector3 out{1, 1, 1};
  EXPECT_FALSE(pick_attachment_point(ray_of({0, 0, 0}, {-400, -300, 2000}), 3, 1, out));
  EXPECT_EQ(out.x, 0);
  EXPECT_FALSE(pick_attachment_point(ray, 32, 1, out)) << "no such slot";
}

}  // namespace
