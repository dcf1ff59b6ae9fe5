// Object motion records driven through the scene world's own commands:
// moves waiting for their containers, caught up, over before they came,
// superseded, dropped when they do not decode; two placements; a vehicle's
// rotating and scrolling parts; the clock offset running ahead; and the
// collision slot following the drawn parts.
#include "client/world/object_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/world/collision_world.h"
#include "client/world/container_decoding.h"
#include "client/world/container_wishes.h"
#include "client/world/object_sounds.h"
#include "client/world/particle_emitters.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "render/recording_renderer.h"

namespace {

constexpr world_area AREA{3, 4};
constexpr world_area AREA_2{4, 4};
constexpr int64_t MS = 10000;  // file-time ticks per millisecond
constexpr int64_t T0 = 133000000000000000LL;
constexpr uint32_t TICK0 = 5000000;
constexpr uint32_t ID = 100;

int64_t local_time = T0;
int64_t delta = 0;

container_signature sig(uint8_t b) {
  container_signature s{};
  s[0] = b, s[15] = 0x3C;
  return s;
}

// One move command as stored: code and payload.
struct command {
  uint32_t code;
  std::vector<uint8_t> payload;
};
command duration(uint32_t ms) {
  std::vector<uint8_t> p(4);
  store_u32(p.data(), ms);
  return {MOVE_JOB_DURATION, p};
}
command mesh_position(uint8_t mesh, int16_t x, int16_t y, int16_t z) {
  std::vector<uint8_t> p(7);
  p[0] = mesh;
  store_u16(p.data() + 1, uint16_t(x)), store_u16(p.data() + 3, uint16_t(y)),
      store_u16(p.data() + 5, uint16_t(z));
  return {MOVE_SET_MESH_POSITION, p};
}
command mesh_active(uint8_t mesh, uint8_t on) { return {MOVE_SET_MESH_ACTIVE, {mesh, on}}; }
command mesh_texture(uint8_t mesh, const container_signature& s) {
  std::vector<uint8_t> p(17);
  p[0] = mesh;
  std::memcpy(p.data() + 1, s.data(), 16);
  return {MOVE_SET_MESH_TEXTURE, p};
}
// x, z, y: area x 65536 + mm, level x 65536 + mm.
command object_position(int32_t x, int32_t z, int32_t y) {
  std::vector<uint8_t> p(12);
  store_u32(p.data(), uint32_t(x)), store_u32(p.data() + 4, uint32_t(z)),
      store_u32(p.data() + 8, uint32_t(y));
  return {MOVE_SET_OBJECT_POSITION, p};
}

// A stored move of one job that does not repeat.
std::vector<uint8_t> move_bytes(int64_t start, int64_t end, const std::vector<command>& job,
                                uint32_t version = MOVE_VERSION) {
  std::vector<uint8_t> b(MOVE_HEADER_SIZE);
  store_u32(b.data(), version);
  store_u64(b.data() + 4, uint64_t(start));
  store_u64(b.data() + 12, uint64_t(end));
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});
  for (const command& c : job) {
    uint8_t code[4];
    store_u32(code, c.code);
    b.insert(b.end(), code, code + 4);
    b.insert(b.end(), c.payload.begin(), c.payload.end());
  }
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

// The move container arriving: decoded as the channel-7 thread does, then
// the object command applied.
void arrive(const container_signature& s, const std::vector<uint8_t>& bytes) {
  decode_container_for_render(8, 0, s.data(), bytes);
  (void)process_object_commands(apply_object_command, [] { return TICK0; }, TICK0, 1000000);
}

struct object_spec {
  world_area area = AREA;
  uint16_t number = 1;
  uint32_t id = ID;
  uint16_t x = 1000, y = 2000, z = 3000;
  uint8_t meshes = 1;
  container_signature move{};
  container_signature mesh = sig(1);
  container_signature sound{};
  container_signature particles{};
  uint8_t active = 1;
};

cached_object row_of(const object_spec& s) {
  cached_object o;
  std::memset(&o, 0, sizeof o);
  o.row[4] = s.area.area_x, o.row[5] = s.area.area_z;
  store_u16(o.row + 6, s.number);
  store_u32(o.row + 9, s.id);
  store_u16(o.row + 13, s.x), store_u16(o.row + 15, s.y), store_u16(o.row + 17, s.z);
  std::memcpy(o.row + 28, s.move.data(), 16);
  std::memcpy(o.row + 155, s.sound.data(), 16);
  o.row[187] = s.meshes;
  for (int i = 0; i < s.meshes; ++i) {
    uint8_t* e = o.mesh_entries[i];
    store_u16(e, uint16_t(10 * i)), store_u16(e + 2, 20), store_u16(e + 4, uint16_t(-30));
    e[32 + material_block::ACTIVE] = s.active;
    std::memcpy(e + 16, s.particles.data(), 16);
    std::memcpy(e + 64, s.mesh.data(), 16);
  }
  return o;
}

void load(const object_spec& s) {
  object_command c{};
  c.kind = OBJECT_LOADED;
  c.object = std::make_unique<cached_object>(row_of(s));
  c.shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(c);
}

// The same row for the collision world.
void load_collision(const object_spec& s) {
  area_command c{};
  c.kind = AREA_OBJECT_LOADED;
  c.object = std::make_unique<cached_object>(row_of(s));
  apply_area_command(c);
}

void enter(world_area a) {
  object_command c{};
  c.kind = OBJECT_ENTER_AREA, c.area = a, c.object_slots = 10, c.domain = {0, 0, 0};
  apply_object_command(c);
}

void frame(int64_t after_ms) {
  local_time = T0 + after_ms * MS;
  update_world_clock_and_timers(TICK0 + uint32_t(after_ms));
}

scene_object& object(world_area a = AREA, uint32_t number = 1) {
  scene_object* o = scene_object_at(a, number);
  EXPECT_NE(o, nullptr);
  return *o;
}
const scene_part& part(uint32_t m, world_area a = AREA, uint32_t number = 1) {
  return object(a, number).parts.at(m);
}
object_motion_record* record(uint32_t id = ID) {
  auto it = object_motion_records().find(id);
  return it == object_motion_records().end() ? nullptr : it->second.get();
}
// The object's own x (area offset) plus the part's: the part's world x.
float world_x(uint32_t m = 0, world_area a = AREA, uint32_t number = 1) {
  return part(m, a, number).model.m[3][0];
}

int cancels_of_kind(uint8_t kind) {
  int n = 0;
  while (std::optional<container_wish> w = take_container_cancel()) n += w->kind == kind;
  return n;
}

struct object_motion_test : ::testing::Test {
  recording_renderer r;
  void SetUp() override {
    render_attach(&r);
    clear_world_tables();
    clear_container_wishes();
    clear_world_command_queues();
    set_container_link_connected(true);
    local_time = T0, delta = 0;
    clock_hooks = {.clock_delta = [] { return delta; }, .local_file_time = [] { return local_time; }};
    enter(AREA);
  }
  void TearDown() override {
    clear_world_tables();
    clear_container_wishes();
    clear_world_command_queues();
    set_container_link_connected(false);
    clock_hooks = {};
    render_attach(nullptr);
  }
};

TEST_F(object_motion_test, the_server_clock_is_the_local_file_time_plus_the_offset) {
  delta = 123456789012345LL;  // well past 32 bits
  frame(7);
  EXPECT_EQ(current_server_clock(), T0 + 7 * MS + delta);
  EXPECT_EQ(current_motion_frame_tick(), TICK0 + 7);
}

TEST_F(object_motion_test, a_move_whose_container_has_not_arrived_leaves_the_object) {
  object_spec s;
  s.move = sig(70);
  load(s);
  float before = world_x();
  packed_position p = object(AREA).position;
  frame(100);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->actions.size(), 1u);
  EXPECT_EQ(world_x(), before);
  EXPECT_EQ(std::memcmp(&object(AREA).position, &p, sizeof p), 0);
}

TEST_F(object_motion_test, a_container_arriving_after_the_start_catches_up_on_its_first_frame) {
  object_spec s;
  s.move = sig(70);
  load(s);
  frame(0);
  // From x 0 to 1000 over one second, begun half a second before it came.
  arrive(sig(70), move_bytes(T0 - 500 * MS, T0 + 100000 * MS,
                             {duration(1000), mesh_position(1, 1000, 20, -30), duration(1000)}));
  frame(0);
  EXPECT_FLOAT_EQ(world_x(), 1000.0f + 500.0f);
  frame(250);
  EXPECT_FLOAT_EQ(world_x(), 1000.0f + 750.0f);
  frame(600);
  EXPECT_FLOAT_EQ(world_x(), 1000.0f + 1000.0f);
}

TEST_F(object_motion_test, a_move_over_before_its_container_arrives_jumps_to_the_base_state) {
  object_spec s;
  s.move = sig(70);
  load(s);
  float base_x = world_x();
  // Something moved the drawn object meanwhile.
  object(AREA).parts[0].model.m[3][0] = -5;
  object(AREA).position.word[0] = 77;
  arrive(sig(70), move_bytes(T0 - 2000 * MS, T0 - 1000 * MS, {mesh_position(1, 900, 0, 0)}));
  (void)cancels_of_kind(8);
  frame(0);
  EXPECT_FLOAT_EQ(world_x(), base_x) << "the base state, never the move's";
  EXPECT_EQ(object(AREA).position.word[0], (uint32_t(AREA.area_x) << 24) | (1000u << 8));
  EXPECT_EQ(record(), nullptr) << "nothing left to play: released";
  EXPECT_EQ(object(AREA).motion, nullptr);
  EXPECT_EQ(find_move_buffer(sig(70)), nullptr);
  EXPECT_EQ(cancels_of_kind(8), 1) << "the move container's request withdrawn";
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 0u);
}

TEST_F(object_motion_test, the_older_move_plays_until_the_newer_begins_and_is_then_dropped) {
  object_spec s;
  s.move = sig(70);
  load(s);
  s.move = sig(71);
  load(s);  // the same object, another move: a second action
  ASSERT_EQ(record()->actions.size(), 2u);
  arrive(sig(70), move_bytes(T0 - 1000 * MS, T0 + 100000 * MS, {mesh_position(1, 700, 20, -30)}));
  arrive(sig(71), move_bytes(T0 + 1000 * MS, T0 + 100000 * MS, {mesh_position(1, 900, 20, -30)}));
  (void)cancels_of_kind(8);
  frame(0);
  EXPECT_FLOAT_EQ(world_x(), 1700.0f);
  EXPECT_EQ(record()->actions.size(), 2u);
  frame(999);
  EXPECT_FLOAT_EQ(world_x(), 1700.0f);
  frame(1000);
  EXPECT_FLOAT_EQ(world_x(), 1900.0f);
  ASSERT_EQ(record()->actions.size(), 1u);
  EXPECT_EQ(record()->actions[0].move->signature, sig(71));
  EXPECT_EQ(find_move_buffer(sig(70)), nullptr) << "its last user gone";
  EXPECT_EQ(find_move_buffer(sig(71))->users, 1u);
  EXPECT_EQ(cancels_of_kind(8), 1);
}

// The trace lines written between its start and text().
struct trace_capture {
  std::string folder, file;
  trace_capture() {
    char t[] = "/tmp/object_motion_XXXXXX";
    EXPECT_NE(mkdtemp(t), nullptr);
    folder = t, file = folder + "/trace.tra";
    trace_reset_for_tests();
    trace_open(file.c_str(), 1 << 20, false, false, false);
  }
  std::string text() {
    trace_close();
    trace_reset_for_tests();
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::remove(file.c_str());
    std::remove(folder.c_str());
    return s.str();
  }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(object_motion_test, a_move_that_does_not_decode_or_of_another_version_is_dropped) {
  const std::vector<uint8_t> cases[] = {
      std::vector<uint8_t>(MOVE_HEADER_SIZE - 1, 0),  // a short header
      move_bytes(T0, T0 + 1000 * MS, {mesh_position(1, 9, 9, 9)}, 3),
  };
  const char* traces[] = {"typ 8 signature 460000 does not decode - dropped",
                          "typ 8 signature 460000 has an unknown version - dropped"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    object_spec s;
    s.move = sig(70);
    load(s);
    trace_capture trace;
    arrive(sig(70), cases[i]);
    ASSERT_NE(find_move_buffer(sig(70)), nullptr);
    ASSERT_NE(find_move_buffer(sig(70))->move, nullptr) << "the refused move still arrives";
    frame(10);
    EXPECT_EQ(record(), nullptr) << "dropped, not waiting for ever";
    EXPECT_EQ(find_move_buffer(sig(70)), nullptr);
    frame(20);
    std::string t = trace.text();
    EXPECT_EQ(count_of(t, traces[i]), 1u) << t;
    // The same object loaded afresh with a good move plays it.
    s.move = sig(72);
    load(s);
    arrive(sig(72), move_bytes(T0, T0 + 100000 * MS, {mesh_position(1, 500, 20, -30)}));
    frame(30);
    EXPECT_FLOAT_EQ(world_x(), 1500.0f);
    object_command c{};
    c.kind = OBJECT_REMOVE_OBJECTS, c.range = {AREA, 1, 1};
    apply_object_command(c);
  }
}

TEST_F(object_motion_test, an_object_in_two_loaded_areas_is_updated_in_both) {
  enter(AREA_2);
  object_spec a, b;
  a.move = b.move = sig(70);
  b.area = AREA_2, b.number = 4;
  load(a);
  load(b);
  ASSERT_EQ(record()->placements.size(), 2u);
  // Into area (3, 4) at x 5000, z 6000, level 1 y 700.
  int32_t x = 3 * 65536 + 5000, z = 4 * 65536 + 6000, y = 65536 + 700;
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS, {object_position(x, z, y)}));
  frame(5);
  for (auto [area, number] : {std::pair{AREA, 1u}, std::pair{AREA_2, 4u}}) {
    const scene_object& o = object(area, number);
    EXPECT_EQ(o.position.word[0], uint32_t(x) << 8);
    EXPECT_EQ(o.position.word[1], uint32_t(z) << 8);
    EXPECT_EQ(o.position.word[2], uint32_t(y) << 8);
    EXPECT_EQ(o.level, 1);
  }
  // Each copy in its own area's frame: one area further on, 65536 mm less.
  EXPECT_FLOAT_EQ(world_x(0, AREA), 5000.0f);
  EXPECT_FLOAT_EQ(world_x(0, AREA_2, 4), 5000.0f - 65536.0f);
  EXPECT_FLOAT_EQ(part(0, AREA).model.m[3][1], 700.0f + 20.0f) << "y without the level";
  EXPECT_FLOAT_EQ(part(0, AREA).model.m[3][2], 6000.0f - 30.0f);
}

TEST_F(object_motion_test, an_area_left_takes_its_placement_away) {
  enter(AREA_2);
  object_spec a, b;
  a.move = b.move = sig(70);
  b.area = AREA_2, b.number = 4;
  load(a);
  load(b);
  object_command c{};
  c.kind = OBJECT_LEAVE_AREA, c.area = AREA_2;
  apply_object_command(c);
  ASSERT_EQ(record()->placements.size(), 1u);
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS, {mesh_position(1, 300, 20, -30)}));
  frame(5);
  // The last row put the object at x 1000 of area (4, 4): the copy left in
  // (3, 4) shows it there, one area further on.
  EXPECT_FLOAT_EQ(world_x(), 65536.0f + 1000.0f + 300.0f);
}

// A vehicle record: position (area 3, 4; x 7000, z 8000; level 0, y 900),
// n = 3, slot 0 and 1 quarter turns about y, slot 2 the same rotation
// marked as a scroll.
std::array<uint8_t, VEHICLE_RECORD_SIZE> vehicle_record(uint64_t& quarter) {
  std::array<uint8_t, VEHICLE_RECORD_SIZE> v{};
  packed_position p;
  p.word[0] = 3u << 24 | 7000u << 8;
  p.word[1] = 4u << 24 | 8000u << 8;
  p.word[2] = 900u << 8;
  std::memcpy(v.data(), p.word, 12);
  v[VEHICLE_ROTATING_COUNT] = 3;
  quaternion q{0, float(std::sqrt(0.5)), 0, float(std::sqrt(0.5))};
  quaternion_compress(q, quarter);
  store_u64(v.data() + VEHICLE_ROTATIONS, quarter);
  store_u64(v.data() + VEHICLE_ROTATIONS + 8, quarter);
  store_u64(v.data() + VEHICLE_ROTATIONS + 16, quarter | 1ull << 63);
  return v;
}

TEST_F(object_motion_test, a_vehicle_part_with_a_negative_slot_scrolls_its_texture) {
  for (bool with_action : {false, true}) {
    SCOPED_TRACE(with_action);
    object_spec s;
    s.meshes = 4;
    s.move = sig(70);
    load(s);
    uint64_t quarter;
    record()->vehicle = std::make_unique<std::array<uint8_t, VEHICLE_RECORD_SIZE>>(vehicle_record(quarter));
    if (with_action) {
      arrive(sig(70), move_bytes(T0, T0 + 100000 * MS, {mesh_position(4, 1, 2, 3)}));
    } else {
      arrive(sig(70), std::vector<uint8_t>(4, 0));  // dropped: the vehicle alone remains
    }
    frame(0);
    frame(16);
    ASSERT_NE(record(), nullptr) << "a vehicle state keeps the record";
    const scene_object& o = object();
    EXPECT_EQ(o.position.word[0], 3u << 24 | 7000u << 8);
    EXPECT_EQ(o.position.word[2], 900u << 8);
    quaternion q;
    unpack_rotation(quarter, q);
    // Part 1 turns with its slot (the vehicle's turn composed), part 2
    // keeps its own rotation and scrolls, parts 0 and 3 are left alone.
    quaternion turned;
    quaternion_multiply(q, q, turned);
    EXPECT_FLOAT_EQ(o.parts[1].rotation.y, turned.y);
    EXPECT_FLOAT_EQ(o.parts[1].rotation.w, turned.w);
    EXPECT_FLOAT_EQ(o.parts[2].rotation.y, q.y);
    EXPECT_FLOAT_EQ(o.parts[0].rotation.y, q.y);
    float u, v;
    std::memcpy(&u, o.parts[2].material + material_block::UV, 4);
    std::memcpy(&v, o.parts[2].material + material_block::UV_V, 4);
    EXPECT_FLOAT_EQ(u, float(2 * std::atan2(double(q.w), double(q.x)) * 0.15915494309189535 + 0.5));
    EXPECT_FLOAT_EQ(v, float(2 * std::atan2(double(q.w), double(q.y)) * 0.15915494309189535 + 0.5));
    EXPECT_NEAR(u, 1.0f, 1e-5);
    EXPECT_NEAR(v, 0.75f, 1e-5);
    EXPECT_EQ(o.parts[2].material[material_block::UV_MODE], 1);
    EXPECT_EQ(o.parts[1].material[material_block::UV_MODE], 0);
    // The part in the vehicle's frame: the vehicle's turn maps the part's x
    // offset (20 for part 2) onto -z.
    EXPECT_NEAR(o.parts[2].model.m[3][0], 7000.0f - 30.0f, 0.05f);
    EXPECT_NEAR(o.parts[2].model.m[3][2], 8000.0f - 20.0f, 0.05f);
    if (with_action) {
      EXPECT_FLOAT_EQ(o.parts[3].model.m[3][1], 900.0f + 2.0f) << "the move's mesh position";
    }
    record()->vehicle.reset();
    object_command c{};
    c.kind = OBJECT_REMOVE_OBJECTS, c.range = {AREA, 1, 1};
    apply_object_command(c);
    EXPECT_EQ(record(), nullptr);
  }
}

TEST_F(object_motion_test, a_raised_clock_offset_moves_jump_forward) {
  object_spec s;
  s.move = sig(70);
  load(s);
  // 0 to 10000 mm over ten seconds, starting four seconds from now.
  arrive(sig(70), move_bytes(T0 + 4000 * MS, T0 + 20000 * MS,
                             {duration(10000), mesh_position(1, 10000, 20, -30), duration(1)}));
  frame(0);
  EXPECT_FLOAT_EQ(world_x(), 1000.0f) << "not begun";
  delta = 5000 * MS;  // the server's time ran ahead by five seconds
  frame(16);
  EXPECT_NEAR(world_x(), 1000.0f + 1016.0f, 1.0f) << "begun a second ago";
  delta = 20000 * MS;
  frame(32);
  EXPECT_EQ(record(), nullptr) << "over: the base state, released";
  EXPECT_FLOAT_EQ(world_x(), 1000.0f);
}

TEST_F(object_motion_test, a_moving_part_takes_its_texture_and_its_emitter_follows) {
  object_spec s;
  s.move = sig(70);
  load(s);
  EXPECT_EQ(part(0).replacement, nullptr);
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS,
                             {mesh_texture(1, sig(90)), mesh_position(1, 50, 20, -30)}));
  frame(1);
  ASSERT_NE(part(0).replacement, nullptr);
  EXPECT_EQ(part(0).replacement->signature, sig(90));
  EXPECT_EQ(find_scene_texture(sig(90))->users, 1u);
}

TEST_F(object_motion_test, the_sound_and_the_emitter_follow_the_object) {
  object_spec s;
  s.move = sig(70), s.sound = sig(60), s.particles = sig(61), s.meshes = 2;
  load(s);
  ASSERT_NE(find_object_sound(ID, 0), nullptr);
  ASSERT_NE(find_particle_emitter(ID, 1), nullptr);
  int32_t x = 3 * 65536 + 9000, z = 4 * 65536 + 100, y = 2 * 65536 + 40;
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS, {object_position(x, z, y)}));
  frame(3);
  const object_sound_record* sound = find_object_sound(ID, 0);
  EXPECT_EQ(sound->users, 1u) << "moved, not registered again";
  EXPECT_EQ(sound->position.word[0], uint32_t(x) << 8);
  EXPECT_EQ(sound->position.word[2], uint32_t(y) << 8);
  EXPECT_EQ(sound->area_key, world_area_key(AREA));
  EXPECT_EQ(sound->object_number, 1u);
  const particle_emitter* e = find_particle_emitter(ID, 1);
  EXPECT_EQ(e->users, 1);
  EXPECT_FLOAT_EQ(e->position.x, part(1).model.m[3][0]);
  EXPECT_FLOAT_EQ(e->position.x, 9000.0f + 10.0f);
  EXPECT_FLOAT_EQ(e->position.y, 40.0f + 20.0f);
  EXPECT_EQ(e->position.level, 2);
  EXPECT_EQ(e->position.area_x, AREA.area_x);
  EXPECT_EQ(e->creation.x, 1000.0f + 10.0f) << "where it was made stays";
}

// The collision world holds the same object: its slot follows the moves.
struct object_motion_collision : object_motion_test {
  void SetUp() override {
    object_motion_test::SetUp();
    area_command c{};
    c.kind = AREA_ENTER, c.area = AREA, c.object_slots = 10;
    apply_area_command(c);
    c = {};
    c.kind = AREA_LISTED, c.area = AREA;
    apply_area_command(c);
  }
  void collision_mesh(const container_signature& s) {
    area_command c{};
    c.kind = AREA_COLLISION_MESH_READY;
    c.signature = s;
    c.tree = std::make_unique<collision_tree>();
    const int32_t b[6] = {-10000, -10000, -10000, 10000, 10000, 10000};  // 100 mm each way
    std::copy_n(b, 6, c.bounds);
    c.has_triangles = 1;
    apply_area_command(c);
  }
  const collision_slot& slot() {
    return client_area_at(find_area_index(AREA)).slots.at(1);
  }
  uint32_t object_key() { return object_collision_key(1, world_area_key(AREA)); }
};

TEST_F(object_motion_collision, the_slot_moves_leaves_and_enters_the_grid) {
  object_spec s;
  s.move = sig(70);
  load(s);
  load_collision(s);
  collision_mesh(s.mesh);
  ASSERT_EQ(slot().state, 3);
  ASSERT_EQ(object_proxy_count(world_area_key(AREA), 1), 1);
  // An avatar where the object is going.
  ASSERT_EQ(set_avatar_body(9, world_area_key(AREA), {20950, 21050, 2900, 3000, 1950, 2050}), 0);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(9), object_key()));

  // 3 to 3: the object carried 20 m along x; the body follows.
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS,
                             {object_position(3 * 65536 + 21000, 4 * 65536 + 3000, 2000)}));
  frame(0);
  EXPECT_EQ(slot().state, 3);
  EXPECT_FLOAT_EQ(slot().parts[0].frame.origin.x, 21000.0f);
  EXPECT_FLOAT_EQ(slot().parts[0].frame.origin.z, 3000.0f - 30.0f);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(9), object_key()));
  EXPECT_EQ(check_broad_phase(), 0);

  // 3 to 2: its only part switched off.
  s.move = sig(71);
  load(s);
  arrive(sig(71), move_bytes(T0 + 1000 * MS, T0 + 100000 * MS, {mesh_active(1, 0)}));
  frame(1000);
  EXPECT_EQ(slot().parts[0].active, 0);
  EXPECT_EQ(slot().state, 2);
  EXPECT_EQ(object_proxy_count(world_area_key(AREA), 1), 0);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(9), object_key()));

  // 2 to 3: on again, back at its own place.
  s.move = sig(72);
  load(s);
  arrive(sig(72), move_bytes(T0 + 2000 * MS, T0 + 100000 * MS, {mesh_active(1, 1)}));
  frame(2000);
  EXPECT_EQ(slot().state, 3);
  EXPECT_EQ(object_proxy_count(world_area_key(AREA), 1), 1);
  EXPECT_FLOAT_EQ(slot().parts[0].frame.origin.x, 1000.0f);
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(object_motion_collision, a_slot_waiting_for_its_mesh_is_not_entered) {
  object_spec s;
  s.move = sig(70);
  load(s);
  load_collision(s);
  ASSERT_EQ(slot().state, 0);  // listed, mesh missing
  arrive(sig(70), move_bytes(T0, T0 + 100000 * MS, {mesh_position(1, 5, 20, -30)}));
  frame(0);
  EXPECT_EQ(slot().state, 0);
  EXPECT_FLOAT_EQ(slot().parts[0].frame.origin.x, 1005.0f) << "the parts follow all the same";
  EXPECT_EQ(object_proxy_count(world_area_key(AREA), 1), 0);
}

TEST_F(object_motion_test, the_walk_visits_every_record_once_in_ascending_id) {
  // Three objects, the middle one over at once and released in its call.
  for (uint32_t i = 0; i < 3; ++i) {
    object_spec s;
    s.number = uint16_t(1 + i), s.id = 200 + i, s.move = sig(uint8_t(80 + i));
    load(s);
  }
  arrive(sig(80), move_bytes(T0, T0 + 100000 * MS, {mesh_position(1, 100, 20, -30)}));
  arrive(sig(81), move_bytes(T0 - 10 * MS, T0 - 5 * MS, {mesh_position(1, 100, 20, -30)}));
  arrive(sig(82), move_bytes(T0, T0 + 100000 * MS, {mesh_position(1, 300, 20, -30)}));
  frame(1);
  EXPECT_EQ(object_motion_records().size(), 2u);
  EXPECT_FLOAT_EQ(world_x(0, AREA, 1), 1100.0f);
  EXPECT_FLOAT_EQ(world_x(0, AREA, 2), 1000.0f);
  EXPECT_FLOAT_EQ(world_x(0, AREA, 3), 1300.0f);
}

}  // namespace
