// The scene world read through the recording renderer: meshes and
// textures shared by signature and released with their requests, the
// material blocks, the emitters, the animation entries, the motion actions,
// the sounds and the counters.
#include "client/world/scene_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/object_sounds.h"
#include "client/world/particle_emitters.h"
#include "client/world/world_tables.h"
#include "render/recording_renderer.h"

namespace {

constexpr world_area AREA{3, 4};

container_signature sig(uint8_t b) {
  container_signature s{};
  s[0] = b, s[15] = 0x5A;
  return s;
}

struct object_spec {
  uint16_t number = 1;
  uint32_t id = 100;
  uint16_t x = 1000, y = 2000, z = 3000;
  uint8_t meshes = 1;
  container_signature mesh = sig(1);
  container_signature particles{};
  container_signature replacement{};
  container_signature move{};
  container_signature sound{};
  bool shape = false;
  uint8_t material[32] = {};
};

std::unique_ptr<object_command> loaded(
    const object_spec& s, const std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>* shape = nullptr) {
  auto c = std::make_unique<object_command>();
  c->kind = OBJECT_LOADED;
  c->object = std::make_unique<cached_object>();
  cached_object& o = *c->object;
  std::memset(&o, 0, sizeof o);
  o.row[4] = AREA.area_x, o.row[5] = AREA.area_z;
  std::memcpy(o.row + 6, &s.number, 2);
  std::memcpy(o.row + 9, &s.id, 4);
  std::memcpy(o.row + 13, &s.x, 2);
  std::memcpy(o.row + 15, &s.y, 2);
  std::memcpy(o.row + 17, &s.z, 2);
  std::memcpy(o.row + 28, s.move.data(), 16);
  o.row[60] = s.shape ? 1 : 0;
  std::memcpy(o.row + 155, s.sound.data(), 16);
  o.row[187] = s.meshes;
  for (int i = 0; i < s.meshes && i < CACHED_MESH_ENTRIES; ++i) {
    uint8_t* e = o.mesh_entries[i];
    int16_t p[3] = {int16_t(10 * i), 20, -30};
    std::memcpy(e, p, 6);
    std::memcpy(e + 16, s.particles.data(), 16);
    std::memcpy(e + 32, s.material, 32);
    std::memcpy(e + 64, s.mesh.data(), 16);
    std::memcpy(e + 80, s.replacement.data(), 16);
  }
  c->shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  if (shape) *c->shape = *shape;
  return c;
}

void apply(std::unique_ptr<object_command> c) { apply_object_command(*c); }

void enter_area(uint32_t slots = 10) {
  object_command c{};
  c.kind = OBJECT_ENTER_AREA, c.area = AREA, c.object_slots = slots, c.domain = {0, 0, 1};
  apply_object_command(c);
}

void remove_objects(uint16_t first, uint16_t count) {
  object_command c{};
  c.kind = OBJECT_REMOVE_OBJECTS, c.range = {AREA, first, count};
  apply_object_command(c);
}

// A static mesh of three vertices and the given parts' textures.
void mesh_ready(const container_signature& s, std::vector<part_texture_record> textures,
                uint32_t vertices = 3) {
  object_command c{};
  c.kind = OBJECT_MESH_READY, c.signature = s;
  c.mesh = std::make_unique<drawn_mesh>();
  c.mesh->skinned = 0;
  c.mesh->static_vertices.resize(vertices, static_vertex{});
  c.mesh->vertex_count = vertices;
  c.mesh->parts.resize(textures.size());
  c.mesh->part_textures = std::move(textures);
  apply_object_command(c);
}

part_texture_record part_textures(container_signature a, container_signature b,
                                  container_signature c) {
  part_texture_record r{};
  std::memcpy(r.signature[0], a.data(), 16);
  std::memcpy(r.signature[1], b.data(), 16);
  std::memcpy(r.signature[2], c.data(), 16);
  return r;
}

void texture_ready(const container_signature& s, uint32_t w, uint32_t h) {
  object_command c{};
  c.kind = OBJECT_TEXTURE_READY, c.signature = s, c.level = 2, c.image_byte_7 = 7, c.alpha = 1;
  allocate_pixel_image(c.image, w, h);
  apply_object_command(c);
}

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
bool names(const container_wish& w, const container_signature& s) {
  return std::memcmp(w.signature, s.data(), 16) == 0;
}

struct scene_world_test : ::testing::Test {
  recording_renderer r;
  void SetUp() override {
    render_attach(&r);
    pose_hooks.release = release_animation;
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(true);
    scene_deferred_releases() = {};
    enter_area();
  }
  void TearDown() override {
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(false);
    render_attach(nullptr);
    pose_hooks.release = nullptr;
  }
};

TEST_F(scene_world_test, two_objects_share_one_vertex_buffer_and_the_last_release_withdraws) {
  object_spec a, b;
  b.number = 2, b.id = 101;
  apply(loaded(a));
  apply(loaded(b));
  std::vector<container_wish> wishes = take_wishes();
  ASSERT_EQ(wishes.size(), 1u) << "one request per signature";
  EXPECT_EQ(wishes[0].kind, 0);
  EXPECT_EQ(wishes[0].part_or_level, CONTAINER_WISH_OBJECT_MESH);
  EXPECT_EQ(wishes[0].level, 1) << "not urgent";
  EXPECT_EQ(find_scene_mesh(sig(1))->users, 2u);

  mesh_ready(sig(1), {part_textures(sig(20), {}, {})});
  mesh_ready(sig(1), {part_textures(sig(21), {}, {})});  // a later copy is dropped
  ASSERT_EQ(r.named("create_vertex_buffer").size(), 1u);
  uint64_t buffer = find_scene_mesh(sig(1))->vertex_buffer;
  EXPECT_EQ(r.named("create_vertex_buffer")[0].words[0], 3u);
  EXPECT_EQ(scene_vertex_total(), 3u);
  EXPECT_EQ(find_scene_texture(sig(21)), nullptr);

  remove_objects(1, 1);
  EXPECT_TRUE(r.named("release_vertex_buffer").empty());
  EXPECT_TRUE(take_cancels().empty());
  ASSERT_NE(find_scene_mesh(sig(1)), nullptr);

  remove_objects(2, 1);
  ASSERT_EQ(r.named("release_vertex_buffer").size(), 1u);
  EXPECT_EQ(r.named("release_vertex_buffer")[0].words[0], buffer);
  EXPECT_EQ(find_scene_mesh(sig(1)), nullptr);
  EXPECT_EQ(scene_vertex_total(), 0u);
  std::vector<container_wish> cancels = take_cancels();
  ASSERT_EQ(cancels.size(), 2u) << "the mesh and its part's texture";
  bool mesh_cancelled = false;
  for (const container_wish& c : cancels) {
    if (c.kind == 0) {
      mesh_cancelled = true;
      EXPECT_TRUE(names(c, sig(1)));
      EXPECT_GT(int32_t(c.sequence - wishes[0].sequence), 0) << "newer than the wish it withdraws";
      EXPECT_EQ(c.part_or_level, CONTAINER_WISH_OBJECT_MESH);
    }
  }
  EXPECT_TRUE(mesh_cancelled);
  // Not connected: nothing is withdrawn.
  set_container_link_connected(false);
  apply(loaded(a));
  remove_objects(1, 1);
  EXPECT_TRUE(take_cancels().empty());
}

TEST_F(scene_world_test, one_texture_per_signature_srgb_only_for_slot_kind_0) {
  object_spec a;
  a.replacement = sig(40);
  apply(loaded(a));
  mesh_ready(sig(1),
             {part_textures(sig(30), sig(31), sig(32)), part_textures(sig(30), sig(31), sig(32))});
  std::vector<container_wish> wishes = take_wishes();
  int texture_wishes = 0;
  for (const container_wish& w : wishes) {
    if (w.kind != 1) continue;
    ++texture_wishes;
    EXPECT_EQ(w.level, 0);
    EXPECT_EQ(w.part_or_level, 0) << "level of detail 0";
  }
  EXPECT_EQ(texture_wishes, 4) << "three part textures and the replacement, once each";
  EXPECT_EQ(scene_texture_count(), 4u);
  EXPECT_EQ(find_scene_texture(sig(30))->users, 2u);

  struct {
    container_signature s;
    uint64_t srgb;
  } cases[] = {{sig(30), 1}, {sig(31), 0}, {sig(32), 0}, {sig(40), 1}};
  for (const auto& c : cases) {
    size_t before = r.named("create_texture").size();
    texture_ready(c.s, 4, 2);
    ASSERT_EQ(r.named("create_texture").size(), before + 1);
    const recorded_call call = r.named("create_texture").back();
    EXPECT_EQ(call.words[2], 0u) << "usage";
    EXPECT_EQ(call.words[3], 1u) << "mips";
    EXPECT_EQ(call.words[4], c.srgb);
    EXPECT_EQ(find_scene_texture(c.s)->texture, call.words.back());
    EXPECT_EQ(find_scene_texture(c.s)->level, 2u);
  }
  EXPECT_EQ(scene_texel_total(), 4u * 8);
  // A sharper image replaces the texture.
  uint64_t old = find_scene_texture(sig(30))->texture;
  texture_ready(sig(30), 8, 8);
  ASSERT_EQ(r.named("release_texture").size(), 1u);
  EXPECT_EQ(r.named("release_texture")[0].words[0], old);
  EXPECT_EQ(scene_texel_total(), 3u * 8 + 64);
  // An image for a signature nobody holds makes nothing.
  size_t made = r.named("create_texture").size();
  texture_ready(sig(99), 4, 4);
  EXPECT_EQ(r.named("create_texture").size(), made);

  remove_objects(1, 1);
  EXPECT_EQ(scene_texture_count(), 0u);
  EXPECT_EQ(r.named("release_texture").size(), 5u);
  EXPECT_EQ(scene_texel_total(), 0u);
}

TEST(scene_world, normalise_material_block) {
  struct {
    uint8_t opacity_in, light_r, light_g, light_b;
    uint16_t range_in;
    uint8_t opacity_out;
    uint16_t range_out;
  } cases[] = {
      {0, 0, 0, 0, 500, 255, 0},    // opaque, black light: no range
      {255, 1, 0, 0, 500, 0, 500},  // invisible, red light keeps its range
      {55, 0, 0, 9, 7, 200, 7},     // blue light
      {100, 0, 0, 0, 0, 155, 0},
  };
  for (const auto& c : cases) {
    uint8_t block[32];
    for (int i = 0; i < 32; ++i) block[i] = uint8_t(i + 1);
    block[15] = c.opacity_in;
    block[17] = c.light_r, block[18] = c.light_g, block[19] = c.light_b;
    std::memcpy(block + 21, &c.range_in, 2);
    uint8_t expected[32];
    std::memcpy(expected, block, 32);
    expected[15] = c.opacity_out;
    std::memcpy(expected + 21, &c.range_out, 2);
    normalise_material_block(block);
    EXPECT_EQ(std::memcmp(block, expected, 32), 0) << int(c.opacity_in);
  }
}

TEST_F(scene_world_test, parts_take_the_normalised_block_and_the_model_matrix) {
  object_spec a;
  a.material[15] = 5;     // stored 255 - opacity
  a.material[21] = 0x10;  // a range with a black light
  apply(loaded(a));
  const scene_object& o = scene_area_at(find_scene_area_index(AREA)).objects[1];
  ASSERT_EQ(o.parts.size(), 1u);
  EXPECT_EQ(o.parts[0].material[15], 250);
  EXPECT_EQ(o.parts[0].material[21], 0);
  EXPECT_EQ(o.parts[0].draw_value, -1.0f);
  // No rotation: the translation is the object's plus the part's.
  EXPECT_FLOAT_EQ(o.parts[0].model.m[3][0], 1000);
  EXPECT_FLOAT_EQ(o.parts[0].model.m[3][1], 2020);
  EXPECT_FLOAT_EQ(o.parts[0].model.m[3][2], 2970);
  EXPECT_EQ(o.position.word[0], uint32_t(3) << 24 | 1000u << 8);
  EXPECT_EQ(o.position.word[1], uint32_t(4) << 24 | 3000u << 8);
  EXPECT_EQ(o.position.word[2], 2000u << 8);
  world_area placed{};
  uint32_t number = 0;
  ASSERT_TRUE(find_object_place(100, placed, number));
  EXPECT_EQ(placed.area_x, 3);
  EXPECT_EQ(number, 1u);
  remove_objects(0, 5);
  EXPECT_FALSE(find_object_place(100, placed, number)) << "a removed object leaves no place";
}

TEST_F(scene_world_test, emitters_registered_and_released) {
  object_spec a;
  a.meshes = 2;
  a.particles = sig(50);
  apply(loaded(a));
  const particle_emitter* e0 = find_particle_emitter(100, 0);
  const particle_emitter* e1 = find_particle_emitter(100, 1);
  ASSERT_NE(e0, nullptr);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e0->users, 1);
  EXPECT_EQ(std::bit_cast<uint32_t>(e0->camera_distance), 0x551184E7u);
  EXPECT_EQ(e0->texture_level, -1);
  EXPECT_EQ(e0->avatar_carried, 0);
  EXPECT_FLOAT_EQ(e1->position.x, 1010);
  EXPECT_EQ(e1->position.area_z, 4);
  EXPECT_EQ(active_emitter_count(), 2u);
  EXPECT_EQ(find_particle_data(sig(50))->users, 2u);
  int particle_wishes = 0;
  for (const container_wish& w : take_wishes()) {
    if (w.kind == 10) {
      ++particle_wishes;
      EXPECT_EQ(w.level, 1);
    }
  }
  EXPECT_EQ(particle_wishes, 1);

  // The content is prepared: gloss factors from byte 99.
  object_command ready{};
  ready.kind = OBJECT_PARTICLE_DATA_READY, ready.signature = sig(50);
  ready.particle_bytes.assign(700, 0);
  ready.particle_bytes[99] = 0x03;
  apply_object_command(ready);
  const std::vector<uint8_t>& bytes = find_particle_data(sig(50))->bytes;
  ASSERT_EQ(bytes.size(), 680u);
  float g2, g1, want2, want1;
  std::memcpy(&g2, bytes.data() + 24, 4);
  std::memcpy(&g1, bytes.data() + 28, 4);
  material_gloss_params(0x03, want2, want1);
  EXPECT_EQ(g2, want2);
  EXPECT_EQ(g1, want1);

  // A reload keeps the emitters with one user each, at the new place.
  a.x = 1200;
  apply(loaded(a));
  EXPECT_EQ(find_particle_emitter(100, 0)->users, 1);
  EXPECT_FLOAT_EQ(find_particle_emitter(100, 0)->position.x, 1200);
  EXPECT_FLOAT_EQ(find_particle_emitter(100, 0)->creation.x, 1000) << "the creation place stays";
  EXPECT_EQ(active_emitter_count(), 2u);
  remove_objects(1, 1);
  EXPECT_EQ(find_particle_emitter(100, 0)->users, 0);
  EXPECT_EQ(find_particle_emitter(100, 0)->release_mark, 1) << "its particles finish first";
}

TEST(scene_world, prepare_particle_data_keeps_set_factors_and_short_content) {
  std::vector<uint8_t> set(120, 0);
  set[99] = 1;
  float one = 1.0f;
  std::memcpy(set.data() + 28, &one, 4);
  std::vector<uint8_t> before = set;
  prepare_particle_data(set);
  EXPECT_EQ(set, before);
  std::vector<uint8_t> short_content(50, 1);
  prepare_particle_data(short_content);
  EXPECT_EQ(short_content, std::vector<uint8_t>(50, 1));
}

std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE> shape_with(uint8_t active,
                                                      const container_signature& s) {
  std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE> row{};
  row[64] = active;
  std::memcpy(row.data() + 64 + 16, s.data(), 16);
  return row;
}

TEST_F(scene_world_test, oash_entries_start_and_stop_animations) {
  object_spec a;
  a.shape = true;
  auto on = shape_with(1, sig(60));
  apply(loaded(a, &on));
  scene_object* o = scene_object_at(AREA, 1);
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(o->animation);
  EXPECT_EQ(o->animation->changed, 1);
  ASSERT_NE(o->animation->slots[0].animation, nullptr);
  EXPECT_EQ(find_animation(sig(60))->users, 1u);
  int animation_wishes = 0;
  for (const container_wish& w : take_wishes()) {
    if (w.kind == 7) {
      ++animation_wishes;
      EXPECT_TRUE(names(w, sig(60)));
    }
  }
  EXPECT_EQ(animation_wishes, 1);

  object_command ready{};
  ready.kind = OBJECT_ANIMATION_READY, ready.signature = sig(60);
  ready.animation = std::make_unique<animation_data>();
  ready.animation->header[0] = 100;  // duration
  ready.animation->header[4] = 10;   // frames
  ready.animation->joints = {5, 2};
  apply_object_command(ready);
  const scene_animation* loaded_animation = find_animation(sig(60));
  ASSERT_EQ(loaded_animation->loaded, 1);
  EXPECT_EQ(loaded_animation->joint_map[5], 0);
  EXPECT_EQ(loaded_animation->joint_map[2], 1);
  EXPECT_EQ(loaded_animation->joint_map[0], 0xFFFF);

  // The animation step plays it, the slot with a reference of its own.
  scene_animation* playing = refer_animation(sig(60));
  ASSERT_TRUE(add_animation_slot(o->animation->table, playing, ANIMATION_CLASS_SERVER, 0, 0, 0));
  o->animation->slots[0].playing = 1;
  EXPECT_EQ(find_animation(sig(60))->users, 2u);
  // The same row again changes nothing.
  o->animation->changed = 0;
  apply(loaded(a, &on));
  o = scene_object_at(AREA, 1);
  EXPECT_EQ(o->animation->table.count, 1);
  EXPECT_EQ(o->animation->changed, 0);

  // Turned off with another signature: stopped, released, nothing loaded.
  auto off = shape_with(0, sig(61));
  apply(loaded(a, &off));
  o = scene_object_at(AREA, 1);
  EXPECT_EQ(o->animation->table.count, 0);
  EXPECT_EQ(o->animation->slots[0].playing, 0);
  EXPECT_EQ(o->animation->slots[0].animation, nullptr);
  EXPECT_EQ(find_animation(sig(60)), nullptr);
  EXPECT_EQ(find_animation(sig(61)), nullptr);
  EXPECT_EQ(o->animation->changed, 0);
  bool withdrawn = false;
  for (const container_wish& c : take_cancels()) withdrawn |= c.kind == 7 && names(c, sig(60));
  EXPECT_TRUE(withdrawn);

  // Row byte 60 cleared: the state goes.
  a.shape = false;
  apply(loaded(a));
  EXPECT_FALSE(scene_object_at(AREA, 1)->animation);
}

TEST_F(scene_world_test, another_move_signature_appends_an_action_with_four_states) {
  object_spec a;
  a.meshes = 2;
  a.move = sig(70);
  apply(loaded(a));
  const auto& records = object_motion_records();
  ASSERT_EQ(records.count(100), 1u);
  const object_motion_record& r = *records.at(100);
  ASSERT_EQ(r.actions.size(), 1u);
  EXPECT_EQ(r.placements.size(), 1u);
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 1u);
  const object_action& first = r.actions[0];
  EXPECT_EQ(first.move->signature, sig(70));
  int move_wishes = 0;
  for (const container_wish& w : take_wishes()) {
    if (w.kind == 8) {
      ++move_wishes;
      EXPECT_EQ(w.level, 1);
    }
  }
  EXPECT_EQ(move_wishes, 1);

  // The same move again adds nothing; another adds an action.
  apply(loaded(a));
  EXPECT_EQ(records.at(100)->actions.size(), 1u);
  a.move = sig(71);
  a.x = 4000;
  a.material[15] = 255;
  apply(loaded(a));
  const object_motion_record& again = *records.at(100);
  ASSERT_EQ(again.actions.size(), 2u) << "the older action stays";
  const object_action& second = again.actions[1];
  EXPECT_EQ(second.move->signature, sig(71));
  EXPECT_EQ(again.actions[0].move->signature, sig(70));
  for (const motion_state* s : {&second.start, &second.target, &second.current, &second.base}) {
    EXPECT_EQ(s->position[0], 3 * 65536 + 4000);
    EXPECT_EQ(s->position[1], 4 * 65536 + 3000);
    EXPECT_EQ(s->position[2], 2000);
    ASSERT_EQ(s->meshes.size(), 2u);
    EXPECT_EQ(s->meshes[1].position[0], 10.0f);
    EXPECT_EQ(s->meshes[1].material[15], 0) << "normalised";
  }
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 1u);

  remove_objects(1, 1);
  EXPECT_EQ(records.count(100), 0u);
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 0u);
  EXPECT_EQ(find_move_buffer(sig(70)), nullptr);
  EXPECT_EQ(find_move_buffer(sig(71)), nullptr);
  int move_cancels = 0;
  for (const container_wish& c : take_cancels()) move_cancels += c.kind == 8;
  EXPECT_EQ(move_cancels, 2);
}

TEST_F(scene_world_test, a_second_placement_keeps_the_record_and_takes_the_map) {
  object_spec a, b;
  a.move = b.move = sig(70);
  b.number = 5;  // the same object id twice
  apply(loaded(a));
  apply(loaded(b));
  ASSERT_EQ(object_motion_records().at(100)->placements.size(), 2u);
  EXPECT_EQ(object_motion_records().at(100)->actions.size(), 1u);
  remove_objects(5, 1);
  world_area placed{};
  uint32_t number = 0;
  ASSERT_TRUE(find_object_place(100, placed, number));
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(object_motion_records().at(100)->placements.size(), 1u);
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 1u);
}

TEST_F(scene_world_test, a_number_reused_for_another_object_id_drops_the_first) {
  object_spec a, b;
  a.move = sig(70), a.sound = sig(80);
  b.id = 300, b.move = sig(72);
  apply(loaded(a));
  apply(loaded(b));
  EXPECT_EQ(object_motion_records().count(100), 0u);
  ASSERT_EQ(object_motion_records().count(300), 1u);
  EXPECT_EQ(object_motion_records().at(300)->actions.size(), 1u);
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 1u);
  EXPECT_EQ(find_object_sound(100, 0)->users, 0u);
  world_area placed{};
  uint32_t number = 0;
  EXPECT_FALSE(find_object_place(100, placed, number));
  EXPECT_TRUE(find_object_place(300, placed, number));
  remove_objects(1, 1);
  EXPECT_TRUE(object_motion_records().empty());
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).motion_records, 0u);
}

TEST_F(scene_world_test, other_threads_read_the_object_id_map_while_objects_come_and_go) {
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::thread reader([&] {
    while (!stop) {
      world_area a{};
      uint32_t n = 0;
      if (find_object_place(100, a, n)) {
        EXPECT_EQ(n, 1u);
        ++found;
      }
    }
  });
  object_spec o;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 2000 || (found == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    apply(loaded(o));
    remove_objects(1, 1);
  }
  stop = true;
  reader.join();
  EXPECT_GT(found.load(), 0);
}

// Rows and containers of random content, as a server could send them: no
// check stops the client, and once every area has left nothing is held.
TEST_F(scene_world_test, random_rows_and_containers_leave_nothing_behind) {
  std::mt19937 rng(49);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto some_sig = [&](uint32_t n) {
    return pick(4) == 0 ? container_signature{} : sig(uint8_t(1 + pick(n)));
  };
  const world_area areas[2] = {AREA, {5, 6}};
  object_command second{};
  second.kind = OBJECT_ENTER_AREA, second.area = areas[1], second.object_slots = 3;
  apply_object_command(second);
  for (int step = 0; step < 4000; ++step) {
    world_area a = areas[pick(2)];
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        object_spec o;
        o.number = uint16_t(pick(24));
        o.id = 1 + pick(6);
        o.meshes = uint8_t(pick(6) == 0 ? pick(40) : pick(4));
        o.mesh = some_sig(5), o.particles = some_sig(3), o.replacement = some_sig(4);
        o.move = some_sig(3), o.sound = some_sig(2);
        o.shape = pick(2);
        for (uint8_t& b : o.material) b = uint8_t(rng());
        std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE> shape{};
        for (uint8_t& b : shape) b = uint8_t(pick(3) == 0 ? rng() : 0);
        for (int e = 0; e < 4; ++e) {
          container_signature as = some_sig(3);
          std::memcpy(shape.data() + 64 + 32 * e + 16, as.data(), 16);
        }
        auto c = loaded(o, &shape);
        c->object->row[4] = a.area_x, c->object->row[5] = a.area_z;
        for (int k = 0; k < 8; ++k) c->object->row[19 + k] = uint8_t(rng());
        apply(std::move(c));
        if (scene_object* so = scene_object_at(a, o.number); so && so->animation && pick(2)) {
          for (object_animation_slot& slot : so->animation->slots) {
            if (!slot.animation) continue;
            scene_animation* playing = refer_animation(slot.animation->signature);
            if (add_animation_slot(so->animation->table, playing, ANIMATION_CLASS_SERVER, 0, 0, 0)) {
              slot.playing = 1;
            } else {
              release_animation(playing);
            }
          }
        }
        break;
      }
      case 4: {
        object_command c{};
        c.kind = OBJECT_REMOVE_OBJECTS, c.range = {a, uint16_t(pick(30)), uint16_t(pick(10))};
        apply_object_command(c);
        break;
      }
      case 5: {
        std::vector<part_texture_record> t(pick(3));
        for (part_texture_record& r : t) r = part_textures(some_sig(4), some_sig(4), some_sig(4));
        mesh_ready(sig(uint8_t(1 + pick(5))), t, pick(5));
        break;
      }
      case 6:
        texture_ready(sig(uint8_t(1 + pick(4))), 1 + pick(4), 1 + pick(4));
        break;
      case 7: {
        object_command c{};
        c.kind = OBJECT_ANIMATION_READY, c.signature = sig(uint8_t(1 + pick(3)));
        c.animation = std::make_unique<animation_data>();
        for (uint8_t& b : c.animation->header) b = uint8_t(rng());
        c.animation->joints.resize(pick(5));
        for (uint8_t& j : c.animation->joints) j = uint8_t(rng());
        apply_object_command(c);
        break;
      }
      case 8: {
        object_command c{};
        c.kind = pick(2) ? OBJECT_PARTICLE_DATA_READY : OBJECT_SOUND_READY;
        c.signature = sig(uint8_t(1 + pick(3)));
        c.particle_bytes.resize(pick(900));
        for (uint8_t& b : c.particle_bytes) b = uint8_t(rng());
        c.sound.resize(pick(64));
        apply_object_command(c);
        break;
      }
      case 9: {
        object_command c{};
        c.kind = OBJECT_MOVE_BUFFER_READY, c.signature = sig(uint8_t(1 + pick(3)));
        c.move = std::make_unique<decoded_move>();
        for (uint16_t& m : c.move->slot_masks) m = uint16_t(rng());
        apply_object_command(c);
        break;
      }
      case 10: {
        object_command c{};
        c.kind = OBJECT_LEAVE_AREA, c.area = a;
        apply_object_command(c);
        c.kind = OBJECT_ENTER_AREA, c.object_slots = pick(30);
        apply_object_command(c);
        break;
      }
      default: {
        object_command c{};
        c.kind = OBJECT_AREA_DOMAIN_CHANGED, c.area = a, c.domain = {pick(3), 0, 1};
        apply_object_command(c);
        break;
      }
    }
  }
  for (world_area a : areas) {
    object_command c{};
    c.kind = OBJECT_LEAVE_AREA, c.area = a;
    apply_object_command(c);
  }
  EXPECT_EQ(scene_area_count(), 0u);
  EXPECT_EQ(scene_mesh_count(), 0u);
  EXPECT_EQ(scene_texture_count(), 0u);
  EXPECT_TRUE(object_motion_records().empty());
  EXPECT_EQ(scene_vertex_total(), 0u);
  EXPECT_EQ(scene_texel_total(), 0u);
  for (uint8_t b = 1; b <= 6; ++b) {
    EXPECT_EQ(find_move_buffer(sig(b)), nullptr);
    EXPECT_EQ(find_animation(sig(b)), nullptr);
    for (uint32_t id = 1; id <= 6; ++id) {
      const particle_emitter* e = find_particle_emitter(id, b);
      if (e) EXPECT_EQ(e->users, 0);
      world_area placed{};
      uint32_t number = 0;
      EXPECT_FALSE(find_object_place(id, placed, number));
    }
  }
  EXPECT_EQ(r.named("create_vertex_buffer").size() + r.named("create_skinned_vertex_buffer").size(),
            r.named("release_vertex_buffer").size());
  EXPECT_EQ(r.named("create_texture").size(), r.named("release_texture").size());
  // The run reached what it should.
  EXPECT_GT(r.named("create_vertex_buffer").size(), 20u);
  EXPECT_GT(r.named("create_texture").size(), 20u);
}

TEST(scene_world, copy_rest_to_unmoved_slots_copies_only_what_the_move_leaves) {
  object_action a;
  auto fill = [](motion_state& s, float v) {
    s.position[0] = s.position[1] = s.position[2] = int32_t(v);
    s.rotation = {v, v, v, v};
    s.meshes.resize(2);
    for (mesh_motion_state& m : s.meshes) {
      m.position[0] = m.position[1] = m.position[2] = v;
      m.rotation = {v, v, v, v};
      std::memset(m.material, int(v), 32);
      m.texture.fill(uint8_t(v));
    }
  };
  fill(a.start, 1), fill(a.target, 2), fill(a.current, 3), fill(a.base, 9);
  uint16_t masks[MOVE_SLOT_MASKS] = {};
  masks[0] = 1;       // the move turns the object but leaves its position
  masks[1] = 1 << 3;  // mesh 1: only the colour is left
  masks[2] = 0x3FF;   // mesh 2: nothing moves
  copy_rest_to_unmoved_slots(masks, a);
  for (const motion_state* s : {&a.start, &a.target, &a.current}) {
    EXPECT_EQ(s->position[0], 9);
    EXPECT_NE(s->rotation.x, 9.0f);
    EXPECT_EQ(s->meshes[0].material[12], 9);
    EXPECT_EQ(s->meshes[0].material[14], 9);
    EXPECT_NE(s->meshes[0].material[15], 9);
    EXPECT_NE(s->meshes[0].position[0], 9.0f);
    EXPECT_EQ(s->meshes[1].position[0], 9.0f);
    EXPECT_EQ(s->meshes[1].rotation.w, 9.0f);
    EXPECT_EQ(s->meshes[1].texture[0], 9);
    EXPECT_EQ(s->meshes[1].material[30], 9);
  }
}

TEST_F(scene_world_test, the_object_sound_is_registered_once_and_stops_on_removal) {
  object_spec a;
  a.sound = sig(80);
  apply(loaded(a));
  const object_sound_record* s = find_object_sound(100, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->users, 1u);
  ASSERT_NE(s->sound, nullptr);
  EXPECT_EQ(s->sound->signature, sig(80));
  a.x = 1500;
  apply(loaded(a));
  s = find_object_sound(100, 0);
  EXPECT_EQ(s->users, 1u) << "a reload registers anew and drops the old user";
  EXPECT_EQ(s->position.word[0] & 0xFFFFFF, 1500u << 8);
  EXPECT_FALSE(take_object_sound_cleanup());
  remove_objects(1, 1);
  s = find_object_sound(100, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->users, 0u);
  EXPECT_EQ(s->stopping, 1);
  EXPECT_EQ(s->countdown, 3600u);
  EXPECT_TRUE(take_object_sound_cleanup());
}

TEST_F(scene_world_test, a_row_with_more_than_32_meshes_is_skipped) {
  object_spec a;
  a.meshes = 33;
  apply(loaded(a));
  EXPECT_EQ(scene_object_at(AREA, 1)->loaded, 0);
  EXPECT_EQ(scene_mesh_count(), 0u);
  EXPECT_TRUE(take_wishes().empty());
}

TEST_F(scene_world_test, object_numbers_beyond_the_array_grow_it) {
  object_spec a;
  a.number = 500;
  apply(loaded(a));
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).objects.size(), 756u);
  // Objects of areas the world does not hold change nothing.
  object_spec b;
  auto c = loaded(b);
  c->object->row[4] = 9;
  apply(std::move(c));
  EXPECT_EQ(find_scene_mesh(sig(1))->users, 1u);
}

TEST_F(scene_world_test, an_urgent_later_caller_requests_again_on_level_0) {
  scene_mesh* m = refer_scene_mesh(false, sig(9));
  scene_mesh* again = refer_scene_mesh(true, sig(9));
  scene_mesh* third = refer_scene_mesh(true, sig(9));
  EXPECT_EQ(m, again);
  std::vector<container_wish> w = take_wishes();
  ASSERT_EQ(w.size(), 2u);
  // Level 0 is taken first.
  EXPECT_EQ(w[0].level, 0);
  EXPECT_EQ(w[1].level, 1);
  EXPECT_EQ(m->users, 3u);
  EXPECT_EQ(refer_scene_mesh(true, container_signature{}), nullptr);
  release_scene_mesh(m), release_scene_mesh(again), release_scene_mesh(third);
  std::vector<container_wish> cancels = take_cancels();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_GT(int32_t(cancels[0].sequence - w[1].sequence), 0) << "newer than both wishes";
}

TEST_F(scene_world_test, deferred_releases_wait_and_are_reclaimed_before_new_buffers) {
  object_spec a;
  apply(loaded(a));
  mesh_ready(sig(1), {part_textures({}, {}, {})}, 6);
  uint64_t buffer = find_scene_mesh(sig(1))->vertex_buffer;
  take_wishes();
  scene_deferred_releases().defer = true;
  remove_objects(1, 1);
  EXPECT_TRUE(r.named("release_vertex_buffer").empty());
  ASSERT_EQ(scene_deferred_releases().entries.size(), 1u);
  EXPECT_EQ(scene_deferred_releases().entries[0].size, 6u * 48);
  EXPECT_EQ(scene_deferred_releases().entries[0].handle, buffer);
  EXPECT_TRUE(take_cancels().empty()) << "no withdrawal while deferring";
  // Deferral ends: the next upload drains the leftovers first.
  scene_deferred_releases().defer = false;
  scene_deferred_releases().leftovers = true;
  object_spec b;
  b.mesh = sig(2);
  apply(loaded(b));
  mesh_ready(sig(2), {part_textures({}, {}, {})});
  ASSERT_EQ(r.named("release_vertex_buffer").size(), 1u);
  EXPECT_EQ(r.named("release_vertex_buffer")[0].words[0], buffer);
  EXPECT_TRUE(scene_deferred_releases().entries.empty());
}

TEST_F(scene_world_test, an_empty_or_skinned_mesh_gets_its_buffer) {
  refer_scene_mesh(false, sig(3));
  mesh_ready(sig(3), {}, 0);
  ASSERT_EQ(r.named("create_vertex_buffer").size(), 1u);
  EXPECT_EQ(r.named("create_vertex_buffer")[0].words[0], 1u) << "one zero vertex";
  EXPECT_EQ(r.named("create_vertex_buffer")[0].bytes, std::vector<uint8_t>(48, 0));
  refer_scene_mesh(false, sig(4));
  object_command c{};
  c.kind = OBJECT_MESH_READY, c.signature = sig(4);
  c.mesh = std::make_unique<drawn_mesh>();
  c.mesh->skinned = 1;
  c.mesh->skinned_vertices.resize(5, skinned_vertex{});
  c.mesh->vertex_count = 5;
  apply_object_command(c);
  ASSERT_EQ(r.named("create_skinned_vertex_buffer").size(), 1u);
  EXPECT_EQ(r.named("create_skinned_vertex_buffer")[0].words[0], 5u);
  EXPECT_EQ(scene_vertex_total(), 5u);
}

TEST(scene_world, buffer_slot_ids_reuse_the_latest_freed) {
  uint32_t a = allocate_buffer_slot_id(), b = allocate_buffer_slot_id();
  EXPECT_EQ(b, a + 1);
  free_buffer_slot_id(a);
  EXPECT_EQ(allocate_buffer_slot_id(), a);
  for (int i = 0; i < 300; ++i) allocate_buffer_slot_id();
  EXPECT_EQ(allocate_buffer_slot_id(), b + 301);
}

std::vector<std::pair<uint32_t, std::array<uint8_t, VEHICLE_RECORD_SIZE>>> vehicle_records;
TEST_F(scene_world_test, a_vehicle_record_goes_to_the_vehicle_hook_unchanged) {
  vehicle_records.clear();
  set_vehicle_record_hook([](uint32_t id, const uint8_t* record, bool run_now) {
    EXPECT_FALSE(run_now);
    std::array<uint8_t, VEHICLE_RECORD_SIZE> copy;
    std::memcpy(copy.data(), record, VEHICLE_RECORD_SIZE);
    vehicle_records.push_back({id, copy});
  });
  object_command c{};
  c.kind = OBJECT_VEHICLE_MOVED, c.vehicle_object_id = 77;
  c.vehicle.fill(0);
  apply_object_command(c);
  set_vehicle_record_hook(nullptr);
  ASSERT_EQ(vehicle_records.size(), 1u);
  EXPECT_EQ(vehicle_records[0].first, 77u);
  EXPECT_EQ(vehicle_records[0].second, c.vehicle);
  apply_object_command(c);  // no hook: dropped
  EXPECT_EQ(vehicle_records.size(), 1u);
}

TEST_F(scene_world_test, leaving_the_area_removes_every_object) {
  object_spec a, b;
  b.number = 2, b.id = 200, b.move = sig(70), b.sound = sig(80);
  apply(loaded(a));
  apply(loaded(b));
  mesh_ready(sig(1), {part_textures(sig(30), {}, {})});
  object_command c{};
  c.kind = OBJECT_LEAVE_AREA, c.area = AREA;
  apply_object_command(c);
  EXPECT_EQ(find_scene_area_index(AREA), -1);
  EXPECT_EQ(scene_mesh_count(), 0u);
  EXPECT_EQ(scene_texture_count(), 0u);
  EXPECT_TRUE(object_motion_records().empty());
  EXPECT_EQ(r.named("release_vertex_buffer").size(), 1u);
  EXPECT_TRUE(scene_changed());
}

TEST_F(scene_world_test, domain_flags_follow_their_domain) {
  object_command other{};
  other.kind = OBJECT_ENTER_AREA, other.area = {7, 7}, other.object_slots = 1,
  other.domain = {42, 42, 1};
  apply_object_command(other);
  object_command flag{};
  flag.kind = OBJECT_DOMAIN_FLAG_A, flag.domain_id = 42, flag.flag_value = 9;
  apply_object_command(flag);
  flag.kind = OBJECT_DOMAIN_FLAG_B, flag.flag_value = 4;
  apply_object_command(flag);
  const scene_area_record& r7 = scene_area_at(find_scene_area_index({7, 7}));
  EXPECT_EQ(r7.domain_flag_a, 9);
  EXPECT_EQ(r7.domain_flag_b, 4);
  EXPECT_EQ(scene_area_at(find_scene_area_index(AREA)).domain_flag_a, 0);
  EXPECT_EQ(domain_open_count(42), 1u);
}

TEST_F(scene_world_test, the_reference_area_sets_the_target_domain) {
  set_scene_reference_area({8, 1});
  object_command c{};
  c.kind = OBJECT_ENTER_AREA, c.area = {8, 1}, c.object_slots = 1, c.domain = {5, 6, 1};
  apply_object_command(c);
  EXPECT_EQ(target_domain_key().domain_id, 5u);
  c.kind = OBJECT_AREA_DOMAIN_CHANGED, c.domain = {9, 9, 0};
  clear_scene_changed();
  apply_object_command(c);
  EXPECT_EQ(target_domain_key().domain_id, 9u);
  EXPECT_EQ(domain_open_count(5), 0u);
  EXPECT_EQ(domain_open_count(9), 1u);
  EXPECT_TRUE(scene_changed());
  // Another area leaves the key alone.
  c.kind = OBJECT_ENTER_AREA, c.area = {8, 2}, c.domain = {11, 11, 1};
  apply_object_command(c);
  EXPECT_EQ(target_domain_key().domain_id, 9u);
  clear_scene_reference_area();
}

}  // namespace
