// The avatar table in the client's own world frame: a move received from
// the server goes through the motion table into the avatar table within
// one frame, a removal makes the avatar leave, and the world start empties
// the table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/app/client_states.h"
#include "client/app/client_wiring.h"
#include "client/app/world_start.h"
#include "client/ui/basic_info_cache.h"
#include "client/world/avatar_animations.h"
#include "client/world/avatar_table.h"
#include "client/world/scene_world.h"
#include "render/recording_renderer.h"

namespace {

TEST(avatar_wiring, received_moves_reach_the_avatar_table_in_the_world_frame) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  client_state = STATE_RUNNING;
  frame_update();
  avatar_state s{};
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, 0x05001000);
  set_avatar_state_field<uint16_t>(s, avatar_state_at::ANIMATION, 0x20);
  push_avatar_move(21, s);
  frame_update();
  const client_avatar_entry* e = find_avatar(21);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::memcmp(e->state.bytes, s.bytes, sizeof s.bytes), 0);
  EXPECT_EQ(avatar_motion_table().count, 1u);
  push_avatar_removal(21);
  frame_update();
  ASSERT_NE(find_avatar(21), nullptr);
  EXPECT_EQ(find_avatar(21)->leaving, 1);
  start_world();
  EXPECT_EQ(find_avatar(21), nullptr);
  EXPECT_EQ(avatar_count(), 0);
  EXPECT_EQ(avatar_motion_table().count, 0u);
  reset_client_states_for_tests();
  render_attach(nullptr);
}

// Version 3, 10 frames of 100 ms looping over all of them, one joint.
std::vector<uint8_t> animation_container() {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  u32(3);
  u32(1000), u32(10), b.push_back(4), b.push_back(1), u32(0), u32(10);
  b.resize(b.size() + 9);
  u32(1), b.push_back(3);
  for (int f = 0; f < 10; ++f) u32(0), u32(uint32_t(f)), u32(0);
  for (int f = 0; f < 10; ++f) u32(uint32_t(4 * (f + 1)));
  return b;
}

// A server animation event's message starts the animation on the avatar's
// slot table from the cache, and the stop-all message ends it.
TEST(avatar_wiring, server_animations_play_on_the_avatars_slot_table) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  frame_update();  // the frame's hooks are in place before the cache's is replaced
  animation_cache_hooks saved = animation_cache;
  animation_cache.read = [](const uint8_t sign[16], std::vector<uint8_t>& out) {
    if (sign[0] != 0x61) return false;
    out = animation_container();
    return true;
  };
  start_world();
  client_state = STATE_RUNNING;
  avatar_message m;
  m.kind = AVATAR_MESSAGE_ANIMATION;
  m.avatar_id = 22;
  m.sign[0] = 0x61;
  m.flag = 1;
  post_avatar_message(m);
  frame_update();
  ASSERT_NE(find_avatar(22), nullptr);
  ASSERT_EQ(find_avatar(22)->animations.count, 1);
  EXPECT_EQ(find_avatar(22)->animations.slots[0].animation_class, ANIMATION_CLASS_SERVER);
  m.kind = AVATAR_MESSAGE_STOP_ANIMATIONS;
  post_avatar_message(m);
  frame_update();
  EXPECT_EQ(find_avatar(22)->animations.count, 0);
  // A world start while one plays gives the record back before the scene
  // world's tables go.
  m.kind = AVATAR_MESSAGE_ANIMATION;
  post_avatar_message(m);
  frame_update();
  ASSERT_EQ(find_avatar(22)->animations.count, 1);
  const animation_record* record = find_animation(find_avatar(22)->animations.slots[0].animation->signature);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->users, 1u);
  start_world();
  EXPECT_EQ(avatar_count(), 0);
  animation_cache = saved;
  reset_client_states_for_tests();
  render_attach(nullptr);
}

// A near avatar whose basic info the client already holds is known at
// once and loaded: it becomes visible.
TEST(avatar_wiring, a_near_avatar_with_cached_info_becomes_visible) {
  recording_renderer renderer;
  render_attach(&renderer);
  start_world();
  clear_basic_info_caches();
  uint8_t user[16] = {5}, info[104] = {'A'};
  store_avatar_basic_info(23, 1, user, info);
  client_state = STATE_RUNNING;
  avatar_state s{};
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, 1000 << 8);  // 1 m from the origin
  push_avatar_move(23, s);
  for (int i = 0; i < 3; ++i) frame_update();
  ASSERT_NE(find_avatar(23), nullptr);
  EXPECT_EQ(find_avatar(23)->info_known, 1);
  EXPECT_EQ(find_avatar(23)->avatar_kind, 1);
  EXPECT_EQ(find_avatar(23)->user_signature[0], 5);
  EXPECT_EQ(find_avatar(23)->body_loaded, 1);
  EXPECT_EQ(visible_avatar_count(), 1);
  start_world();
  clear_basic_info_caches();
  reset_client_states_for_tests();
  render_attach(nullptr);
}

TEST(avatar_wiring, the_motion_table_runs_on_the_tables_routines) {
  const avatar_hooks& h = client_avatar_hooks();
  EXPECT_EQ(h.pop, &pop_motion_command);
  EXPECT_EQ(h.update_state, &store_motion_state);
  EXPECT_EQ(h.refresh, &refresh_motion_entry);
  EXPECT_EQ(h.close[0], &close_motion_entry);
  world_frame_hooks f = client_world_frame_hooks();
  for (int step : {STEP_AVATAR_TABLE, STEP_AVATARS, STEP_REFRESH_TRACKED, STEP_REBASE_TRACKED})
    EXPECT_NE(f.step[step], nullptr) << step;
  EXPECT_EQ(avatar_motion_hooks, &h);
}

}  // namespace
