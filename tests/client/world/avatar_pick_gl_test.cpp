// A pick on llvmpipe: an avatar's built-in body, standing, drawn with the
// skinning matrices of its skeleton and its shape into the GL renderer's
// picture and object-id picture under the id of a kind-4 entry in the
// frame's draw lists, as the avatar pass draws it. In the next frame the
// pointer over the body picks that avatar (its body, slot -1); over the
// sky it picks nothing. The picture is kept as avatar_pick_gl.png in the
// test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "client/world/avatar_skinning.h"
#include "client/world/avatar_table.h"
#include "client/world/builtin_models.h"
#include "client/world/pointer_picking.h"
#include "image/texture.h"
#include "render/startup_resources.h"
#include "scene/quaternions.h"
#include "tests/render/gl_harness.h"

namespace {

constexpr uint16_t AVATAR_ID = 1025;
constexpr uint32_t FIRST_ID = 5000;  // the draw list's first object id
const uint64_t NO_TEXTURES[3] = {0, 0, 0};

struct pick_result {
  int rc = 0;
  pick_entry entry;
  uint32_t id = 0;
};

struct scene {
  startup_resources made;
  uint64_t bones = 0;
  matrix4 joint_frames[SKINNING_JOINTS];
  matrix4 skinning[SKINNING_JOINTS];
  draw_list_ring ring;
  pixel_image picture, ids;
  pick_result body, sky;
  int frame = 0;
} s;

matrix4 identity() {
  matrix4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

// The standing body: no joint turned, the default shape at scale 1.
void skin_body() {
  static matrix4 pose[160], shape[SKINNING_JOINTS];
  for (matrix4& m : pose) m = identity();
  for (matrix4& m : shape) m = identity();
  compute_avatar_skinning_matrices(s.joint_frames, s.skinning, pose, 1.0f, shape,
                                   builtin_avatars.models[0].skeleton);
}

// 4 m in front of the eye, its feet 0.9 m below it, turned to face the
// eye as an avatar of that heading is; one kind-4 entry.
void draw_body() {
  draw_list_slot& list = s.ring.slots[s.ring.current];
  list.first_sequence = FIRST_ID;
  list.entries.assign(1, pack_pick_entry({PICK_AVATAR, 0, 0, AVATAR_ID, 0xFFFF}));
  list.count = 1;
  const uint32_t id = list.first_sequence + 0;
  matrix4 w = identity();
  const float half = float(M_PI) / 4;  // a quarter turn
  quaternion_to_matrix_2({0, std::sin(half), 0, std::cos(half)}, w);
  w.m[3][1] = -900, w.m[3][2] = 4000;
  render_set_world_matrix(w);
  render_set_material(flat_material(0.8f, 0.3f, 0.2f));
  const builtin_avatar_model& m = builtin_avatars.models[0];
  for (uint32_t p = 0; p < m.piece_count; ++p)
    render_draw_indexed_skinned(m.pieces[p].vertices, 0, m.pieces[p].indices, 0,
                                m.pieces[p].index_count, s.bones, NO_TEXTURES, id);
}

pick_result pick_at(int32_t x, int32_t y) {
  pick_result r;
  note_pick_cursor(x, y);
  r.id = read_pick_id(x, y);
  r.rc = pick_at_cursor(r.entry);
  return r;
}

TEST(AvatarPickGl, ThePointerOverTheDrawnBodyPicksItsAvatarAndTheSkyNothing) {
  gl_hooks h;
  h.wait_done = true;
  h.start_up = [] {
    create_startup_resources(s.made, create_builtin_avatars);
    render_set_depth_range(10, 100000);
    render_set_clear_colour(0.2f, 0.4f, 0.9f);
    s.bones = render_create_bone_buffer(SKINNING_JOINTS);
    skin_body();
    render_update_bone_buffer(s.bones, SKINNING_JOINTS, s.skinning);
    set_pick_draw_lists(&s.ring);
  };
  h.world_update = [] {
    look_along_z();
    // The id picture read now is the last frame's, with its draw lists.
    if (s.frame == 2) {
      s.body = pick_at(128, 100);
      s.sky = pick_at(8, 8);
    }
  };
  h.main_draw = [] {
    if (s.frame <= 1) draw_body();
    if (s.frame == 1) {
      s.picture = gl_read_picture();
      s.ids = gl_read_id_picture();
    }
    if (++s.frame > 2) current_hooks->done = true;
  };
  h.stop = [] {
    set_pick_draw_lists(nullptr);
    render_release_buffer(s.bones);
    release_builtin_avatar_models(builtin_avatars);
    release_startup_resources(s.made);
  };
  run_frames(h, 256, 256, 3);

  ASSERT_EQ(s.picture.width, 256u);
  std::vector<uint8_t> png;
  ASSERT_EQ(encode_image_as_png(s.picture, 0, png), 0);
  std::ofstream("avatar_pick_gl.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

  // The skinned body stands as the bind pose does, under the entry's id:
  // head top 870 mm above the eye, soles 900 below, hands 265 to each side,
  // at 0.0773 pixels a millimetre 4 m away.
  uint32_t covered = 0, top = 256, bottom = 0, left = 256, right = 0;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      if ((s.ids.pixel(x, y) & 0xFFFFFF) != FIRST_ID) continue;
      ++covered;
      top = std::min(top, y), bottom = std::max(bottom, y);
      left = std::min(left, x), right = std::max(right, x);
    }
  EXPECT_GT(covered, 1500u);
  EXPECT_NEAR(double(top), 128 - 870 * 0.0773, 3);
  EXPECT_NEAR(double(bottom), 128 + 900 * 0.0773, 3);
  EXPECT_NEAR(double(left), 128 - 265 * 0.0773, 3);
  EXPECT_NEAR(double(right), 128 + 265 * 0.0773, 3);
  EXPECT_EQ(s.ids.pixel(128, 100) & 0xFFFFFF, FIRST_ID);

  EXPECT_EQ(s.body.id, FIRST_ID);
  EXPECT_EQ(s.body.rc, 0);
  EXPECT_EQ(s.body.entry.kind, PICK_AVATAR);
  EXPECT_EQ(s.body.entry.key, AVATAR_ID);
  EXPECT_EQ(int16_t(s.body.entry.index), -1) << "the body itself, no attachment";
  EXPECT_EQ(s.sky.id, PICK_ID_NONE);
  EXPECT_EQ(s.sky.rc, -1);
  EXPECT_EQ(s.sky.entry.kind, PICK_NOTHING);
}

}  // namespace
