// Avatar animations by signature: loading from the cache through its hooks,
// the shared record and its last release, and arrived containers decoded
// into the scene world's command.
#include "client/world/avatar_animations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "client/world/command_queues.h"
#include "client/world/container_decoding.h"
#include "client/world/container_wishes.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/resources.h"

namespace {

std::map<container_signature, std::vector<uint8_t>> cache;
int reads = 0;

container_signature signature_of(const uint8_t* s) {
  container_signature out;
  std::memcpy(out.data(), s, 16);
  return out;
}
bool fake_read(const uint8_t sign[16], std::vector<uint8_t>& out) {
  ++reads;
  auto it = cache.find(signature_of(sign));
  if (it == cache.end()) return false;
  out = it->second;
  return true;
}
bool fake_store(const uint8_t sign[16], std::span<const uint8_t> content) {
  cache[signature_of(sign)].assign(content.begin(), content.end());
  return true;
}

struct bytes_out {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
};

// Version 3, 10 frames of 100 ms looping 0..10, joints 3 and 7; frame 9
// repeats frame 0, so the loop is trimmed to 0..9.
std::vector<uint8_t> looping_container(uint8_t priority = 4, uint32_t duration = 1000) {
  bytes_out c;
  c.u32(3);
  c.u32(duration), c.u32(10), c.u8(priority), c.u8(1), c.u32(0), c.u32(10);
  for (int i = 18; i < 27; ++i) c.u8(0);
  c.u32(2), c.u8(3), c.u8(7);
  for (int f = 0; f < 10; ++f)
    for (int k = 0; k < 3; ++k) c.u32(uint32_t((f == 9 ? 0 : f) * 3 + k));
  for (int f = 0; f < 10; ++f)
    for (int j = 0; j < 2; ++j) c.u32(f == 9 ? uint32_t(4 * (j + 1)) : uint32_t(4 * (f * 2 + j + 1)));
  return c.b;
}

struct avatar_animations_test : ::testing::Test {
  std::unique_ptr<animation_slot_table> table = std::make_unique<animation_slot_table>();
  void SetUp() override {
    clear_world_tables();
    clear_container_wishes();
    object_command_queue().clear();
    set_container_link_connected(true);
    cache.clear();
    reads = 0;
    animation_cache = {fake_read, fake_store};
    pose_hooks.release = release_animation;
  }
  void TearDown() override {
    clear_animation_slots(*table);
    clear_world_tables();
    clear_container_wishes();
    object_command_queue().clear();
    set_container_link_connected(false);
    animation_cache = {};
    pose_hooks.release = nullptr;
  }
  container_signature stored(const std::vector<uint8_t>& content) {
    container_signature s;
    EXPECT_TRUE(store_animation_content(s, content));
    return s;
  }
};

TEST_F(avatar_animations_test, stored_under_the_first_16_bytes_of_sha_256) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  container_signature s;
  ASSERT_TRUE(store_animation_content(s, abc));
  const uint8_t expected[16] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23};
  EXPECT_EQ(std::memcmp(s.data(), expected, 16), 0);
  ASSERT_EQ(cache.count(s), 1u);
  EXPECT_EQ(cache[s], std::vector<uint8_t>(abc, abc + 3));
  animation_cache.store = nullptr;
  EXPECT_FALSE(store_animation_content(s, abc));
}

TEST_F(avatar_animations_test, loaded_once_from_the_cache_and_shared) {
  container_signature s = stored(looping_container());
  animation_record* a = load_animation(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->loaded, 1);
  EXPECT_EQ(a->users, 1u);
  EXPECT_EQ(animation_loop_end(*a), 9u);  // trimmed
  EXPECT_EQ(a->joint_map[3], 0);
  EXPECT_EQ(a->joint_map[7], 1);
  EXPECT_EQ(a->joint_map[4], ANIMATION_JOINT_UNUSED);
  animation_record* again = load_animation(s);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->users, 2u);
  EXPECT_EQ(reads, 1);
  release_animation(again);
  release_animation(a);
  EXPECT_EQ(find_animation(s), nullptr);
  EXPECT_EQ(load_animation(container_signature{}), nullptr);
}

TEST_F(avatar_animations_test, an_invalid_container_stays_unloaded_and_is_read_once) {
  std::vector<uint8_t> bad = looping_container(4, 0);  // duration 0
  container_signature s = stored(bad);
  animation_record* a = load_animation(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->loaded, 0);
  EXPECT_EQ(a->refused, 1);
  EXPECT_FALSE(start_avatar_animation(*table, s, ANIMATION_CLASS_SERVER, 0, 0, 0));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(table->count, 0);
  EXPECT_EQ(a->users, 1u);  // the start gave its user back
  release_animation(a);
  EXPECT_EQ(find_animation(s), nullptr);
}

TEST_F(avatar_animations_test, started_and_stopped_by_signature) {
  container_signature s = stored(looping_container());
  ASSERT_TRUE(start_avatar_animation(*table, s, ANIMATION_CLASS_SERVER, 0, 100, 0));
  ASSERT_EQ(table->count, 1);
  const animation_record* a = find_animation(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->users, 1u);
  EXPECT_EQ(table->slots[0].priority, 4);
  EXPECT_EQ(table->joints[3].slot, 0);
  // Another class's priority is not this slot's.
  stop_avatar_animation(*table, s, ANIMATION_CLASS_BASE, false);
  EXPECT_EQ(table->count, 1);
  // Trimmed to 0..9, the loop leaves only the repeated frame after it,
  // which is never shown: finishing ends it at once.
  stop_avatar_animation(*table, s, ANIMATION_CLASS_SERVER, true);
  EXPECT_EQ(table->count, 0);
  EXPECT_EQ(table->joints[3].slot, -1);
  EXPECT_EQ(find_animation(s), nullptr);
  // The last user withdrew the container.
  bool withdrawn = false;
  while (std::optional<container_wish> w = take_container_cancel())
    withdrawn |= w->kind == 7 && std::memcmp(w->signature, s.data(), 16) == 0;
  EXPECT_TRUE(withdrawn);
  // Nothing plays: nothing happens.
  stop_avatar_animation(*table, s, ANIMATION_CLASS_SERVER, false);
}

TEST_F(avatar_animations_test, uncached_or_refused_starts_release_the_record) {
  container_signature missing{};
  missing[0] = 9;
  EXPECT_FALSE(start_avatar_animation(*table, missing, ANIMATION_CLASS_SERVER, 0, 0, 0));
  EXPECT_EQ(find_animation(missing), nullptr);
  EXPECT_FALSE(start_avatar_animation(*table, container_signature{}, ANIMATION_CLASS_SERVER, 0, 0, 0));

  container_signature s = stored(looping_container());
  for (int i = 0; i < ANIMATION_SLOTS_MAX; ++i)
    ASSERT_TRUE(start_avatar_animation(*table, s, ANIMATION_CLASS_BASE, 0, 0, 0));
  EXPECT_FALSE(start_avatar_animation(*table, s, ANIMATION_CLASS_SERVER, 0, 0, 0));
  EXPECT_EQ(find_animation(s)->users, uint32_t(ANIMATION_SLOTS_MAX));
  clear_animation_slots(*table);
  EXPECT_EQ(find_animation(s), nullptr);
}

TEST_F(avatar_animations_test, arrived_containers_become_animation_ready_commands) {
  std::vector<uint8_t> good = looping_container();
  container_signature s{};
  s[0] = 0x51;
  decode_container_for_render(7, 0, s.data(), good);
  std::unique_ptr<object_command> c = object_command_queue().pop();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, OBJECT_ANIMATION_READY);
  EXPECT_EQ(c->signature, s);
  ASSERT_TRUE(c->animation);
  uint32_t loop_end;
  std::memcpy(&loop_end, c->animation->header + 14, 4);
  EXPECT_EQ(loop_end, 9u);
  // Applied for an object that waits for it: loaded with its joint map.
  scene_animation* waiting = refer_animation(s);
  apply_object_command(*c);
  EXPECT_EQ(waiting->loaded, 1);
  EXPECT_EQ(waiting->joint_map[7], 1);
  release_animation(waiting);

  // One that does not decode posts nothing.
  std::vector<uint8_t> bad = good;
  bad.push_back(0);
  decode_container_for_render(7, 0, s.data(), bad);
  EXPECT_FALSE(object_command_queue().pop());
}

TEST_F(avatar_animations_test, resource_bytes_are_copied) {
  const embedded_resource* r = find_resource(3000, RESOURCE_TYPE_OWN);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> copy = copy_resource_bytes(3000);
  EXPECT_EQ(copy, std::vector<uint8_t>(r->data, r->data + r->size));
  // The default animations are not among this program's resources.
  EXPECT_TRUE(copy_resource_bytes(4001).empty());
}

}  // namespace
