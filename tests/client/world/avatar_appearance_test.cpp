// The avatars' looks through the avatar table and the recording renderer:
// container requests and their suppression, the arrival retry, skins in the
// atlas, shapes, animation overrides and the base animation, attachments
// decoded from object containers, their part changes and the aggregate.
#include "client/world/avatar_appearance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "client/world/avatar_animations.h"
#include "client/world/builtin_models.h"
#include "client/world/container_wishes.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "render/recording_renderer.h"
#include "scene/shape_merge.h"

namespace {

using cache_key = std::pair<uint8_t, container_signature>;
std::map<cache_key, std::vector<uint8_t>> cache;
std::vector<std::vector<uint8_t>> requests;
std::vector<skin_load_item> skin_items;
bool skin_queue_is_empty = true;
bool attachment_retry = false, shape_retry = false;
bool scripts_open = true;
uint32_t clock_now = 1000;
std::map<std::pair<uint8_t, uint32_t>, animation_record*> defaults;

// Where the parts lie in the full atlas (the loader's table): slot 5 at
// (512, 1536), 512 a side.
const skin_atlas_slot test_slots[6] = {{0, 0, 1024, 10},    {1024, 0, 1024, 10},
                                       {0, 1024, 1024, 10}, {1024, 1024, 1024, 10},
                                       {0, 1536, 512, 9},   {512, 1536, 512, 9}};

container_signature sig(uint8_t a, uint8_t b = 0) {
  container_signature s{};
  s[0] = a;
  s[1] = b;
  s[15] = 0x5A;
  return s;
}

void put(uint8_t type, const container_signature& s, std::vector<uint8_t> content) {
  cache[{type, s}] = std::move(content);
}

avatar_state state_near(int32_t cm_east) {
  avatar_state s{};
  // Area (10, 10), level 0, cm_east x 10 mm east of the area's origin.
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, uint32_t(655360 + cm_east * 10) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4, uint32_t(655360) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 8, 0);
  return s;
}

void post(uint32_t kind, uint16_t id, void (*fill)(avatar_message&, const void*) = nullptr,
          const void* arg = nullptr) {
  avatar_message m;
  m.kind = kind;
  m.avatar_id = id;
  if (fill) fill(m, arg);
  post_avatar_message(std::move(m));
}

// A known avatar of kind 0 at d cm from the reference point.
void add_known(uint16_t id, int32_t cm) {
  post(AVATAR_MESSAGE_BASIC_INFO, id, [](avatar_message& m, const void*) { m.extra.assign(104, 'a'); });
  post_avatar_state(state_near(cm), id);
}

void post_attachment(uint16_t id, uint32_t slot, const container_signature& s) {
  avatar_message m;
  m.kind = AVATAR_MESSAGE_ATTACHMENT;
  m.avatar_id = id;
  m.slot = slot;
  std::memcpy(m.sign, s.data(), 16);
  post_avatar_message(std::move(m));
}

void frame() {
  clock_now += 16;
  update_avatars();
}

// Version 3, 10 frames looping, two joints; key changes the content.
std::vector<uint8_t> animation_container(uint8_t joint) {
  std::vector<uint8_t> b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  u32(3);
  u32(1000), u32(10), u8(4), u8(1), u32(0), u32(10);
  for (int i = 18; i < 27; ++i) u8(0);
  u32(2), u8(joint), u8(uint8_t(joint + 1));
  for (int f = 0; f < 10; ++f)
    for (int k = 0; k < 3; ++k) u32(uint32_t((f == 9 ? 0 : f) * 3 + k));
  for (int f = 0; f < 10; ++f)
    for (int j = 0; j < 2; ++j) u32(f == 9 ? uint32_t(4 * (j + 1)) : uint32_t(4 * (f * 2 + j + 1)));
  return b;
}

// An object container: header with the parts' entries, then item records.
struct part_spec {
  uint8_t bone;
  int16_t position[3];
  uint64_t rotation;
  uint8_t material_fill;
  container_signature mesh;
};
std::vector<uint8_t> object_container(const std::vector<part_spec>& parts, uint8_t count,
                                      const uint8_t carried[6], const std::vector<uint8_t>& item_kinds) {
  std::vector<uint8_t> c(ATTACHMENT_HEADER_SIZE + ATTACHMENT_ITEM_SIZE * item_kinds.size(), 0);
  std::memcpy(c.data() + 16, carried, 6);
  c[143] = count;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = c.data() + 144 + 78 * i;
    e[14] = parts[i].bone;
    for (int k = 0; k < 3; ++k) store_u16(e + 15 + 2 * k, uint16_t(parts[i].position[k]));
    store_u64(e + 21, parts[i].rotation);
    std::memset(e + 30, parts[i].material_fill, 32);
    std::memcpy(e + 62, parts[i].mesh.data(), 16);
  }
  for (size_t k = 0; k < item_kinds.size(); ++k) c[ATTACHMENT_HEADER_SIZE + 80 * k + 4] = item_kinds[k];
  return c;
}

const uint8_t no_carried[6] = {};

animation_record*& dflt(uint8_t kind, uint32_t base) { return defaults[{kind, base}]; }

pixel_image image_of(uint32_t edge, uint8_t value) {
  pixel_image i;
  allocate_pixel_image(i, edge, edge);
  std::memset(i.data(), value, i.byte_count());
  return i;
}

size_t count_calls(const recording_renderer& r, const std::string& name) {
  size_t n = 0;
  for (const recorded_call& c : r.calls) n += c.name == name;
  return n;
}

class AvatarAppearance : public ::testing::Test {
 protected:
  recording_renderer renderer;

  void SetUp() override {
    render_attach(&renderer);
    cache.clear();
    requests.clear();
    skin_items.clear();
    defaults.clear();
    skin_queue_is_empty = true;
    attachment_retry = shape_retry = false;
    scripts_open = true;
    clear_world_tables();
    clear_container_wishes();
    pose_hooks.release = release_animation;
    animation_cache.read = [](const uint8_t s[16], std::vector<uint8_t>& out) {
      container_signature k;
      std::memcpy(k.data(), s, 16);
      auto it = cache.find({APPEARANCE_ANIMATION, k});
      if (it == cache.end()) return false;
      out = it->second;
      return true;
    };
    avatar_world_hooks h;
    h.now = [] { return clock_now; };
    h.own_avatar_id = [](uint16_t& out) {
      out = 1;
      return true;
    };
    h.reference_point = [](world_position& out) {
      std::memset(&out, 0, sizeof out);
      out.orientation.w = 1;
      out.area_x = out.area_z = 10;
      return true;
    };
    h.take_attachment_retry = [] { return std::exchange(attachment_retry, false); };
    h.take_shape_retry = [] { return std::exchange(shape_retry, false); };
    avatar_hooks_of_world = h;
    wire_avatar_appearance();
    appearance = appearance_hooks{};
    appearance.is_cached = [](uint8_t type, const uint8_t s[16]) {
      container_signature k;
      std::memcpy(k.data(), s, 16);
      return cache.count({type, k}) != 0;
    };
    appearance.read_cached = [](uint8_t type, const uint8_t s[16], std::vector<uint8_t>& out) {
      container_signature k;
      std::memcpy(k.data(), s, 16);
      auto it = cache.find({type, k});
      if (it == cache.end()) return false;
      out = it->second;
      return true;
    };
    appearance.send_request = [](std::span<const uint8_t> job, uint8_t) {
      requests.emplace_back(job.begin(), job.end());
    };
    appearance.post_skin_item = [](const skin_load_item& item) { skin_items.push_back(item); };
    appearance.skin_queue_empty = [] { return skin_queue_is_empty; };
    appearance.atlas_slots = test_slots;
    appearance.scripts_window_open = [] { return scripts_open; };
    appearance.default_animation = [](uint8_t kind, uint32_t base) -> animation_record* {
      auto it = defaults.find({kind, base});
      return it == defaults.end() ? nullptr : it->second;
    };
    clear_avatar_table();
    std::vector<activity_marker_item> drop;
    take_activity_markers(drop);
  }

  void TearDown() override {
    clear_avatar_table();
    for (auto& [k, a] : defaults) release_animation(a);
    defaults.clear();
    clear_world_tables();
    clear_container_wishes();
    avatar_hooks_of_world = avatar_world_hooks{};
    appearance = appearance_hooks{};
    animation_cache = {};
    pose_hooks.release = nullptr;
    builtin_avatars = builtin_avatar_models{};
    render_attach(nullptr);
  }

  // A loaded default animation record of the cache.
  animation_record* cached_animation(const container_signature& s, uint8_t joint) {
    put(APPEARANCE_ANIMATION, s, animation_container(joint));
    animation_record* a = load_animation(s);
    EXPECT_TRUE(a && a->loaded);
    return a;
  }
};

TEST_F(AvatarAppearance, RequestIsTwentyThreeBytes) {
  container_signature s = sig(0xAB, 0xCD);
  request_container(s.data(), APPEARANCE_OBJECT, PURPOSE_ATTACHMENT);
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<uint8_t>& j = requests[0];
  ASSERT_EQ(j.size(), 23u);
  EXPECT_EQ(load_u32(j.data()), 6002100u);
  EXPECT_EQ(load_u32(j.data()), uint32_t(REQUEST_TYPE_LOAD_CONTAINERS));
  EXPECT_EQ(j[4], 9);
  EXPECT_EQ(j[5], 2);
  EXPECT_EQ(j[6], 255);
  EXPECT_EQ(std::memcmp(j.data() + 7, s.data(), 16), 0);
}

TEST_F(AvatarAppearance, TwoWaitersOneRequestBothLoadAtTheArrival) {
  container_signature object = sig(0x20), mesh = sig(0x30);
  add_known(1, 100);
  add_known(2, 200);
  post_attachment(1, 3, object);
  post_attachment(2, 3, object);
  frame();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][4], PURPOSE_ATTACHMENT);
  EXPECT_EQ(requests[0][5], APPEARANCE_OBJECT);
  const client_avatar_entry* a = find_avatar(1);
  const client_avatar_entry* b = find_avatar(2);
  ASSERT_TRUE(a && b && a->body_loaded && b->body_loaded);
  EXPECT_EQ(a->attachments[3].waiting, 1);
  EXPECT_EQ(b->attachments[3].waiting, 1);
  EXPECT_EQ(a->attachments[3].loaded, 0);

  // A third avatar asking later is suppressed too.
  add_known(3, 300);
  post_attachment(3, 7, object);
  frame();
  EXPECT_EQ(requests.size(), 1u);

  put(APPEARANCE_OBJECT, object, object_container({{5, {1, 2, 3}, 0, 0, mesh}}, 1, no_carried, {}));
  attachment_retry = true;
  frame();
  EXPECT_EQ(requests.size(), 1u);
  for (uint16_t id : {1, 2}) {
    const avatar_attachment_slot& s = find_avatar(id)->attachments[3];
    EXPECT_EQ(s.loaded, 1) << id;
    EXPECT_EQ(s.waiting, 0) << id;
    ASSERT_TRUE(s.object) << id;
    EXPECT_EQ(s.object->id, 0x80000000u | (uint32_t(id) << 8) | 3u);
  }
  EXPECT_EQ(find_avatar(3)->attachments[7].object->id, 0x80000000u | (3u << 8) | 7u);
  const scene_mesh* m = find_scene_mesh(mesh);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->users, 3u);
  EXPECT_EQ(m->urgent, 1);
  clear_avatar_table();
  EXPECT_EQ(find_scene_mesh(mesh), nullptr);  // every use given back
}

TEST_F(AvatarAppearance, DecodeReadsCountEntriesAndItemRecords) {
  const container_signature mesh0 = sig(0x41), mesh1 = sig(0x42);
  const uint8_t carried[6] = {2, 0x34, 0x12, 3, 1, 0x80};
  quaternion q{0, 0.38268343f, 0, 0.92387953f};  // 45 degrees about y
  uint64_t code = 0;
  quaternion_compress(q, code);
  std::vector<uint8_t> c = object_container({{7, {100, -200, 300}, code, 0x11, mesh0},
                                             {200, {0, 0, 0}, 0, 0x22, mesh1}},
                                            2, carried, {1, 4, 2});
  attachment_object o;
  ASSERT_EQ(decode_attachment_object(c, 5, 9, o), 0);
  ASSERT_EQ(o.parts.size(), 2u);
  EXPECT_EQ(o.id, 0x80000905u);
  EXPECT_EQ(std::memcmp(o.carried, carried, 6), 0);
  EXPECT_EQ(o.kind4, 1);
  const attachment_part& p = o.parts[0];
  EXPECT_EQ(p.bone, 7);
  EXPECT_EQ(p.placement[0], 7);
  EXPECT_EQ(std::memcmp(p.placement, c.data() + 144 + 14, 15), 0);
  EXPECT_FLOAT_EQ(p.matrix.m[3][0], 100);
  EXPECT_FLOAT_EQ(p.matrix.m[3][1], -200);
  EXPECT_FLOAT_EQ(p.matrix.m[3][2], 300);
  EXPECT_FLOAT_EQ(p.matrix.m[3][3], 1);
  matrix4 rot;
  quaternion back;
  unpack_rotation(code, back);
  quaternion_to_matrix_2(back, rot);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(p.matrix.m[r][k], rot.m[r][k]);
  uint8_t material[32];
  std::memset(material, 0x11, 32);
  normalise_material_block(material);
  EXPECT_EQ(std::memcmp(p.material, material, 32), 0);
  EXPECT_FLOAT_EQ(p.draw_value, -1.0f);
  ASSERT_NE(p.mesh, nullptr);
  EXPECT_EQ(p.mesh->signature, mesh0);
  EXPECT_EQ(o.parts[1].mesh->signature, mesh1);
  EXPECT_EQ(o.parts[1].bone, 200);
  // The part of the second entry starts at 144 + 78.
  EXPECT_EQ(std::memcmp(o.parts[1].placement, c.data() + 144 + 78 + 14, 15), 0);
  release_attachment_object(o);
  EXPECT_TRUE(o.parts.empty());
  EXPECT_EQ(find_scene_mesh(mesh0), nullptr);

  // Without a record holding 4 in its byte 4.
  c = object_container({{7, {0, 0, 0}, 0, 0, mesh0}}, 1, carried, {1, 2, 3, 0});
  ASSERT_EQ(decode_attachment_object(c, 0, 9, o), 0);
  EXPECT_EQ(o.kind4, 0);
  release_attachment_object(o);
}

TEST_F(AvatarAppearance, MalformedContainersLeaveTheSlotUnloaded) {
  struct bad_case {
    const char* what;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> long_count = object_container({}, 33, no_carried, {});
  const std::vector<bad_case> cases = {
      {"short", std::vector<uint8_t>(2639, 0)},
      {"empty", {}},
      {"33 parts", long_count},
      {"255 parts", object_container({}, 255, no_carried, {})},
  };
  add_known(1, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  ASSERT_TRUE(e && e->body_loaded);
  uint8_t n = 0;
  for (const bad_case& c : cases) {
    attachment_object o;
    EXPECT_EQ(decode_attachment_object(c.content, 0, 1, o), -1) << c.what;
    EXPECT_TRUE(o.parts.empty()) << c.what;
    container_signature s = sig(0x60, ++n);
    put(APPEARANCE_OBJECT, s, c.content);
    set_attachment(*e, 4, s.data());
    EXPECT_EQ(e->attachments[4].loaded, 0) << c.what;
    EXPECT_EQ(e->attachments[4].waiting, 0) << c.what;
    EXPECT_FALSE(e->attachments[4].object) << c.what;
  }
  // 32 parts and an exact header load.
  std::vector<part_spec> parts(32, part_spec{1, {0, 0, 0}, 0, 0, sig(0x70)});
  container_signature good = sig(0x61);
  put(APPEARANCE_OBJECT, good, object_container(parts, 32, no_carried, {}));
  set_attachment(*e, 4, good.data());
  EXPECT_EQ(e->attachments[4].loaded, 1);
  EXPECT_EQ(e->attachments[4].object->parts.size(), 32u);
}

TEST_F(AvatarAppearance, AggregateOfHeightsLevelsAndFlags) {
  auto entry = std::make_unique<client_avatar_entry>();
  client_avatar_entry& e = *entry;
  e.avatar_id = 2;
  auto wear = [&](uint32_t slot, uint8_t a, int16_t h, uint8_t b, uint8_t lev_e, uint8_t f) {
    avatar_attachment_slot& s = e.attachments[slot];
    s.object = std::make_unique<attachment_object>();
    s.object->carried[0] = a;
    store_u16(s.object->carried + 1, uint16_t(h));
    s.object->carried[3] = b;
    s.object->carried[4] = lev_e;
    s.object->carried[5] = f;
    s.loaded = 1;
  };
  auto visible = [&] {
    std::vector<int> v;
    for (uint8_t x : e.aggregate.visible) v.push_back(x);
    return v;
  };
  e.body_variant = 1;
  aggregate_attachment_state(e);
  EXPECT_EQ(visible(), (std::vector<int>{1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(e.aggregate.height, 0);
  e.body_variant = 0;
  aggregate_attachment_state(e);
  EXPECT_EQ(visible(), (std::vector<int>{1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));

  e.body_variant = 1;
  wear(0, 0, 30, 0, 0, 0);
  wear(9, 0, 50, 0, 0, 0);
  aggregate_attachment_state(e);
  EXPECT_EQ(e.aggregate.height, 50);
  wear(20, 2, 0, 3, 1, 1);  // no height: it does not take part in H
  aggregate_attachment_state(e);
  EXPECT_EQ(e.aggregate.level_a, 2);
  EXPECT_EQ(e.aggregate.height, 150);
  EXPECT_EQ(e.aggregate.level_b, 3);
  EXPECT_EQ(e.aggregate.level_e, 1);
  EXPECT_EQ(e.aggregate.flags, 1);
  // Bit 0 hides V1 and the A group; B = 3 shows V8; E = 1 hides V10..V12.
  EXPECT_EQ(visible(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // A first height below a later one: the larger wins; a first negative
  // one stays when all others are 0.
  wear(20, 1, -40, 0, 0, 2);
  e.attachments[0].loaded = e.attachments[9].loaded = 0;
  aggregate_attachment_state(e);
  EXPECT_EQ(e.aggregate.height, -40 + 80);
  EXPECT_EQ(visible(), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0}));
  // An unloaded slot adds nothing.
  e.attachments[20].loaded = 0;
  aggregate_attachment_state(e);
  EXPECT_EQ(e.aggregate.height, 0);
  EXPECT_EQ(e.aggregate.flags, 0);

  // The own avatar's global flag: both lower bits.
  own_attachment_flags_both = false;
  e.avatar_id = 1;
  wear(1, 0, 0, 0, 0, 1);
  wear(2, 0, 0, 0, 0, 2);
  aggregate_attachment_state(e);
  EXPECT_TRUE(own_attachment_flags_both);
  e.attachments[2].loaded = 0;
  aggregate_attachment_state(e);
  EXPECT_FALSE(own_attachment_flags_both);
  for (avatar_attachment_slot& s : e.attachments) s.object.reset(), s.loaded = 0;
}

TEST_F(AvatarAppearance, SkinPartsGoIntoTheirSlotsAtTheLevel) {
  auto entry = std::make_unique<client_avatar_entry>();
  client_avatar_entry& e = *entry;
  e.avatar_id = 4;
  e.wanted_skin_level = 3;
  container_signature t = sig(0x10);
  set_skin_part(e, 5, t.data());  // no atlas yet: only kept
  EXPECT_TRUE(skin_items.empty());
  create_skin_atlas(e);
  ASSERT_NE(e.skin_atlas, 0u);
  EXPECT_EQ(e.loaded_skin_level, 3);
  const recorded_call* made = nullptr;
  for (const recorded_call& c : renderer.calls)
    if (c.name == "create_texture") made = &c;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->words[0], 256u);
  EXPECT_EQ(made->words[1], 256u);
  EXPECT_EQ(made->words[2], 1u);  // dynamic
  ASSERT_EQ(made->bytes.size(), 256u * 256 * 4);
  for (uint8_t b : made->bytes) ASSERT_EQ(b, 0xFF);
  ASSERT_EQ(skin_items.size(), 1u);  // the zero parts are not asked for
  EXPECT_EQ(skin_items[0].kind, uint32_t(SKIN_LOAD_PART));
  EXPECT_EQ(skin_items[0].slot, 5u);
  EXPECT_EQ(skin_items[0].level, 3u);
  EXPECT_EQ(skin_items[0].avatar_id, 4);

  pixel_image part = image_of(64, 0x33);
  renderer.calls.clear();
  apply_skin_part_image(e, 5, t.data(), part, 3);
  ASSERT_EQ(count_calls(renderer, "update_texture_region"), 1u);
  EXPECT_EQ(renderer.calls[0].words, (std::vector<uint64_t>{e.skin_atlas, 64, 192, 64, 64}));
  EXPECT_EQ(e.skin[5].state, uint32_t(SKIN_PART_IN_ATLAS));
  // Already in the atlas, or no longer the part's: ignored.
  apply_skin_part_image(e, 5, t.data(), part, 3);
  container_signature other = sig(0x11);
  apply_skin_part_image(e, 5, other.data(), part, 3);
  EXPECT_EQ(count_calls(renderer, "update_texture_region"), 1u);
  // A wrong size is refused, not copied.
  set_skin_part(e, 5, t.data());
  pixel_image wrong = image_of(65, 1);
  apply_skin_part_image(e, 5, t.data(), wrong, 3);
  EXPECT_EQ(count_calls(renderer, "update_texture_region"), 1u);
  release_body(e);
}

TEST_F(AvatarAppearance, LateSkinImageAtAChangedLevelIsAskedAgain) {
  auto entry = std::make_unique<client_avatar_entry>();
  client_avatar_entry& e = *entry;
  e.avatar_id = 4;
  container_signature t = sig(0x12);
  set_skin_part(e, 2, t.data());
  create_skin_atlas(e);  // level 1
  ASSERT_EQ(skin_items.size(), 1u);
  EXPECT_EQ(skin_items[0].level, 1u);

  // The level changes while the part is on its way.
  skin_queue_is_empty = false;
  set_skin_level(e, 2, 3);
  EXPECT_EQ(e.wanted_skin_level, 1);  // not while the loader is busy
  skin_queue_is_empty = true;
  set_skin_level(e, 2, 3);
  EXPECT_EQ(e.wanted_skin_level, 2);
  ASSERT_EQ(skin_items.size(), 2u);
  EXPECT_EQ(skin_items[1].kind, uint32_t(SKIN_LOAD_WHOLE));
  EXPECT_EQ(skin_items[1].level, 2u);
  EXPECT_EQ(std::memcmp(skin_items[1].signs[2], t.data(), 16), 0);
  // The whole skin arrives (the table sets the loaded level first).
  e.loaded_skin_level = 2;
  pixel_image atlas = image_of(512, 0x44);
  uint64_t old = e.skin_atlas;
  replace_skin_atlas(e, atlas);
  EXPECT_NE(e.skin_atlas, old);
  EXPECT_EQ(count_calls(renderer, "release_texture"), 1u);

  renderer.calls.clear();
  pixel_image late = image_of(512, 0x55);
  apply_skin_part_image(e, 2, t.data(), late, 1);
  EXPECT_EQ(count_calls(renderer, "update_texture_region"), 0u);
  ASSERT_EQ(skin_items.size(), 3u);
  EXPECT_EQ(skin_items[2].kind, uint32_t(SKIN_LOAD_PART));
  EXPECT_EQ(skin_items[2].slot, 2u);
  EXPECT_EQ(skin_items[2].level, 2u);
  EXPECT_EQ(e.skin[2].state, uint32_t(SKIN_PART_REQUESTED));

  // The quality setting caps the level: quality 8 allows level 1 at most.
  appearance.texture_quality = [] { return int32_t(8); };
  set_skin_level(e, 3, 3);
  EXPECT_EQ(e.wanted_skin_level, 1);
  release_body(e);
}

TEST_F(AvatarAppearance, MissingSkinTextureIsAskedOnceAndArrivalSetsEveryWaiter) {
  container_signature t = sig(0x13);
  add_known(1, 100);
  add_known(2, 200);
  frame();
  for (uint16_t id : {1, 2}) {
    avatar_message m;
    m.kind = AVATAR_MESSAGE_SKIN;
    m.avatar_id = id;
    m.slot = 0;
    std::memcpy(m.sign, t.data(), 16);
    post_avatar_message(std::move(m));
  }
  frame();
  ASSERT_EQ(skin_items.size(), 2u);
  // The loader finds nothing in the cache: empty images.
  for (uint16_t id : {1, 2}) {
    avatar_message m;
    m.kind = AVATAR_MESSAGE_SKIN_IMAGE;
    m.avatar_id = id;
    m.slot = 0;
    m.value = 1;
    std::memcpy(m.sign, t.data(), 16);
    post_avatar_message(std::move(m));
  }
  frame();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][4], PURPOSE_SKIN_TEXTURE);
  EXPECT_EQ(requests[0][5], APPEARANCE_TEXTURE);
  EXPECT_EQ(find_avatar(1)->skin[0].state, uint32_t(SKIN_PART_WAITING));
  EXPECT_EQ(find_avatar(2)->skin[0].state, uint32_t(SKIN_PART_WAITING));
  // The arrival (message kind 6) sets both parts again.
  avatar_message m;
  m.kind = AVATAR_MESSAGE_TEXTURE_ARRIVED;
  m.avatar_id = 1;
  std::memcpy(m.sign, t.data(), 16);
  post_avatar_message(std::move(m));
  frame();
  ASSERT_EQ(skin_items.size(), 4u);
  EXPECT_NE(skin_items[2].avatar_id, skin_items[3].avatar_id);
  EXPECT_EQ(find_avatar(1)->skin[0].state, uint32_t(SKIN_PART_REQUESTED));

  // Cached but unusable (the loader's empty image for a texture past its
  // pixel budget): not asked for again.
  put(APPEARANCE_TEXTURE, t, {1, 2, 3});
  for (uint16_t id : {1, 2}) {
    avatar_message again;
    again.kind = AVATAR_MESSAGE_SKIN_IMAGE;
    again.avatar_id = id;
    again.slot = 0;
    again.value = 1;
    std::memcpy(again.sign, t.data(), 16);
    post_avatar_message(std::move(again));
  }
  frame();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(find_avatar(2)->skin[0].state, uint32_t(SKIN_PART_WAITING));
}

TEST_F(AvatarAppearance, ShapeMergedAppliedOnceAndTheChatShapeTold) {
  add_known(1, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  container_signature s = sig(0x50);
  set_avatar_shape(*e, s.data());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][4], PURPOSE_SHAPE);
  EXPECT_EQ(requests[0][5], APPEARANCE_SHAPE);
  EXPECT_EQ(e->shape_waiting, 1);

  shape_record fresh;
  init_shape_record(fresh);
  std::vector<uint8_t> shape(fresh.begin(), fresh.end());
  store_f32(shape.data() + shape_at::SCALE, 0.05f);
  int at = shape_at::JOINT_MATRICES + 64 * 13;
  store_f32(shape.data() + at, 1.3f);                     // [0][0]
  store_f32(shape.data() + at + 4 * 1, 9.0f);             // [0][1]: not merged
  store_f32(shape.data() + shape_at::FINAL_MATRIX, 0.7f);
  put(APPEARANCE_SHAPE, s, shape);
  std::vector<uint8_t> command;
  while (pop_avatar_command(command)) {
  }
  shape_retry = true;
  frame();
  EXPECT_EQ(e->shape_applied, 1);
  EXPECT_EQ(e->shape_waiting, 0);
  EXPECT_FLOAT_EQ(shape_record_scale(e->shape), 0.05f);
  EXPECT_FLOAT_EQ(load_f32(e->shape.data() + at), 1.3f);
  EXPECT_FLOAT_EQ(load_f32(e->shape.data() + at + 4), 0.0f);
  EXPECT_FLOAT_EQ(load_f32(e->shape.data() + at + 20), 1.0f);  // [1][1] kept
  EXPECT_FLOAT_EQ(load_f32(e->shape.data() + shape_at::FINAL_MATRIX), 0.7f);
  bool told = false;
  while (pop_avatar_command(command))
    if (command.size() >= 6 && load_u32(command.data()) == AVATAR_QUEUE_CHAT_SHAPE &&
        load_u16(command.data() + 4) == 1)
      told = true;
  EXPECT_TRUE(told);
  EXPECT_EQ(requests.size(), 1u);
  // A short shape container is refused.
  container_signature short_one = sig(0x51);
  put(APPEARANCE_SHAPE, short_one, std::vector<uint8_t>(100, 0));
  set_avatar_shape(*e, short_one.data());
  EXPECT_EQ(e->shape_applied, 0);
}

TEST_F(AvatarAppearance, OverrideOfTheWalkSwitchesAtOnceOthersWait) {
  dflt(0, 0) = cached_animation(sig(0x80, 0), 3);
  dflt(0, 1) = cached_animation(sig(0x80, 1), 5);
  dflt(0, 3) = cached_animation(sig(0x80, 3), 7);
  add_known(1, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  e->base_animation = 1;  // walking
  select_base_animation(*e);
  ASSERT_EQ(e->base_record, dflt(0, 1));
  auto base_slot = [&]() -> const animation_record* {
    for (int i = 0; i < e->animations.count; ++i)
      if (e->animations.slots[i].animation_class == ANIMATION_CLASS_BASE) return e->animations.slots[i].animation;
    return nullptr;
  };
  EXPECT_EQ(base_slot(), dflt(0, 1));

  container_signature walk = sig(0x81), run = sig(0x83);
  put(APPEARANCE_ANIMATION, walk, animation_container(9));
  put(APPEARANCE_ANIMATION, run, animation_container(11));
  set_animation_override(*e, 1, walk.data());
  ASSERT_NE(e->base_record, nullptr);
  EXPECT_EQ(e->base_record->signature, walk);
  EXPECT_EQ(base_slot(), e->base_record);
  EXPECT_EQ(e->animations.count, 1);
  const animation_record* walking = e->base_record;
  set_animation_override(*e, 3, run.data());
  EXPECT_EQ(e->base_record, walking);
  e->base_animation = 3;
  select_base_animation(*e);
  EXPECT_EQ(e->base_record->signature, run);
  EXPECT_EQ(e->animations.count, 1);

  // An override not cached: asked for, the default plays meanwhile.
  container_signature missing = sig(0x84);
  set_animation_override(*e, 3, missing.data());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][4], PURPOSE_OVERRIDE);
  EXPECT_EQ(requests[0][5], APPEARANCE_ANIMATION);
  EXPECT_EQ(e->base_record, dflt(0, 3));
  EXPECT_EQ(find_animation(run), nullptr);  // the replaced override let go
}

TEST_F(AvatarAppearance, SittingStopsTheBaseAnimationStandingStartsIt) {
  dflt(0, 0) = cached_animation(sig(0x90), 3);
  add_known(1, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  e->base_animation = 0;
  select_base_animation(*e);
  ASSERT_EQ(e->base_record, dflt(0, 0));
  EXPECT_EQ(e->animations.count, 1);
  uint32_t users = dflt(0, 0)->users;
  e->state.bytes[avatar_state_at::FLAGS] |= 1;
  select_base_animation(*e);
  EXPECT_EQ(e->base_record, nullptr);
  EXPECT_EQ(e->animations.count, 0);
  EXPECT_EQ(dflt(0, 0)->users, users - 2);
  e->state.bytes[avatar_state_at::FLAGS] &= uint8_t(~1);
  select_base_animation(*e);
  EXPECT_EQ(e->base_record, dflt(0, 0));
  EXPECT_EQ(e->animations.count, 1);
  EXPECT_EQ(dflt(0, 0)->users, users);
}

TEST_F(AvatarAppearance, BackgroundOverridesPlayInStep) {
  add_known(1, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  container_signature b5 = sig(0xA5), b6 = sig(0xA6);
  put(APPEARANCE_ANIMATION, b5, animation_container(20));
  put(APPEARANCE_ANIMATION, b6, animation_container(30));
  set_animation_override(*e, 5, b5.data());
  clock_now += 500;
  set_animation_override(*e, 6, b6.data());
  EXPECT_EQ(e->overrides[5].playing, 1);
  EXPECT_EQ(e->overrides[6].playing, 1);
  ASSERT_EQ(e->animations.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(e->animations.slots[i].animation_class, uint32_t(ANIMATION_CLASS_BACKGROUND));
    EXPECT_EQ(e->animations.slots[i].last_time, clock_now);
  }
  set_animation_override(*e, 5, container_signature{}.data());
  EXPECT_EQ(e->animations.count, 1);
  EXPECT_EQ(e->overrides[5].playing, 0);
  EXPECT_EQ(find_animation(b5), nullptr);
}

TEST_F(AvatarAppearance, PartChangesAreKeptAppliedAndMarked) {
  container_signature object = sig(0xB0), mesh = sig(0xB1), particle = sig(0xB2), texture = sig(0xB3);
  add_known(2, 100);
  frame();
  client_avatar_entry* e = find_avatar_for_update(2);
  e->world_matrix.m[3][0] = 11, e->world_matrix.m[3][1] = 22, e->world_matrix.m[3][2] = 33;
  e->area_key = 0x0A0A;
  std::array<uint8_t, 79> attributes{};
  attributes[0] = 4;
  store_u16(attributes.data() + 1, uint16_t(int16_t(-5)));
  std::memcpy(attributes.data() + 47, particle.data(), 16);
  std::memcpy(attributes.data() + 63, texture.data(), 16);
  // While the object is on its way: only kept (part 1 of the 2-part
  // object, part 5 beyond it).
  set_attachment(*e, 6, object.data());
  ASSERT_EQ(e->attachments[6].waiting, 1);
  change_attachment_part(*e, 6, 1, attributes);
  change_attachment_part(*e, 6, 5, attributes);
  // Part numbers from 32 are refused.
  change_attachment_part(*e, 6, 32, attributes);
  change_attachment_part(*e, 6, 0xFFFFFFF0u, attributes);
  EXPECT_EQ(e->attachments[6].attributes.size(), 6u);
  std::vector<activity_marker_item> markers;
  take_activity_markers(markers);
  EXPECT_TRUE(markers.empty());

  put(APPEARANCE_OBJECT, object,
      object_container({{1, {0, 0, 0}, 0, 0, mesh}, {2, {7, 7, 7}, 0, 0, mesh}}, 2, no_carried, {}));
  set_attachment(*e, 6, object.data());
  ASSERT_EQ(e->attachments[6].loaded, 1);
  const attachment_part& p1 = e->attachments[6].object->parts[1];
  EXPECT_EQ(p1.bone, 4);
  EXPECT_FLOAT_EQ(p1.matrix.m[3][0], -5);
  EXPECT_EQ(std::memcmp(p1.particle_sign, particle.data(), 16), 0);
  ASSERT_NE(p1.replacement, nullptr);
  EXPECT_EQ(p1.replacement->signature, texture);

  attributes[0] = 9;
  change_attachment_part(*e, 6, 0, attributes);
  EXPECT_EQ(e->attachments[6].object->parts[0].bone, 9);
  EXPECT_TRUE(activity_markers_new());
  take_activity_markers(markers);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_FLOAT_EQ(markers[0].position[0], 11);
  EXPECT_FLOAT_EQ(markers[0].position[2], 33);
  EXPECT_EQ(markers[0].area_key, 0x0A0A);
  EXPECT_FALSE(activity_markers_new());
  scripts_open = false;  // the window closed: no marker
  change_attachment_part(*e, 6, 0, attributes);
  take_activity_markers(markers);
  EXPECT_TRUE(markers.empty());

  // A new object releases the old one with its attributes.
  set_attachment(*e, 6, container_signature{}.data());
  EXPECT_EQ(e->attachments[6].loaded, 0);
  EXPECT_TRUE(e->attachments[6].attributes.empty());
  EXPECT_EQ(find_scene_texture(texture), nullptr);
  EXPECT_EQ(find_scene_mesh(mesh), nullptr);
}

TEST_F(AvatarAppearance, ScreenPartOfTheOwnAvatarRaisesTheRequest) {
  attachment_object o;
  o.parts.resize(1);
  part_attribute_record r{};
  r[0] = 159;
  r[26] = 1;
  screen_attachment_requested = 0;
  apply_attachment_part(o, 0, r, 2);  // another avatar
  EXPECT_EQ(screen_attachment_requested.load(), 0);
  r[26] = 0;
  apply_attachment_part(o, 0, r, 1);
  EXPECT_EQ(screen_attachment_requested.load(), 0);
  r[26] = 1;
  apply_attachment_part(o, 0, r, 1);
  EXPECT_EQ(screen_attachment_requested.load(), 1);
}

TEST_F(AvatarAppearance, PartTransformOnItsBone) {
  attachment_object o;
  o.id = attachment_id(3, 1);
  o.parts.resize(2);
  part_attribute_record r{};
  r[0] = 10;
  store_u16(r.data() + 1, 100);  // x 100
  apply_attachment_part(o, 0, r, 3);
  r[0] = 160;
  apply_attachment_part(o, 1, r, 3);
  std::vector<matrix4> joints(AVATAR_JOINT_FRAMES);
  for (matrix4& m : joints) m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // Joint 10: a quarter turn about y (x goes to -z) and 1000 up.
  joints[10] = {{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1000, 0, 1}}};
  matrix4 world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
  vector3 axis, position;
  ASSERT_TRUE(attachment_part_transform(axis, position, 0, o, joints.data(), world, 3));
  EXPECT_FLOAT_EQ(position.x, 5);
  EXPECT_FLOAT_EQ(position.y, 1006);
  EXPECT_FLOAT_EQ(position.z, 7 - 100);
  EXPECT_FLOAT_EQ(axis.x, 0);
  EXPECT_FLOAT_EQ(axis.z, -1);
  EXPECT_FALSE(attachment_part_transform(axis, position, 1, o, joints.data(), world, 3));
  EXPECT_FLOAT_EQ(position.y, 0);
  EXPECT_FALSE(attachment_part_transform(axis, position, 2, o, joints.data(), world, 3));
  // The editor's bone for the own avatar's edited part.
  appearance.editor_part = [](uint32_t, uint32_t part, uint8_t& bone, matrix4& m) {
    if (part != 1) return false;
    bone = 10;
    m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return true;
  };
  EXPECT_FALSE(attachment_part_transform(axis, position, 1, o, joints.data(), world, 3));
  EXPECT_TRUE(attachment_part_transform(axis, position, 1, o, joints.data(), world, 1));
  EXPECT_FLOAT_EQ(position.y, 1006);
}

TEST_F(AvatarAppearance, BodyFromTheDefaultOrRefused) {
  // A two-bone default body of kind 0 with thirteen pieces.
  mesh_skeleton& s = builtin_avatars.models[0].skeleton;
  s.bone_count = 2;
  s.bones[0] = {0, -1, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}};
  s.bones[1] = {7, 0, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 9, 0, 1}}}};
  builtin_avatars.models[0].piece_count = 13;
  builtin_avatars.models[1].skeleton = s;
  builtin_avatars.models[1].piece_count = 4;
  builtin_avatars.models[1].skeleton.bones[1].joint_id = 159;

  auto entry = std::make_unique<client_avatar_entry>();
  client_avatar_entry& e = *entry;
  e.avatar_kind = 0;
  create_avatar_body(e);
  ASSERT_TRUE(e.body);
  EXPECT_EQ(e.body->bone_count, 2u);
  EXPECT_EQ(e.body->bones[1].joint_id, 7u);
  EXPECT_EQ(e.body_variant, 1);
  EXPECT_EQ(e.state_changed, 1);
  ASSERT_EQ(count_calls(renderer, "create_bone_buffer"), 1u);
  for (const recorded_call& c : renderer.calls)
    if (c.name == "create_bone_buffer") EXPECT_EQ(c.words[0], 159u);
  EXPECT_NE(e.body_object, 0u);
  release_body(e);
  EXPECT_FALSE(e.body);
  EXPECT_EQ(e.body_object, 0u);

  struct bad_case {
    const char* what;
    void (*spoil)(mesh_skeleton&);
  };
  const bad_case cases[] = {
      {"joint id 159", [](mesh_skeleton& k) { k.bones[1].joint_id = 159; }},
      {"parent after", [](mesh_skeleton& k) { k.bones[1].parent = 1; }},
      {"parent below -1", [](mesh_skeleton& k) { k.bones[1].parent = -2; }},
      {"161 bones", [](mesh_skeleton& k) { k.bone_count = 161; }},
      {"no bones", [](mesh_skeleton& k) { k.bone_count = 0; }},
  };
  for (const bad_case& c : cases) {
    builtin_avatars.models[1].skeleton = s;
    c.spoil(builtin_avatars.models[1].skeleton);
    e.avatar_kind = 1;
    create_avatar_body(e);
    EXPECT_FALSE(e.body) << c.what;
  }
  e.avatar_kind = 2;  // a kind from a peer that has no body
  create_avatar_body(e);
  EXPECT_FALSE(e.body);
  EXPECT_EQ(count_calls(renderer, "create_bone_buffer"), 1u);
}

TEST_F(AvatarAppearance, UnloadKeepsSignaturesAndTheNextLoadReapplies) {
  container_signature object = sig(0xC0), mesh = sig(0xC1), skin = sig(0xC2);
  const uint8_t carried[6] = {0, 25, 0, 0, 0, 0};
  put(APPEARANCE_OBJECT, object, object_container({{1, {0, 0, 0}, 0, 0, mesh}}, 1, carried, {}));
  add_known(1, 100);
  post_attachment(1, 2, object);
  frame();
  client_avatar_entry* e = find_avatar_for_update(1);
  ASSERT_EQ(e->attachments[2].loaded, 1);
  set_skin_part(*e, 1, skin.data());
  std::array<uint8_t, 79> attributes{};
  attributes[0] = 33;
  change_attachment_part(*e, 2, 0, attributes);
  EXPECT_EQ(e->aggregate.height, 25);

  release_body(*e);
  EXPECT_EQ(e->attachments[2].loaded, 0);
  EXPECT_FALSE(e->attachments[2].object);
  EXPECT_EQ(std::memcmp(e->attachments[2].sign, object.data(), 16), 0);
  EXPECT_EQ(e->skin_atlas, 0u);
  EXPECT_EQ(std::memcmp(e->skin[1].sign, skin.data(), 16), 0);
  EXPECT_EQ(e->aggregate.height, 0);
  EXPECT_EQ(find_scene_mesh(mesh), nullptr);

  skin_items.clear();
  load_body(*e);
  EXPECT_EQ(e->attachments[2].loaded, 1);
  EXPECT_EQ(e->attachments[2].object->parts[0].bone, 33);  // the kept change
  EXPECT_EQ(e->aggregate.height, 25);
  EXPECT_NE(e->skin_atlas, 0u);
  ASSERT_EQ(skin_items.size(), 1u);
  EXPECT_EQ(skin_items[0].slot, 1u);
  EXPECT_TRUE(requests.empty());
}

TEST_F(AvatarAppearance, AttachmentAnimationKeysTakeSharedRecords) {
  auto entry = std::make_unique<client_avatar_entry>();
  client_avatar_entry& e = *entry;
  std::array<uint8_t, 128> keys{};
  container_signature a = sig(0xD0);
  keys[0] = 1;  // start
  std::memcpy(keys.data() + 16, a.data(), 16);
  keys[32 + 0] = 0;  // not started: no record
  std::memcpy(keys.data() + 32 + 16, sig(0xD1).data(), 16);
  set_attachment_animations(e, 4, keys);
  ASSERT_TRUE(e.attachments[4].animations);
  attachment_animation_set& set = *e.attachments[4].animations;
  ASSERT_NE(set.records[0], nullptr);
  EXPECT_EQ(set.records[0]->signature, a);
  EXPECT_EQ(set.records[1], nullptr);
  EXPECT_EQ(set.restart, 1);
  EXPECT_EQ(std::memcmp(set.keys[1], keys.data() + 32, 32), 0);
  keys[0] = 0;
  std::memset(keys.data() + 16, 0, 16);
  set_attachment_animations(e, 4, keys);
  EXPECT_EQ(set.records[0], nullptr);
  EXPECT_EQ(find_animation(a), nullptr);
  release_attachment(true, 4, e);
  EXPECT_FALSE(e.attachments[4].animations);
}

}  // namespace
