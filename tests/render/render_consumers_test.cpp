// The avatar table's commands and expiry passes, and the media texture's
// release once playback ends.
#include "render/render_consumers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "tests/render/gl_harness.h"

namespace {

std::deque<std::vector<uint8_t>> queue;
std::vector<std::string> calls;

std::vector<uint8_t> command(uint32_t kind, uint16_t id, std::vector<uint8_t> state = {}) {
  std::vector<uint8_t> r(6 + state.size());
  std::memcpy(r.data(), &kind, 4);
  std::memcpy(r.data() + 4, &id, 2);
  std::copy(state.begin(), state.end(), r.begin() + 6);
  return r;
}

avatar_hooks recording_hooks() {
  avatar_hooks h;
  h.pop = [](std::vector<uint8_t>& r) {
    if (queue.empty()) return false;
    r = std::move(queue.front());
    queue.pop_front();
    return true;
  };
  h.update_state = [](avatar_entry& e, std::span<const uint8_t> s) {
    e.state.assign(s.begin(), s.end());
    calls.push_back("state " + std::to_string(e.id));
  };
  h.refresh = [](avatar_entry& e) { calls.push_back("refresh " + std::to_string(e.id)); };
  h.release_resources = [](avatar_entry& e) { calls.push_back("release " + std::to_string(e.id)); };
  h.close[0] = [](avatar_entry& e) { calls.push_back("close0 " + std::to_string(e.id)); };
  h.close[1] = [](avatar_entry& e) { calls.push_back("close1 " + std::to_string(e.id)); };
  h.close[2] = [](avatar_entry& e) { calls.push_back("close2 " + std::to_string(e.id)); };
  h.per_frame = [](avatar_entry& e, float) { calls.push_back("frame " + std::to_string(e.id)); };
  return h;
}

TEST(AvatarTable, CommandsInOrderAndUnknownIdsDropped) {
  queue.clear();
  calls.clear();
  avatar_table t;
  avatar_hooks h = recording_hooks();
  ASSERT_EQ(add_avatar_entry(t, 7), 0);
  ASSERT_EQ(add_avatar_entry(t, 9), 1);
  EXPECT_EQ(add_avatar_entry(t, 7), -1);
  t.entries[1].has_resources = 1;
  queue.push_back(command(AVATAR_COMMAND_STATE, 7, {1, 2, 3}));
  queue.push_back(command(AVATAR_COMMAND_STATE, 500, {4}));  // unknown: dropped
  queue.push_back({1, 0});                                   // short: dropped
  queue.push_back(command(AVATAR_COMMAND_FLAG, 9));
  queue.push_back(command(AVATAR_COMMAND_LEAVE, 9));
  apply_avatar_commands(t, h, 0);
  const std::vector<std::string> expected = {"state 7", "refresh 7", "release 9", "close0 9",
                                             "close1 9", "close2 9"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(t.entries[0].state, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(t.entries[1].flag, 1);
  EXPECT_EQ(t.entries[1].gone, 1);
  EXPECT_EQ(t.entries[1].has_resources, 0);
  calls.clear();
  t.entries[0].active = 1;
  t.entries[1].active = 1;
  refresh_avatar_entries(t, h);
  EXPECT_EQ(calls, std::vector<std::string>{"frame 7"});
}

TEST(AvatarTable, LeavingEntryLastsSixtyExpiryPasses) {
  queue.clear();
  calls.clear();
  avatar_table t;
  avatar_hooks h = recording_hooks();
  add_avatar_entry(t, 1);
  add_avatar_entry(t, 2);
  add_avatar_entry(t, 3);
  queue.push_back(command(AVATAR_COMMAND_LEAVE, 1));
  uint32_t tick = 5000;
  apply_avatar_commands(t, h, tick);
  ASSERT_TRUE(t.expiry_pending);
  // Passes run only 1000 ms apart, however many frames come between.
  int passes = 0;
  while (t.index.count(1) && passes < 100) {
    tick += 1000;
    apply_avatar_commands(t, h, tick);
    ++passes;
    if (passes == 30) {
      // A command for a gone entry only restarts its countdown.
      queue.push_back(command(AVATAR_COMMAND_STATE, 1, {9}));
    }
    apply_avatar_commands(t, h, tick + 999);  // too early for a pass
  }
  EXPECT_EQ(passes, 30 + 60);
  EXPECT_EQ(t.count, 2u);
  // The last entry moved into the freed place, the map follows it.
  EXPECT_EQ(t.entries[0].id, 3);
  EXPECT_EQ(t.index.at(3), 0u);
  EXPECT_EQ(t.entries[2].id, 0);
  EXPECT_FALSE(t.expiry_pending);
  for (const std::string& c : calls) EXPECT_EQ(c.find("state"), std::string::npos) << c;
}

TEST(MediaTexture, ReleasedWhenPlaybackEnds) {
  static media_texture_state media;
  static std::vector<std::string> seen;
  static bool ended = false;
  static media_hooks hooks;
  hooks.transfer = [](uint64_t& texture) {
    if (!texture) texture = create_render_texture(16, 16);
    seen.push_back("transfer");
  };
  hooks.playback_ended = [] { return ended; };
  hooks.stop_player = [] { seen.push_back("stop"); };
  static size_t live_start = 0, live_playing = 0, live_end = 0;
  gl_hooks h;
  h.world_update = [] {
    update_media_texture(media, hooks);
  };
  h.start_up = [] {
    live_start = gl->handles.live();
    std::lock_guard<std::mutex> g(media.lock);
    media.player_active = true;
    media.new_frame = true;
  };
  h.main_draw = [] {
    if (media.texture) live_playing = gl->handles.live();
    // The first frame transferred and checked (counter 0) while playing;
    // the check of counter 256 finds the end.
    if (media.frame_counter == 1) {
      std::lock_guard<std::mutex> g(media.lock);
      ended = true;
      media.frame_counter = 256;
    }
    if (!media.player_active) live_end = gl->handles.live();
  };
  run_frames(h, 16, 16, 3);
  EXPECT_EQ(live_playing, live_start + 1);
  EXPECT_EQ(live_end, live_start);
  EXPECT_EQ(media.texture, 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"transfer", "stop"}));
}

}  // namespace
