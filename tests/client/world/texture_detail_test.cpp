// Texture detail: the wanted level of a part at its distance, the texture
// choice with its replacement, media and grey-surface cases, the per-level
// registrations, the promotions, and the two refresh steps over the scene
// world.
#include "client/world/texture_detail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "client/world/container_wishes.h"
#include "client/world/fetch_refresh_request.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "render/recording_renderer.h"
#include "tables/cache_cached_object4_table.h"

namespace {

namespace row = cache_cached_object4_table;

container_signature sig(uint8_t b, uint8_t tag = 0x33) {
  container_signature s{};
  s[0] = b, s[15] = tag;
  return s;
}

std::vector<container_wish> take_wishes() {
  std::vector<container_wish> out;
  while (std::optional<container_wish> w = take_container_wish()) out.push_back(*w);
  return out;
}
std::vector<container_wish> take_promotions() {
  std::vector<container_wish> out;
  while (std::optional<container_wish> w = take_container_promotion()) out.push_back(*w);
  return out;
}
container_signature signature_of(const container_wish& w) {
  container_signature s;
  std::memcpy(s.data(), w.signature, 16);
  return s;
}

// --- Hand-made records: one scene part over a mesh of two parts ------------

// Arrived at level 2 of 8: not complete.
scene_texture texture_named(uint8_t b, uint64_t handle, uint8_t alpha = 0) {
  scene_texture t;
  t.signature = sig(b);
  t.texture = handle;
  t.level = 2;
  t.image_byte_7 = 8;
  t.alpha = alpha;
  return t;
}

struct part_records {
  scene_texture colour = texture_named(1, 101, 1);
  scene_texture second = texture_named(2, 102);
  scene_texture replacement = texture_named(3, 103, 1);
  scene_mesh mesh;
  scene_part scene;
  part_records() {
    mesh.parts.resize(2);
    for (scene_mesh_part& p : mesh.parts) {
      std::memset(&p.part, 0, sizeof p.part);
      p.part.texture_scale = 10;
      p.part.color[0] = p.part.color[1] = p.part.color[2] = p.part.color[3] = 1.0f;
      p.textures[0] = &colour;
      p.textures[1] = &second;
    }
    std::memset(scene.material, 0, sizeof scene.material);
    scene.mesh = &mesh;
  }
  struct choice {
    uint8_t transparency;
    uint64_t handles[3];
  };
  choice choose(float distance, uint32_t k = 1, int32_t id = NO_MEDIA_SLOT,
                int32_t second_id = NO_MEDIA_SLOT) {
    choice c{};
    choose_part_textures(c.transparency, c.handles, id, second_id, distance, mesh.parts[k], k,
                         scene);
    return c;
  }
  int32_t registered(int slot, uint32_t k = 1) const {
    const auto& table = slot == 3 ? scene.replacement_levels : scene.requested_levels[slot];
    return table ? (*table)[k] : -2;  // -2: no table was made
  }
};

struct texture_detail_test : ::testing::Test {
  recording_renderer r;
  void SetUp() override {
    render_attach(&r);
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(true);
    set_texture_detail_limits(0, 12);
    set_media_picture(NO_MEDIA_SLOT, NO_MEDIA_SLOT, 0);
    (void)take_media_picture_used();
  }
  void TearDown() override {
    clear_world_tables();
    clear_container_wishes();
    set_container_link_connected(false);
    set_texture_detail_limits(0, 12);
    set_media_picture(NO_MEDIA_SLOT, NO_MEDIA_SLOT, 0);
    render_attach(nullptr);
  }
};

TEST_F(texture_detail_test, the_wanted_level_falls_by_one_per_doubling_and_clamps_near) {
  // scale 10 + 2 - exponent(distance).
  struct level_case {
    int32_t scale;
    float distance;
    int32_t level;
  } cases[] = {{10, 1000, 3},  {10, 2000, 2},   {10, 4000, 1},  {10, 8000, 0},   {10, 1e6f, 0},
               {10, 512, 3},   {10, 1023, 3},   {10, 1024, 2},  {10, 600, 3},    {10, 1200, 2},
               {3, 0.5f, 6},   {3, 1e-3f, 12},  {3, 1e-30f, 12}, {3, 0.0f, 12},  {0, 1.0f, 2},
               {-5, 1.0f, 0},  {20, 1.0f, 12}};
  for (const level_case& c : cases)
    EXPECT_EQ(wanted_texture_level(c.scale, c.distance), c.level)
        << "scale " << c.scale << " at " << c.distance << " mm";
  for (float d : {1.5f, 3.0f, 100.0f, 700.0f, 1500.0f})
    EXPECT_EQ(wanted_texture_level(10, d) - wanted_texture_level(10, 2 * d), 1) << d;
  set_texture_detail_limits(2, 9);
  EXPECT_EQ(wanted_texture_level(10, 1000), 5) << "the bias adds";
  EXPECT_EQ(wanted_texture_level(3, 0.0f), 9) << "the highest allowed level";
  set_texture_detail_limits(-4, 40);
  EXPECT_EQ(wanted_texture_level(10, 1000), 0);
  EXPECT_EQ(wanted_texture_level(30, 1000), 12) << "never above the last level";
}

TEST_F(texture_detail_test, a_complete_texture_never_registers_whatever_the_distance) {
  part_records p;
  p.colour.level = p.colour.image_byte_7 = 8;
  p.second.level = p.second.image_byte_7 = 0;
  for (float d : {0.0f, 1.0f, 900.0f, 1e6f, 1e24f}) {
    part_records::choice c = p.choose(d);
    EXPECT_EQ(c.handles[0], 101u);
    EXPECT_EQ(c.handles[1], 102u);
    EXPECT_EQ(c.transparency, 1);
  }
  EXPECT_EQ(p.registered(0), -2);
  EXPECT_EQ(p.registered(1), -2);
  for (int k = 0; k < TEXTURE_DETAIL_LEVELS; ++k) {
    EXPECT_EQ(p.colour.level_registrations[k], 0u);
    EXPECT_EQ(p.second.level_registrations[k], 0u);
  }
  EXPECT_TRUE(take_wishes().empty());
}

TEST_F(texture_detail_test, moving_away_moves_the_registration_one_level_down) {
  part_records p;
  part_records::choice c = p.choose(500);  // 10 + 2 - 8
  EXPECT_EQ(c.handles[0], 101u);
  EXPECT_EQ(c.handles[1], 102u);
  EXPECT_EQ(c.handles[2], 0u) << "no third texture";
  EXPECT_EQ(c.transparency, 1);
  ASSERT_EQ(p.registered(0), 4);
  EXPECT_EQ(p.registered(1), 4);
  EXPECT_EQ(p.registered(0, 0), -1) << "the table has one entry per mesh part";
  EXPECT_EQ(p.colour.level_registrations[4], 1u);
  EXPECT_EQ(p.colour.load_pending, 1) << "level 4 is finer than the loaded 2";
  p.choose(1000);
  EXPECT_EQ(p.registered(0), 3);
  EXPECT_EQ(p.colour.level_registrations[4], 0u);
  EXPECT_EQ(p.colour.level_registrations[3], 1u);
  p.choose(1000);
  EXPECT_EQ(p.colour.level_registrations[3], 1u) << "the same level registers once";
}

TEST_F(texture_detail_test, finer_levels_are_asked_at_once_coarser_only_when_no_holder_is_above) {
  scene_texture t = texture_named(9, 55);
  t.level = 3;
  int32_t a = -1, b = -1;
  register_texture_level(t, a, 6);
  std::vector<container_wish> w = take_wishes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].kind, 1);
  EXPECT_EQ(w[0].part_or_level, 6);
  EXPECT_EQ(w[0].level, 2) << "behind the urgent requests";
  EXPECT_EQ(signature_of(w[0]), t.signature);
  EXPECT_EQ(t.load_pending, 1);

  t.load_pending = 0;
  register_texture_level(t, b, 2);
  EXPECT_TRUE(take_wishes().empty()) << "a waits for level 6: its request must stay";
  register_texture_level(t, a, 1);
  EXPECT_TRUE(take_wishes().empty()) << "b still holds level 2, above 1";
  EXPECT_EQ(t.load_pending, 0);
  register_texture_level(t, b, 1);
  w = take_wishes();
  ASSERT_EQ(w.size(), 1u) << "nothing needs more than 1 now";
  EXPECT_EQ(w[0].part_or_level, 1);
  EXPECT_EQ(t.load_pending, 1);
  EXPECT_EQ(t.level_registrations[1], 2u);
  // A holder wanting a finer level than the loaded one, while another waits
  // for a finer one still, asks for the finest: the newer wish replaces the
  // pending one.
  int32_t d = -1, e = -1;
  register_texture_level(t, d, 7);
  take_wishes();
  register_texture_level(t, e, 5);
  w = take_wishes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].part_or_level, 7) << "d still waits for level 7";
  release_texture_level(t, d);
  release_texture_level(t, e);
  // The top level (byte 7) holds every wish.
  t.level = 8;
  int32_t c = -1;
  register_texture_level(t, c, 12);
  EXPECT_EQ(c, 8);
  release_texture_level(t, a);
  release_texture_level(t, b);
  release_texture_level(t, c);
  EXPECT_EQ(a, -1);
  for (uint32_t n : t.level_registrations) EXPECT_EQ(n, 0u);
}

TEST_F(texture_detail_test, a_replacement_takes_the_colour_slot_and_leaves_the_own_texture_level_0) {
  part_records p;
  p.scene.replacement = &p.replacement;
  part_records::choice c = p.choose(1000);
  EXPECT_EQ(c.handles[0], 103u);
  EXPECT_EQ(c.handles[1], 102u);
  EXPECT_EQ(c.transparency, 1) << "the replacement's flag";
  EXPECT_EQ(p.registered(3), 3);
  EXPECT_EQ(p.replacement.level_registrations[3], 1u);
  EXPECT_EQ(p.registered(0), 0);
  EXPECT_EQ(p.colour.level_registrations[0], 1u);
  EXPECT_EQ(p.registered(1), 3);
  // A transparent replacement over an opaque colour texture, and back.
  p.replacement.alpha = 0;
  EXPECT_EQ(p.choose(1000).transparency, 0);
  p.scene.replacement = nullptr;
  c = p.choose(1000);
  EXPECT_EQ(c.handles[0], 101u);
  EXPECT_EQ(p.registered(0), 3);
  EXPECT_EQ(p.colour.level_registrations[0], 0u);
}

TEST_F(texture_detail_test, a_kept_replacement_table_grows_to_a_larger_mesh) {
  part_records p;
  p.scene.replacement = &p.replacement;
  p.scene.replacement_levels = std::make_unique<std::vector<int32_t>>(1, -1);
  p.choose(1000, 1);
  ASSERT_EQ(p.scene.replacement_levels->size(), 2u);
  EXPECT_EQ(p.registered(3), 3);
}

TEST_F(texture_detail_test, a_media_surface_of_the_playing_object_shows_its_picture) {
  part_records p;
  store_u16(p.scene.material + 9, MEDIA_SURFACE_OPTION | 0x0001);
  set_media_picture(77, 5, 999);
  struct media_case {
    int32_t id, second;
    uint64_t handle;
    uint8_t transparency;
    bool used;
  } cases[] = {
      {77, 9, 999, 1, true},    // the object: its second id becomes current
      {12, 9, 999, 1, true},    // the second id now current
      {12, 5, 101, 1, false},   // the old second id no longer
      {NO_MEDIA_SLOT, NO_MEDIA_SLOT, 101, 1, false},
  };
  for (const media_case& m : cases) {
    part_records::choice c = p.choose(1000, 1, m.id, m.second);
    EXPECT_EQ(c.handles[0], m.handle) << m.id << "/" << m.second;
    EXPECT_EQ(c.transparency, m.transparency);
    EXPECT_EQ(take_media_picture_used(), m.used);
  }
  EXPECT_EQ(current_media_picture().second_id, 9);
  // Without a picture the part shows its own texture, the flag still set.
  set_media_picture(77, 5, 0);
  EXPECT_EQ(p.choose(1000, 1, 77, 5).handles[0], 101u);
  EXPECT_TRUE(take_media_picture_used());
  // A surface without the option bit never shows media.
  set_media_picture(77, 5, 999);
  store_u16(p.scene.material + 9, 0x01FF);
  EXPECT_EQ(p.choose(1000, 1, 77, 5).handles[0], 101u);
  EXPECT_FALSE(take_media_picture_used());
  // No media set: a part of an object without a second id matches nothing.
  store_u16(p.scene.material + 9, MEDIA_SURFACE_OPTION);
  set_media_picture(NO_MEDIA_SLOT, NO_MEDIA_SLOT, 999);
  EXPECT_EQ(p.choose(1000, 1, 40, NO_MEDIA_SLOT).handles[0], 101u);
  EXPECT_FALSE(take_media_picture_used());
}

TEST_F(texture_detail_test, the_grey_default_surface_and_its_tinted_form) {
  part_records p;
  // As the mesh decoder makes the colour of a byte.
  float grey = float((long double)160 * (1.0 / 255.0));
  for (scene_mesh_part& m : p.mesh.parts) {
    m.part.color[0] = m.part.color[1] = m.part.color[2] = grey;
    m.part.color[3] = 1.0f;
  }
  p.colour.signature = DEFAULT_SURFACE_SIGNATURE;
  store_u32(p.scene.material + 12, 0xFFFFFFFFu);
  part_records::choice c = p.choose(1000);
  EXPECT_EQ(c.handles[0], DEFAULT_SURFACE_TEXTURE);
  EXPECT_EQ(c.handles[0], ~uint64_t{0});
  EXPECT_EQ(c.transparency, 0);
  EXPECT_EQ(c.handles[1], 102u) << "the other slots as ever";
  EXPECT_EQ(p.registered(0), -2) << "nothing registered on the grey texture";

  struct tint_case {
    uint32_t colour_word;
    float alpha;
    uint8_t signature_byte;
    bool grey;
  } cases[] = {
      {0xFFFFFFFFu, 1.0f, 0x2a, true},
      {0xFF8080FFu, 1.0f, 0x2a, false},  // tinted: the texture draws normally
      {0x7FFFFFFFu, 1.0f, 0x2a, false},  // half transparent
      {0xFFFFFFFFu, 0.5f, 0x2a, false},  // the part's own alpha
      {0xFFFFFFFFu, 1.0f, 0x2b, false},  // another texture
  };
  for (const tint_case& t : cases) {
    store_u32(p.scene.material + 12, t.colour_word);
    p.mesh.parts[1].part.color[3] = t.alpha;
    p.colour.signature = DEFAULT_SURFACE_SIGNATURE;
    p.colour.signature[0] = t.signature_byte;
    c = p.choose(1000);
    EXPECT_EQ(c.handles[0], t.grey ? DEFAULT_SURFACE_TEXTURE : 101u) << std::hex << t.colour_word;
    EXPECT_EQ(c.transparency, t.grey ? 0 : 1);
  }
  EXPECT_EQ(p.registered(0), 3);
}

TEST_F(texture_detail_test, a_part_without_colour_texture_has_an_empty_handle) {
  part_records p;
  for (scene_mesh_part& m : p.mesh.parts) m.textures[0] = m.textures[1] = nullptr;
  part_records::choice c = p.choose(1000);
  EXPECT_EQ(c.handles[0], 0u);
  EXPECT_EQ(c.handles[1], 0u);
  EXPECT_EQ(c.transparency, 0);
}

TEST_F(texture_detail_test, promotions_reach_the_queue_only_while_connected) {
  set_container_link_connected(false);
  promote_container_request(sig(4), 1);
  EXPECT_FALSE(take_container_promotions_pushed());
  EXPECT_TRUE(take_promotions().empty());
  set_container_link_connected(true);
  promote_container_request(sig(4), 1);
  EXPECT_TRUE(take_container_promotions_pushed());
  std::vector<container_wish> p = take_promotions();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 1);
  EXPECT_EQ(signature_of(p[0]), sig(4));
}

TEST_F(texture_detail_test, the_refresh_distance_of_a_mesh_part) {
  struct distance_case {
    float camera, radius, d;
  } cases[] = {{2000, 5000, 1.0f},     {1200000, 0, 1e24f}, {1152000, 0, 1152000},
               {1152000.5f, 0.5f, 1152000}, {1152001, 0.5f, 1e24f}, {10000, 2500, 7500}, {0.25f, 0, 1.0f}};
  for (const distance_case& c : cases)
    EXPECT_EQ(part_detail_distance(c.camera, c.radius), c.d) << c.camera << " - " << c.radius;
}

// --- The scene world --------------------------------------------------------

void enter_area(world_area a) {
  object_command c{};
  c.kind = OBJECT_ENTER_AREA, c.area = a, c.object_slots = 4, c.domain = {0, 0, 1};
  apply_object_command(c);
}

void load_object(world_area a, uint16_t number, uint32_t id, uint16_t x, uint16_t z,
                 const container_signature& mesh, const container_signature& replacement = {}) {
  auto c = std::make_unique<object_command>();
  c->kind = OBJECT_LOADED;
  c->object = std::make_unique<cached_object>();
  cached_object& o = *c->object;
  std::memset(&o, 0, sizeof o);
  o.row[row::x.offset] = a.area_x, o.row[row::y.offset] = a.area_z;
  store_u16(o.row + row::nr.offset, number);
  store_u32(o.row + row::id.offset, id);
  store_u16(o.row + row::position.offset, x);
  store_u16(o.row + row::position.offset + 4, z);
  o.row[row::mesh_count.offset] = 1;
  std::memcpy(o.mesh_entries[0] + row::mesh_sign.offset, mesh.data(), 16);
  std::memcpy(o.mesh_entries[0] + row::mesh_texture.offset, replacement.data(), 16);
  c->shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  apply_object_command(*c);
}

// A mesh of one part with its colour texture.
void mesh_ready(const container_signature& mesh, const container_signature& colour, float radius,
                int32_t scale) {
  object_command c{};
  c.kind = OBJECT_MESH_READY, c.signature = mesh;
  c.mesh = std::make_unique<drawn_mesh>();
  c.mesh->static_vertices.resize(3, static_vertex{});
  c.mesh->vertex_count = 3;
  c.mesh->parts.resize(1);
  std::memset(&c.mesh->parts[0], 0, sizeof c.mesh->parts[0]);
  c.mesh->parts[0].radius = radius;
  c.mesh->parts[0].texture_scale = scale;
  c.mesh->parts[0].color[0] = c.mesh->parts[0].color[3] = 1.0f;
  part_texture_record t{};
  std::memcpy(t.signature[0], colour.data(), 16);
  c.mesh->part_textures = {t};
  apply_object_command(c);
}

world_position camera_at(world_area a, float x, float z) {
  world_position p{};
  p.x = x, p.z = z;
  p.area_x = a.area_x, p.area_z = a.area_z;
  return p;
}

scene_part& first_part(world_area a, uint32_t number = 1) {
  scene_object* o = scene_object_at(a, number);
  EXPECT_TRUE(o && !o->parts.empty());
  return o->parts[0];
}

TEST_F(texture_detail_test, one_sixty_fourth_of_the_areas_per_frame) {
  for (int i = 0; i < 130; ++i) {
    world_area a{uint8_t(i % 16), uint8_t(i / 16)};
    enter_area(a);
    load_object(a, 1, 1000 + i, 100, 100, sig(50));
  }
  mesh_ready(sig(50), sig(51), 0, 3);
  ASSERT_EQ(scene_area_count(), 130u);
  refresh_texture_detail(3, camera_at({0, 0}, 100, 100));
  std::vector<size_t> visited;
  for (size_t i = 0; i < scene_area_count(); ++i) {
    world_area a = scene_area_at(int(i)).area;
    if (first_part(a).draw_value != -1.0f) visited.push_back(i);
  }
  EXPECT_EQ(visited, (std::vector<size_t>{3, 67}));
  // Every one of the 64 frames visits its share; frame 67 is frame 3 again.
  for (uint32_t f = 0; f < 64; ++f) refresh_texture_detail(f + 64, camera_at({0, 0}, 100, 100));
  for (size_t i = 0; i < scene_area_count(); ++i)
    EXPECT_NE(first_part(scene_area_at(int(i)).area).draw_value, -1.0f) << i;
}

TEST_F(texture_detail_test, the_refresh_registers_from_the_camera_distance) {
  const world_area near{10, 10};
  enter_area(near);
  load_object(near, 1, 500, 1000, 1000, sig(60));
  mesh_ready(sig(60), sig(61), 5000, 3);
  take_wishes();
  // 2 m away with a radius of 5 m: d = 1, level 3 + 2 - 0.
  refresh_texture_detail(0, camera_at(near, 1000, 3000));
  scene_part& p = first_part(near);
  EXPECT_FLOAT_EQ(p.draw_value, 2000.0f);
  ASSERT_TRUE(p.requested_levels[0]);
  EXPECT_EQ((*p.requested_levels[0])[0], 5);
  std::vector<container_wish> w = take_wishes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].part_or_level, 5);
  EXPECT_EQ(signature_of(w[0]), sig(61));

  // 1,200 m away, 18 areas and 20,352 mm: d = 1e24, level 82 - 79 with a
  // scale of 80 (without the far limit it would be 62, held to 12).
  const world_area far{20, 20};
  enter_area(far);
  load_object(far, 1, 501, 1000, 1000, sig(62));
  mesh_ready(sig(62), sig(63), 0, 80);
  int index = find_scene_area_index(far);
  refresh_texture_detail(uint32_t(index), camera_at({38, 20}, 1000 + 20352, 1000));
  scene_part& q = first_part(far);
  EXPECT_FLOAT_EQ(q.draw_value, 1200000.0f);
  ASSERT_TRUE(q.requested_levels[0]);
  EXPECT_EQ((*q.requested_levels[0])[0], 3);
  // The area offset goes the short way round the grid and over levels.
  refresh_texture_detail(uint32_t(index), camera_at({19, 20}, 1000, 1000));
  EXPECT_FLOAT_EQ(q.draw_value, 65536.0f);
  world_position below = camera_at({20, 20}, 1000, 1000);
  below.level = -1;
  refresh_texture_detail(uint32_t(index), below);
  EXPECT_FLOAT_EQ(q.draw_value, 65536.0f);
}

uint16_t make_area_key_for_test(uint8_t x, uint8_t z) { return uint16_t(x | z << 8); }

struct fetch_area {
  world_area area;
  uint8_t mesh, colour, replacement;
};

TEST_F(texture_detail_test, the_fetch_refresh_promotes_the_pending_textures_within_its_radius) {
  const fetch_area areas[] = {{{0, 0}, 70, 71, 72}, {{255, 0}, 73, 74, 0}, {{2, 0}, 75, 76, 0},
                              {{0, 1}, 77, 78, 0}};
  for (const fetch_area& f : areas) {
    enter_area(f.area);
    load_object(f.area, 1, 600 + f.mesh, 100, 100, sig(f.mesh),
                f.replacement ? sig(f.replacement) : container_signature{});
    mesh_ready(sig(f.mesh), sig(f.colour), 0, 3);
  }
  // Everything pending, but the colour texture of (0, 1).
  for (const fetch_area& f : areas) {
    scene_part& p = first_part(f.area);
    p.mesh->parts[0].textures[0]->load_pending = f.colour != 78;
    if (p.replacement) p.replacement->load_pending = 1;
  }
  auto promoted = [] {
    std::set<uint8_t> s;
    for (const container_wish& w : take_promotions()) {
      EXPECT_EQ(w.kind, 1);
      s.insert(w.signature[0]);
    }
    return s;
  };
  run_fetch_refresh();
  EXPECT_TRUE(promoted().empty()) << "no request, nothing";

  request_fetch_refresh(make_area_key_for_test(0, 0), 0);
  run_fetch_refresh();
  EXPECT_EQ(promoted(), (std::set<uint8_t>{71, 72})) << "radius 0: only the area";
  run_fetch_refresh();
  EXPECT_TRUE(promoted().empty()) << "the request was taken";

  request_fetch_refresh(make_area_key_for_test(0, 0), 1);
  run_fetch_refresh();
  EXPECT_EQ(promoted(), (std::set<uint8_t>{71, 72, 74})) << "(255, 0) is next to (0, 0)";

  request_fetch_refresh(make_area_key_for_test(1, 0), 7);
  run_fetch_refresh();
  EXPECT_EQ(promoted(), (std::set<uint8_t>{71, 72, 76})) << "a radius is at most 1";

  // A newer request replaces one not yet taken.
  request_fetch_refresh(make_area_key_for_test(0, 0), 1);
  request_fetch_refresh(make_area_key_for_test(2, 0), 0);
  run_fetch_refresh();
  EXPECT_EQ(promoted(), (std::set<uint8_t>{76}));
}

TEST(fetch_refresh_request, a_request_crosses_threads_whole) {
  constexpr uint16_t last = 20000;
  std::thread raiser([] {
    for (uint32_t i = 1; i <= last; ++i) request_fetch_refresh(uint16_t(i), uint8_t(i & 1));
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  uint16_t key = 0, seen = 0;
  uint8_t radius = 0;
  bool whole = true, rising = true;
  while (seen != last && std::chrono::steady_clock::now() < deadline) {
    if (!take_fetch_refresh_request(key, radius)) continue;
    whole = whole && radius == (key & 1);
    rising = rising && key > seen;
    seen = key;
  }
  raiser.join();
  EXPECT_EQ(seen, last) << "the newest request is the one left";
  EXPECT_TRUE(whole) << "key and radius of one request";
  EXPECT_TRUE(rising) << "a request is taken once";
  EXPECT_FALSE(take_fetch_refresh_request(key, radius));
}

}  // namespace
