// The built-in avatar bodies on GL: made at their place in the start-up
// sequence, released at stop, and drawn into a picture read back from
// llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/world/builtin_models.h"
#include "render/startup_resources.h"
#include "tests/render/gl_harness.h"

namespace {

const uint64_t NO_TEXTURES[3] = {0, 0, 0};
constexpr uint32_t FIGURE_ID = 0x000321, CHAT_SHAPE_ID = 0x000654;

uint64_t slot_of(uint64_t handle) { return (handle & ((uint64_t(1) << 40) - 1)) >> 1; }

TEST(BuiltinAvatarModels, MadeAfterTheQuadIndicesAndReleasedAtStop) {
  static startup_resources made;
  static size_t live_before, live_made, live_after;
  static builtin_avatar_models copy;
  static startup_resources made_copy;
  gl_hooks h;
  h.start_up = [] {
    live_before = gl->handles.live();
    create_startup_resources(made, create_builtin_avatars);
    live_made = gl->handles.live();
    copy = builtin_avatars;
    made_copy = made;
  };
  h.stop = [] {
    release_builtin_avatar_models(builtin_avatars);
    release_startup_resources(made);
    live_after = gl->handles.live();
  };
  run_frames(h, 32, 32, 1);
  // 24 start-up handles, then a vertex and an index buffer for each of the
  // 4 + 13 pieces.
  EXPECT_EQ(live_made - live_before, 24u + 2 * 17);
  EXPECT_EQ(live_after, live_before);
  struct {
    const builtin_avatar_model& m;
    uint32_t pieces, bones;
  } expected[] = {{copy.models[0], 13, 14}, {copy.models[1], 4, 4}};
  for (const auto& e : expected) {
    EXPECT_EQ(e.m.piece_count, e.pieces);
    EXPECT_EQ(e.m.skeleton.bone_count, e.bones);
    for (uint32_t p = 0; p < e.pieces; ++p) {
      const builtin_model_piece& piece = e.m.pieces[p];
      EXPECT_EQ(piece.vertices >> 40, 2u) << "skinned vertices";
      EXPECT_EQ(piece.indices >> 40, 3u);
      EXPECT_EQ(piece.indices & 1, 0u) << "32-bit indices";
      EXPECT_GT(slot_of(piece.vertices), slot_of(made_copy.quad_indices));
      EXPECT_LT(slot_of(piece.indices), slot_of(made_copy.media_screen));
      EXPECT_GE(piece.vertex_count, 8u);
      EXPECT_EQ(piece.index_count % 3, 0u);
    }
    for (uint32_t p = e.pieces; p < BUILTIN_MODEL_PIECES_MAX; ++p) {
      EXPECT_EQ(e.m.pieces[p].vertices, 0u);
    }
  }
  // Model 1's trunk is the cube of 3000: 24 vertices, 36 corners.
  EXPECT_EQ(copy.models[1].pieces[0].vertex_count, 24u);
  EXPECT_EQ(copy.models[1].pieces[0].index_count, 36u);
  // Released records are zero.
  EXPECT_EQ(builtin_avatars.models[0].pieces[0].vertices, 0u);
  EXPECT_EQ(builtin_avatars.models[0].skeleton.bone_count, 0u);
}

void draw_model(const builtin_avatar_model& m, uint64_t bones, float x, float y, uint32_t id) {
  matrix4 w{};
  for (int i = 0; i < 4; ++i) w.m[i][i] = 1;
  w.m[3][0] = x, w.m[3][1] = y, w.m[3][2] = 4000;
  render_set_world_matrix(w);
  for (uint32_t p = 0; p < m.piece_count; ++p) {
    const builtin_model_piece& piece = m.pieces[p];
    render_draw_indexed_skinned(piece.vertices, 0, piece.indices, 0, piece.index_count, bones,
                                NO_TEXTURES, id);
  }
}

// The 1.8 m figure stands 4 m in front of the camera with its feet 0.9 m
// below the eye; the small body stands to its right.
TEST(BuiltinAvatarModels, BothBodiesAppearInTheReadBackFrame) {
  static startup_resources made;
  static pixel_image picture, ids;
  gl_hooks h;
  h.start_up = [] {
    create_startup_resources(made, create_builtin_avatars);
    render_set_depth_range(10, 100000);
    render_set_clear_colour(0, 0, 0);
  };
  h.world_update = [] { look_along_z(); };
  h.main_draw = [] {
    render_set_material(flat_material(0.8f, 0.3f, 0.2f));
    draw_model(builtin_avatars.models[0], made.identity_bones, 0, -900, FIGURE_ID);
    draw_model(builtin_avatars.models[1], made.identity_bones, 900, -500, CHAT_SHAPE_ID);
  };
  h.stop = [] {
    picture = gl_read_picture();
    ids = gl_read_id_picture();
    release_builtin_avatar_models(builtin_avatars);
    release_startup_resources(made);
  };
  run_frames(h, 256, 256, 2);
  ASSERT_EQ(ids.width, 256u);
  auto id = [&](uint32_t x, uint32_t y) { return ids.pixel(x, y) & 0xFFFFFF; };
  // 64 pixels for tan(22.5 degrees) x 4000 mm: 0.0773 pixels a millimetre.
  uint32_t top = 256, bottom = 0, left = 256, right = 0, figure = 0;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t colour = picture.pixel(x, y);
      if (id(x, y) == FIGURE_ID) {
        ++figure;
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
        EXPECT_GT(colour & 0xFF, 150u) << x << "," << y;
      } else if (id(x, y) == 0xFFFFFF) {
        EXPECT_EQ(colour & 0xFFFFFF, 0u) << x << "," << y;
      }
    }
  }
  EXPECT_GT(figure, 1500u);
  // Head top 870 mm above the eye, soles 900 below, hands 265 to each side.
  EXPECT_NEAR(double(top), 128 - 870 * 0.0773, 3);
  EXPECT_NEAR(double(bottom), 128 + 900 * 0.0773, 3);
  EXPECT_NEAR(double(left), 128 - 265 * 0.0773, 3);
  EXPECT_NEAR(double(right), 128 + 265 * 0.0773, 3);
  EXPECT_EQ(id(128, 70), FIGURE_ID) << "head";
  EXPECT_EQ(id(128, 157), 0xFFFFFFu) << "between the knees";
  EXPECT_EQ(id(136, 157), FIGURE_ID) << "a knee";
  EXPECT_EQ(id(198, 167), CHAT_SHAPE_ID) << "the small body's cube";
}

}  // namespace
