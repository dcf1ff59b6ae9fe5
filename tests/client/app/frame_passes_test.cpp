// The full client's world passes of the main draw: nothing outside states
// 16 and 17; in them the clouds drawn without the shadow lookup, the
// frame's transparent list emptied and drawn after the particle pass with
// the shadow matrix of the world update back in place.
#include "client/app/frame_passes.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/world/sky_step.h"
#include "client/world/transparent_list.h"
#include "client/world/world_frame.h"
#include "render/recording_renderer.h"

namespace {

std::vector<float> values_of(const matrix4& m) {
  std::vector<float> v;
  for (const auto& row : m.m)
    for (float x : row) v.push_back(x);
  return v;
}

// The indexes of the recorded calls of a name.
std::vector<size_t> calls_named(const recording_renderer& r, const char* name) {
  std::vector<size_t> at;
  for (size_t i = 0; i < r.calls.size(); ++i)
    if (r.calls[i].name == name) at.push_back(i);
  return at;
}

class FramePasses : public testing::Test {
 protected:
  recording_renderer renderer;
  void SetUp() override {
    render_attach(&renderer);
    start_frame_layers();
    renderer.calls.clear();
  }
  void TearDown() override {
    release_frame_layers();
    render_attach(nullptr);
  }
};

TEST_F(FramePasses, OutsideTheWorldNothingIsDrawnAndTheListStaysAsItWas) {
  begin_transparent_list();
  ASSERT_NE(append_transparent_entry(), nullptr);
  for (int state : {0, FRAME_STATE_WORLD_START, FRAME_STATE_WORLD_STARTED, FRAME_STATE_ENTERING,
                    FRAME_STATE_LEFT}) {
    run_frame_world_passes(state, 1000, 3);
    EXPECT_TRUE(renderer.calls.empty()) << state << ": " << renderer.calls.front().name;
    EXPECT_EQ(transparent_list().count, 1u) << state;
  }
  begin_transparent_list();
}

TEST_F(FramePasses, InTheWorldTheCloudsGoWithoutShadowsThenTheListIsEmptiedAndDrawn) {
  for (int state : {FRAME_STATE_IN_WORLD, FRAME_STATE_LEAVING}) {
    renderer.calls.clear();
    begin_transparent_list();
    ASSERT_NE(append_transparent_entry(), nullptr);  // a part of the frame before
    const uint32_t tick = 0xFFFFFF00u + uint32_t(state);
    run_frame_world_passes(state, tick, 64 + 5);
    EXPECT_EQ(frame_passes_tick(), tick);
    // The shadow lookup off first, the world update's matrix back later.
    std::vector<size_t> projections = calls_named(renderer, "set_projection");
    ASSERT_EQ(projections.size(), 2u) << state;
    EXPECT_EQ(projections[0], 0u) << "the first call of the passes";
    EXPECT_EQ(renderer.calls[projections[0]].values, std::vector<float>(16, 0.0f));
    EXPECT_EQ(renderer.calls[projections[1]].values, values_of(current_shadow_view().matrix));
    // The list was emptied before the particles: nothing emits, nothing
    // is in it; its draw leaves depth test and write on.
    EXPECT_EQ(transparent_list().count, 0u) << state;
    std::vector<size_t> depth = calls_named(renderer, "set_depth_mode");
    ASSERT_FALSE(depth.empty()) << state;
    EXPECT_GT(depth.front(), projections[1]) << "the list is drawn with the shadow matrix";
    const recorded_call& last = renderer.calls[depth.back()];
    EXPECT_EQ(last.words, (std::vector<uint64_t>{1, 1})) << state;
  }
}

}  // namespace
