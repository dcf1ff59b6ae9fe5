// The back ends' shared bookkeeping: lights dirty only on a change, the
// slot tables and the deferred-release drain; the render-thread check; the
// clear colour's alpha.
#include "render/backend_steps.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/recording_renderer.h"

namespace {

TEST(BackendSteps, LightsDirtyOnlyOnAChange) {
  light_state s;
  uint8_t a[2 * LIGHT_RECORD_SIZE], b[2 * LIGHT_RECORD_SIZE];
  for (int i = 0; i < LIGHT_RECORD_SIZE; ++i) a[i] = b[LIGHT_RECORD_SIZE + i] = 1;
  for (int i = 0; i < LIGHT_RECORD_SIZE; ++i) a[LIGHT_RECORD_SIZE + i] = b[i] = 2;
  render_set_lights(s, 2, a);
  EXPECT_TRUE(s.constants_dirty);
  s.constants_dirty = false;
  render_set_lights(s, 2, a);  // the same records in the same order
  EXPECT_FALSE(s.constants_dirty);
  render_set_lights(s, 2, b);  // the same records reordered
  EXPECT_TRUE(s.constants_dirty);
  s.constants_dirty = false;
  render_set_lights(s, 0, nullptr);  // lights off: once
  EXPECT_TRUE(s.constants_dirty);
  s.constants_dirty = false;
  render_set_lights(s, 0, a);
  EXPECT_FALSE(s.constants_dirty);
}

TEST(BackendStepsDeathTest, MoreThan128LightsStop) {
  light_state s;
  std::vector<uint8_t> many(129 * LIGHT_RECORD_SIZE);
  EXPECT_DEATH(render_set_lights(s, 129, many.data()), "128");
}

TEST(BackendSteps, SlotTables) {
  buffer_slot_table t{STATIC_VERTEX_HANDLE_BASE};
  uint32_t a = allocate_buffer_slot(t), b = allocate_buffer_slot(t), c = allocate_buffer_slot(t);
  EXPECT_EQ(a, 1u);  // slot 0 is never used
  EXPECT_EQ(c, 3u);
  release_buffer_slot(t, STATIC_VERTEX_HANDLE_BASE + c);  // the highest: the mark drops
  EXPECT_EQ(t.high_water, 3u);
  EXPECT_TRUE(t.free_slots.empty());
  release_buffer_slot(t, STATIC_VERTEX_HANDLE_BASE + a);  // another: stacked
  EXPECT_EQ(allocate_buffer_slot(t), a);  // the stacked one first
  EXPECT_EQ(allocate_buffer_slot(t), 3u);
  for (int i = 0; i < 300; ++i) allocate_buffer_slot(t);  // the table grows
  EXPECT_GE(t.used.size(), 304u);
  EXPECT_EQ(b, 2u);
  EXPECT_DEATH(release_buffer_slot(t, STATIC_VERTEX_HANDLE_BASE), "handle");
  release_buffer_slot(t, STATIC_VERTEX_HANDLE_BASE + b);
  EXPECT_DEATH(release_buffer_slot(t, STATIC_VERTEX_HANDLE_BASE + b), "empty slot");
}

std::vector<uint64_t> released;
void note_release(uint32_t, uint64_t handle) { released.push_back(handle); }

TEST(BackendSteps, DeferredReleaseDrain) {
  deferred_release_list l;
  released.clear();
  for (uint64_t h = 1; h <= 5; ++h) defer_release(l, DEFERRED_TEXTURE, h, 200);
  l.leftovers = true;
  drain_deferred_releases(l, 1000, note_release);  // 8 x 200 >= 1000: one entry
  EXPECT_EQ(released, (std::vector<uint64_t>{5}));
  drain_deferred_releases(l, 1700, note_release);  // 1600 < 1700: a second one
  EXPECT_EQ(released, (std::vector<uint64_t>{5, 4, 3}));
  drain_deferred_releases(l, 0, note_release);
  EXPECT_EQ(released.size(), 3u);
  EXPECT_TRUE(l.leftovers);
  drain_deferred_releases(l, 1u << 30, note_release);  // empties the list
  EXPECT_EQ(released.size(), 5u);
  EXPECT_FALSE(l.leftovers);
  EXPECT_EQ(l.entries.capacity(), 0u);
  defer_release(l, 7, 9, 1);
  EXPECT_DEATH(drain_deferred_releases(l, 1, note_release), "kind");
}

TEST(BackendSteps, ClearColourKeepsItsAlpha) {
  recording_renderer r;
  render_attach(&r);
  render_set_clear_colour(0, 0, 0);
  EXPECT_EQ(r.clear_colour[3], 1.0f);  // opaque black
  rt_frame_record none{};
  none.draw_list = NO_DRAW_LIST;
  render_set_rt_frame_record(none);
  EXPECT_EQ(r.named("set_rt_frame_record").size(), 1u);
  render_attach(nullptr);
}

}  // namespace
