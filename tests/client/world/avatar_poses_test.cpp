// The avatars' poses and world matrices, run through the avatar table's
// frame: the base animation from the code bits, breathing and the springs
// around the skinning, the editor's pose, the turn toward the walking
// direction, the placement on the ground and on carriers, the preview's
// partner and stop, the bone upload, and the hand-overs across threads.
#include "client/world/avatar_poses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "render/recording_renderer.h"
#include "render/render.h"
#include "tests/client/world/avatar_test_hooks.h"

namespace {

uint32_t clock_now = 10000;
constexpr uint16_t OWN = 1;
constexpr int64_t REF_X = 655360, REF_Z = 655360;  // area (10, 10), its origin

// What the skinning double was given, by avatar.
struct skin_call {
  float chest = 0, belly = 0, scale = 0;
  matrix4 pose[160];
  matrix4 shape6;
  uint32_t bones = 0;
};
std::map<uint16_t, std::vector<skin_call>> skin_calls;
struct spring_call {
  uint16_t avatar;
  int joint;  // of the joint frame handed over
  float frame_ms, amount, side;
};
std::vector<spring_call> spring_calls;
std::vector<std::pair<uint16_t, int32_t>> base_selections;
// The own avatar's skinning buffer as last computed (the editor's copy is
// compared with it).
matrix4 last_own_skinning[SKINNING_JOINTS];
bool skinning_seen_own = false;

// The carrier's part.
bool carrier_found = true;
matrix4 carrier_matrix;
quaternion carrier_rotation{0, 0, 0, 1};

// Editor state.
bool edit_mode = false, edit_submode = false, play_animations = false, first_person = false;
std::vector<mesh_bone> marked;

matrix4 identity() {
  matrix4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

const matrix4 IDENTITY = identity();
bool is_identity(const matrix4& m) { return std::memcmp(&m, &IDENTITY, sizeof m) == 0; }
bool is_identity(const float m[16]) { return std::memcmp(m, &IDENTITY, 64) == 0; }

uint16_t avatar_of(const mesh_skeleton& s) {
  for (int i = 0; i < avatar_count(); ++i)
    if (avatar_entry_at(i).body.get() == &s) return avatar_entry_at(i).avatar_id;
  return 0;
}

// Joint frames: the identity moved to (joint, 0, 0); skinning: the pose,
// its corner element the bone count, so that each call's output is known.
void skinning_double(matrix4 frames[SKINNING_JOINTS], matrix4 skinning[SKINNING_JOINTS], const matrix4 pose[160],
                     float scale, const matrix4 shape[SKINNING_JOINTS], const mesh_skeleton& skeleton) {
  uint16_t id = avatar_of(skeleton);
  if (id) {
    skin_call c;
    c.chest = shape[13].m[2][2], c.belly = shape[6].m[2][2], c.scale = scale;
    std::memcpy(c.pose, pose, sizeof c.pose);
    c.shape6 = shape[6];
    c.bones = skeleton.bone_count;
    skin_calls[id].push_back(c);
  }
  for (uint32_t b = 0; b < skeleton.bone_count; ++b) {
    uint32_t j = skeleton.bones[b].joint_id;
    frames[j] = identity();
    frames[j].m[3][0] = float(j);
    skinning[j] = pose[j];
    skinning[j].m[3][3] = float(skeleton.bone_count);
  }
  if (id == OWN) {
    std::memcpy(last_own_skinning, skinning, sizeof last_own_skinning);
    skinning_seen_own = true;
  }
}

void spring_double(joint_spring_state& spring, matrix4& frame, matrix4& skinning, float ms, float amount,
                   float side) {
  for (int i = 0; i < avatar_count(); ++i) {
    const client_avatar_entry& e = avatar_entry_at(i);
    if (&spring < e.springs || &spring >= e.springs + AVATAR_SPRINGS) continue;
    spring_calls.push_back({e.avatar_id, int(&frame - e.joint_frames), ms, amount, side});
  }
  skinning.m[0][3] += 1.0f;  // the upload shows the springs ran before it
}

avatar_state state_at(int64_t gx, int64_t gy, int64_t gz, uint16_t code = 0) {
  avatar_state s{};
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, uint32_t(gx) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4, uint32_t(gz) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 8, uint32_t(int32_t(gy)) << 8);
  set_avatar_state_field<uint16_t>(s, avatar_state_at::ANIMATION, code);
  return s;
}
avatar_state east(int64_t cm, uint16_t code = 0) { return state_at(REF_X + cm * 10, 5000, REF_Z, code); }

void post_info(uint16_t id, uint8_t kind) {
  avatar_message m;
  m.kind = AVATAR_MESSAGE_BASIC_INFO;
  m.avatar_id = id;
  m.flag = kind;
  m.extra.assign(104, 'a');
  post_avatar_message(std::move(m));
}

void frame(uint32_t step = 60) {
  clock_now += step;
  update_avatars();
}

client_avatar_entry& entry(uint16_t id) {
  client_avatar_entry* e = find_avatar_for_update(id);
  EXPECT_NE(e, nullptr) << id;
  return *e;
}

int index_of(uint16_t id) {
  for (int i = 0; i < avatar_count(); ++i)
    if (avatar_entry_at(i).avatar_id == id) return i;
  return -1;
}

// A known, loaded avatar of this kind at the state.
void add_avatar(uint16_t id, uint8_t kind, const avatar_state& s) {
  post_info(id, kind);
  post_avatar_state(s, id);
  frame();
}

void post_shape(uint16_t id, float scale, float amount0, float amount1, float amount2) {
  shape_record r;
  init_shape_record(r);
  std::memcpy(r.data() + shape_record_at::SCALE, &scale, 4);
  matrix4 final{};
  final.m[0][0] = amount0, final.m[1][0] = amount1, final.m[2][0] = amount2;
  std::memcpy(r.data() + shape_record_at::FINAL_MATRIX, &final, 64);
  avatar_message m;
  m.kind = AVATAR_MESSAGE_SHAPE_PREVIEW;
  m.avatar_id = id;
  m.extra.assign(r.begin(), r.end());
  post_avatar_message(std::move(m));
}

avatar_world_hooks table_hooks() {
  avatar_world_hooks h = avatar_test_hooks<clock_now, OWN>();
  h.load_body = [](client_avatar_entry& e) {
    e.body = std::make_unique<mesh_skeleton>();
    std::memset(e.body.get(), 0, sizeof *e.body);
    e.body->bone_count = 3;
    for (uint32_t b = 0; b < 3; ++b) {
      e.body->bones[b].joint_id = b == 2 ? 24 : b;
      e.body->bones[b].parent = int32_t(b) - 1;
      e.body->bones[b].bind = identity();
    }
    e.body_object = 500u + e.avatar_id;
  };
  h.find_part_transform = [](uint32_t, uint32_t, matrix4& m, quaternion& r, uint8_t& ax, uint8_t& az, int8_t& level) {
    if (!carrier_found) return false;
    m = carrier_matrix;
    r = carrier_rotation;
    ax = 3, az = 4, level = 1;
    return true;
  };
  h.stop_animation_preview = stop_animation_preview;
  h.update_avatar_poses = update_avatar_poses;
  return h;
}

avatar_pose_hooks pose_test_hooks() {
  avatar_pose_hooks p;
  p.compute_skinning = skinning_double;
  p.joint_spring = spring_double;
  p.select_base_animation = [](client_avatar_entry& e) { base_selections.push_back({e.avatar_id, e.base_animation}); };
  p.first_person = [] { return first_person; };
  p.is_edit_mode = [] { return edit_mode; };
  p.is_edit_submode = [] { return edit_submode; };
  p.play_animations = [] { return play_animations; };
  p.collect_marked_entries = [](std::span<mesh_bone, MARKED_ENTRIES_MAX> out) {
    for (size_t i = 0; i < marked.size(); ++i) out[i] = marked[i];
    return int(marked.size());
  };
  return p;
}

class AvatarPoses : public ::testing::Test {
 protected:
  recording_renderer renderer;
  void SetUp() override {
    render_attach(&renderer);
    avatar_hooks_of_world = table_hooks();
    avatar_pose_hooks_of_world = pose_test_hooks();
    clock_now = 10000;
    carrier_found = true;
    carrier_matrix = identity();
    carrier_rotation = {0, 0, 0, 1};
    edit_mode = edit_submode = play_animations = first_person = false;
    marked.clear();
    end_animation_preview();
    publish_editor_skinning(nullptr);
    clear_avatar_table();
    skin_calls.clear();
    spring_calls.clear();
    base_selections.clear();
    skinning_seen_own = false;
  }
  void TearDown() override {
    clear_avatar_table();
    end_animation_preview();
    publish_editor_skinning(nullptr);
    avatar_hooks_of_world = avatar_world_hooks{};
    avatar_pose_hooks_of_world = avatar_pose_hooks{};
    render_attach(nullptr);
  }
};

TEST(AvatarPoseRules, BaseAnimationFromTheCodeBits) {
  const std::pair<uint16_t, int32_t> cases[] = {{0, 0},    {1, 1},    {7, 1},    {15, 1},   {16, 2},
                                                {0x1F, 2}, {0x20, 3}, {0x23, 3}, {0x40, 4}, {0x60, 4},
                                                {0x8000, 2}};
  for (auto [code, base] : cases) EXPECT_EQ(base_animation_of_code(code), base) << code;
}

TEST(AvatarPoseRules, TheYawTurnsTheShortWayAndWraps) {
  struct step_case {
    float yaw, target;
    uint32_t dt;
    float after;
    bool turning;
  };
  const step_case cases[] = {
      {350, 10, 30, 0, true},   // up through 360 (d = 20), brought back to 0
      {0, 10, 30, 10, false},   // then it arrives
      {350, 10, 60, 10, false},  // a step of 20 covers d = 20
      {10, 350, 30, 0, true},   // down through 0
      {0, 350, 30, 350, false},
      {0, 135, 60, 20, true},   // 60 ms x 1/3 degree
      {120, 135, 60, 135, false},
      {0, 90, 1, 1, true},      // at least a degree a frame
      {0, 90, 2, 1, true},      // 0.67 rounds to 1
      {0, 180, 60, 20, true},   // d = 180 is not above 180: up
      {45, 45, 60, 45, false},
  };
  for (const step_case& c : cases) {
    float yaw = c.yaw;
    EXPECT_EQ(step_walk_yaw(yaw, c.target, c.dt), c.turning) << c.yaw << " -> " << c.target;
    EXPECT_FLOAT_EQ(yaw, c.after) << c.yaw << " -> " << c.target << " at " << c.dt;
  }
}

TEST_F(AvatarPoses, TheBaseAnimationIsChosenOnlyWhenTheStateChanged) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  base_selections.clear();
  post_avatar_state(east(300, 0x20), 2);  // facing ahead already: no turn keeps the state changed
  frame();
  frame();
  ASSERT_EQ(base_selections.size(), 1u);
  EXPECT_EQ(base_selections[0].first, 2);
  EXPECT_EQ(base_selections[0].second, 3);
  EXPECT_EQ(entry(2).base_animation, 3);
}

TEST_F(AvatarPoses, BreathingRatesFollowIndexAndKind) {
  add_avatar(OWN, 0, east(0));  // index 0, kind 0: 12 a minute
  add_avatar(2, 1, east(300));  // index 1, kind 1: 10.13 a minute
  ASSERT_EQ(index_of(OWN), 0);
  ASSERT_EQ(index_of(2), 1);
  skin_calls.clear();
  std::vector<uint32_t> times;
  for (int f = 0; f < 150; ++f) {
    frame(47);
    times.push_back(clock_now);
  }
  const std::pair<uint16_t, double> rates[] = {{OWN, 12.0}, {2, 10.13}};
  for (auto [id, rate] : rates) {
    const std::vector<skin_call>& calls = skin_calls[id];
    ASSERT_EQ(calls.size(), times.size()) << id;
    int index = index_of(id);
    double largest = 0;
    for (size_t k = 0; k < times.size(); ++k) {
      double s = std::sin(2 * M_PI * (double(times[k]) + index * 256.0) * rate / 60000.0);
      double b = std::pow(0.5 * s + 0.5, 3);
      EXPECT_NEAR(calls[k].chest, 1 + 0.1 * b, 2e-5) << id << " at " << times[k];
      EXPECT_NEAR(calls[k].belly, 1 + 0.08 * b, 2e-5) << id << " at " << times[k];
      largest = std::max(largest, b);
    }
    EXPECT_GT(largest, 0.9) << "a whole breath lies in the frames";
  }
  // The record itself keeps its values.
  matrix4 stored;
  std::memcpy(&stored, entry(2).shape.data() + shape_record_at::JOINT_MATRICES + 13 * 64, 64);
  EXPECT_EQ(stored.m[2][2], 1.0f);
}

TEST_F(AvatarPoses, FourSpringsRunWithTheShapesAmountsAndTheUploadFollows) {
  add_avatar(OWN, 0, east(0));
  post_shape(OWN, 1.0f, 0.5f, 0.25f, 0.125f);
  frame();
  spring_calls.clear();
  renderer.calls.clear();
  frame(33);
  ASSERT_EQ(spring_calls.size(), 4u);
  const int joints[] = {14, 15, 6, 2};
  const float sides[] = {1, -1, 0, 0}, amounts[] = {0.5f, 0.5f, 0.25f, 0.125f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(spring_calls[k].joint, joints[k]);
    EXPECT_EQ(spring_calls[k].side, sides[k]);
    EXPECT_EQ(spring_calls[k].amount, amounts[k]);
    EXPECT_EQ(spring_calls[k].frame_ms, 33.0f);
  }
  const recorded_call* upload = nullptr;
  for (const recorded_call& c : renderer.calls)
    if (c.name == "update_bone_buffer") upload = &c;
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->words[0], 500u + OWN);
  EXPECT_EQ(upload->words[1], 159u);
  ASSERT_EQ(upload->bytes.size(), 159u * 64u);
  matrix4 uploaded[159];
  std::memcpy(uploaded, upload->bytes.data(), sizeof uploaded);
  EXPECT_EQ(uploaded[14].m[0][3], 1.0f) << "after the spring";
  EXPECT_EQ(uploaded[3].m[0][3], 0.0f) << "a joint no bone names stays cleared";
  EXPECT_EQ(uploaded[3].m[3][3], 0.0f);
  EXPECT_EQ(uploaded[24].m[3][3], 3.0f) << "the body's bone";
}

TEST_F(AvatarPoses, AKindOneBodyUnderARaisingAttachmentKeepsItsHandsStill) {
  add_avatar(OWN, 1, east(0));
  add_avatar(2, 0, east(300));
  for (uint16_t id : {OWN, uint16_t(2)}) {
    entry(id).aggregate.level_a = 2;
    for (int j : {131, 139, 142, 130}) entry(id).animations.joints[j].local[1] = 0.5f;
  }
  skin_calls.clear();
  frame();
  const skin_call& own = skin_calls[OWN].back();
  for (int j : {131, 139, 142}) EXPECT_TRUE(is_identity(own.pose[j])) << j;
  EXPECT_EQ(own.pose[130].m[0][1], 0.5f) << "the neighbour keeps its pose";
  const skin_call& other = skin_calls[2].back();
  EXPECT_EQ(other.pose[131].m[0][1], 0.5f) << "a kind-0 body keeps its hands";
}

TEST_F(AvatarPoses, TheEditorShowsTheOwnBodyUnposedAndGetsItsSkinning) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  post_shape(OWN, 1.25f, 0.5f, 0.5f, 0.5f);
  frame();
  entry(OWN).animations.joints[5].local[1] = 0.5f;
  edit_mode = true;
  skin_calls.clear();
  spring_calls.clear();
  frame();
  const skin_call& own = skin_calls[OWN].back();
  for (int j = 0; j < 160; ++j) ASSERT_TRUE(is_identity(own.pose[j])) << j;
  EXPECT_EQ(own.scale, 1.25f);
  EXPECT_EQ(own.chest, 1.0f) << "no breath";
  EXPECT_TRUE(is_identity(own.shape6));
  for (const spring_call& s : spring_calls) EXPECT_NE(s.avatar, OWN) << "no springs";
  EXPECT_EQ(spring_calls.size(), 4u) << "the other avatar still has its springs";
  std::shared_ptr<const editor_skinning_copy> copy = editor_skinning_matrices();
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::memcmp(copy->matrices, last_own_skinning, sizeof last_own_skinning), 0);

  // "Play Animations": the animated pose, breathing and springs again.
  play_animations = true;
  spring_calls.clear();
  frame();
  EXPECT_EQ(skin_calls[OWN].back().pose[5].m[0][1], 0.5f);
  EXPECT_EQ(spring_calls.size(), 8u) << "the own avatar's springs run again";

  // Marking mode: the marked entries' skeleton in the same pose.
  marked = {{7, -1, identity()}, {8, 0, identity()}};
  edit_submode = true;
  frame();
  copy = editor_skinning_matrices();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->matrices[8].m[3][3], 2.0f) << "computed for the two marked bones";
  EXPECT_EQ(copy->matrices[8].m[0][1], 0.0f);
  EXPECT_EQ(copy->matrices[24].m[3][3], 0.0f) << "the body's own bone is not in it";
  // Marked entries that break the skeleton's order give nothing.
  marked = {{7, 1, identity()}, {8, -1, identity()}};
  frame();
  copy = editor_skinning_matrices();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->matrices[8].m[3][3], 0.0f);
}

TEST_F(AvatarPoses, AHundredThirtyFiveDegreeTurnArrivesInTheSeventhFrame) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  post_avatar_state(east(300, 3), 2);
  std::vector<float> yaws;
  for (int f = 1; f <= 8; ++f) {
    frame(60);
    yaws.push_back(entry(2).walk_yaw);
    EXPECT_EQ(entry(2).state_changed, f < 7 ? 1 : 0) << f;
  }
  const std::vector<float> expected = {20, 40, 60, 80, 100, 120, 135, 135};
  EXPECT_EQ(yaws, expected);
  // The world matrix follows the yaw: 135 degrees about the vertical.
  const matrix4& m = entry(2).world_matrix;
  EXPECT_NEAR(m.m[0][0], std::cos(135 * M_PI / 180), 1e-6);
  EXPECT_NEAR(std::fabs(m.m[0][2]), std::sin(135 * M_PI / 180), 1e-6);
}

TEST_F(AvatarPoses, TheOwnAvatarInFirstPersonFacesAhead) {
  add_avatar(OWN, 0, east(0, 2));
  for (int f = 0; f < 6; ++f) frame(60);
  EXPECT_EQ(entry(OWN).walk_yaw, 90.0f);
  first_person = true;
  post_avatar_state(east(0, 2), OWN);
  for (int f = 0; f < 6; ++f) frame(60);
  EXPECT_EQ(entry(OWN).walk_yaw, 0.0f);
}

TEST_F(AvatarPoses, OnTheGroundTheBodyHangsBelowThePosition) {
  add_avatar(OWN, 0, east(0));
  avatar_state s = state_at(REF_X + 1234, 5000, REF_Z + 777);
  set_avatar_state_field<uint16_t>(s, avatar_state_at::HEADING, 16384);  // a quarter turn
  post_shape(2, 1.5f, 0, 0, 0);
  add_avatar(2, 0, s);
  entry(2).aggregate.height = 100;
  post_avatar_state(s, 2);
  frame();
  const client_avatar_entry& e = entry(2);
  EXPECT_EQ(e.area_key, 10 + 10 * 256);
  EXPECT_EQ(e.level, 0);
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][0], 1234.0f);
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][1], 5000.0f - (900.0f - 150.0f));
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][2], 777.0f);
  EXPECT_NEAR(e.world_rotation.y, std::sin(M_PI / 4), 1e-6);
  EXPECT_NEAR(e.world_rotation.w, std::cos(M_PI / 4), 1e-6);
  // While a special animation plays the raise does not count.
  entry(2).animations.special_count = 1;
  frame();
  EXPECT_FLOAT_EQ(entry(2).world_matrix.m[3][1], 5000.0f - 900.0f);
  EXPECT_EQ(std::memcmp(&e.previous_state, &e.state, sizeof e.state), 0);
}

avatar_state on_carrier(const avatar_state& ground, bool seated) {
  avatar_state s = ground;
  set_avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT, 77);
  s.bytes[avatar_state_at::CARRIER_PART] = 1;
  set_avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET, 100);      // x
  set_avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET + 2, 300);  // z
  set_avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET + 4, 200);  // y
  uint64_t identity_code;
  quaternion_compress({0, 0, 0, 1}, identity_code);
  set_avatar_state_field<uint64_t>(s, avatar_state_at::CARRIER_ROTATION, identity_code);
  s.bytes[avatar_state_at::FLAGS] = seated ? 1 : 0;
  return s;
}

TEST_F(AvatarPoses, OnACarrierStandingStaysUprightAndSeatedTakesItsRotation) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  // The carrier's part: tilted 90 degrees about x and 30 about y, moved.
  quaternion tilt, turn;
  quaternion_from_euler(0, M_PI / 2, 0, tilt);
  quaternion_from_euler(M_PI / 6, 0, 0, turn);
  quaternion_multiply(turn, tilt, carrier_rotation);
  quaternion_to_matrix_2(carrier_rotation, carrier_matrix);
  carrier_matrix.m[3][0] = 1000, carrier_matrix.m[3][1] = 2000, carrier_matrix.m[3][2] = 3000;

  post_avatar_state(on_carrier(east(300), false), 2);
  frame();
  const client_avatar_entry& e = entry(2);
  EXPECT_EQ(e.area_key, 3 + 4 * 256);
  EXPECT_EQ(e.level, 1);
  EXPECT_EQ(e.world_rotation.x, 0.0f);
  EXPECT_EQ(e.world_rotation.z, 0.0f);
  EXPECT_NEAR(e.world_matrix.m[1][1], 1.0f, 1e-6) << "upright";
  // Standing: d = 900 lifted along the carrier's own up axis.
  vector4 expected_at;
  multiply_vec4_by_matrix({100.0f, 200.0f - 900.0f, 300.0f, 1.0f}, carrier_matrix, expected_at);
  EXPECT_NEAR(e.world_matrix.m[3][0], expected_at.x, 1e-3);
  EXPECT_NEAR(e.world_matrix.m[3][1], expected_at.y, 1e-3);
  EXPECT_NEAR(e.world_matrix.m[3][2], expected_at.z, 1e-3);

  post_avatar_state(on_carrier(east(300), true), 2);
  frame();
  EXPECT_NEAR(e.world_rotation.x, carrier_rotation.x, 1e-6);
  EXPECT_NEAR(e.world_rotation.y, carrier_rotation.y, 1e-6);
  EXPECT_NEAR(e.world_rotation.z, carrier_rotation.z, 1e-6);
  EXPECT_NEAR(e.world_rotation.w, carrier_rotation.w, 1e-6);
}

TEST_F(AvatarPoses, OnACarrierTheRaiseCountsStandingOrSeatedInASpecialAnimation) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  entry(2).aggregate.height = 100;  // scale 1: d = 800 when the raise counts
  struct raise_case {
    bool seated, special;
    float d;
  };
  const raise_case cases[] = {{false, false, 800}, {false, true, 900}, {true, false, 900}, {true, true, 800}};
  for (const raise_case& c : cases) {
    entry(2).animations.special_count = c.special ? 1 : 0;
    post_avatar_state(on_carrier(east(300), c.seated), 2);
    frame();
    EXPECT_FLOAT_EQ(entry(2).world_matrix.m[3][1], 200.0f - c.d) << c.seated << c.special;
  }
}

TEST_F(AvatarPoses, ACarrierNotFoundKeepsTheLastWorldMatrix) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(300));
  const matrix4 before = entry(2).world_matrix;
  const uint16_t area = entry(2).area_key;
  carrier_found = false;
  post_avatar_state(on_carrier(state_at(REF_X + 9000, 100, REF_Z), false), 2);
  frame();
  EXPECT_EQ(std::memcmp(&entry(2).world_matrix, &before, sizeof before), 0);
  EXPECT_EQ(entry(2).area_key, area);
}

TEST_F(AvatarPoses, AnAvatarBeyondTheLoadedOnesIsPlacedByItsOwnPosition) {
  add_avatar(OWN, 0, east(0));
  avatar_state far = on_carrier(state_at(REF_X + 300000, 7000, REF_Z + 5), true);  // 300 m
  add_avatar(3, 0, far);
  ASSERT_GE(index_of(3), visible_avatar_count()) << "not loaded";
  const client_avatar_entry& e = entry(3);
  EXPECT_EQ(e.state_changed, 0);
  EXPECT_EQ(e.area_key, 14 + 10 * 256);  // 300 m east of area 10's origin: area 14
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][0], float(300000 - 4 * 65536));
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][1], 7000.0f - 900.0f);
  EXPECT_FLOAT_EQ(e.world_matrix.m[3][2], 5.0f);
  EXPECT_EQ(e.world_rotation.w, 1.0f);
  EXPECT_TRUE(skin_calls[3].empty()) << "no pose";
  // Without a new state nothing is placed again.
  entry(3).world_matrix.m[3][0] = -1;
  frame();
  EXPECT_EQ(entry(3).world_matrix.m[3][0], -1.0f);
}

std::shared_ptr<animation_preview_record> preview_of_joint(int joint, bool root_flag) {
  auto r = std::make_shared<animation_preview_record>();
  for (preview_pose& p : r->poses) {
    p.active = 1;
    p.joint_count = 1;
    p.joints[0].joint = uint8_t(joint);
    quaternion_from_euler(0.5, 0, 0, p.joints[0].rotation);
    p.root_flag = root_flag ? 1 : 0;
  }
  return r;
}

TEST_F(AvatarPoses, ThePreviewPosesTheNearestPartnerAndResetsTheOldOne) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(500));
  add_avatar(3, 0, east(900));
  auto record = preview_of_joint(5, false);
  publish_animation_preview(record);
  frame();
  EXPECT_EQ(record->partner.load(), 2);
  matrix4 expected;
  quaternion_to_matrix_2(record->poses[1].joints[0].rotation, expected);
  EXPECT_EQ(std::memcmp(entry(2).animations.joints[5].local, &expected, 64), 0);
  EXPECT_EQ(std::memcmp(entry(OWN).animations.joints[5].local, &expected, 64), 0);
  EXPECT_TRUE(is_identity(entry(3).animations.joints[5].local));

  post_avatar_state(east(200), 3);  // now nearer than 2
  frame();
  EXPECT_EQ(record->partner.load(), 3);
  EXPECT_TRUE(is_identity(entry(2).animations.joints[5].local)) << "the old partner's unbound joints reset";
  EXPECT_EQ(std::memcmp(entry(3).animations.joints[5].local, &expected, 64), 0);
}

TEST_F(AvatarPoses, ThePreviewsRootAndLeanJoints) {
  add_avatar(OWN, 0, east(0));
  auto record = preview_of_joint(0, true);
  record->poses[0].root = {10, 20, 30};
  record->poses[0].joint_count = 2;
  record->poses[0].joints[1].joint = 159;
  quaternion_from_euler(0, 0.25, -0.125, record->poses[0].joints[1].rotation);
  publish_animation_preview(record);
  frame();
  const animation_slot_table& t = entry(OWN).animations;
  EXPECT_EQ(t.joints[0].local[3], 10.0f);
  EXPECT_EQ(t.joints[0].local[7], 20.0f);
  EXPECT_EQ(t.joints[0].local[11], 30.0f);
  EXPECT_NEAR(t.joints[56].local[7], 25.0f, 1e-3);
  EXPECT_NEAR(t.joints[57].local[11], -12.5f, 1e-3);
  // The root flag is the special condition: the body hangs the full 900.
  entry(OWN).aggregate.height = 100;
  frame();
  EXPECT_FLOAT_EQ(entry(OWN).world_matrix.m[3][1], 5000.0f - 900.0f);
}

TEST_F(AvatarPoses, TheStopFlagEndsThePreviewAndResetsBoth) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(500));
  auto record = preview_of_joint(5, false);
  publish_animation_preview(record);
  frame();
  ASSERT_FALSE(is_identity(entry(2).animations.joints[5].local));
  avatar_message m;
  m.kind = AVATAR_MESSAGE_TWO_PERSON_ANIMATION;
  m.avatar_id = OWN;
  m.flag = 1;
  post_avatar_message(std::move(m));
  frame();
  EXPECT_EQ(record->stop.load(), 1);
  EXPECT_EQ(current_animation_preview(), nullptr);
  EXPECT_TRUE(is_identity(entry(OWN).animations.joints[5].local));
  EXPECT_TRUE(is_identity(entry(2).animations.joints[5].local));
  EXPECT_EQ(record.use_count(), 1) << "the slot let go of it";
}

TEST_F(AvatarPoses, ARecordPublishedAfterTheOneThatStoppedStays) {
  add_avatar(OWN, 0, east(0));
  auto first = preview_of_joint(5, false);
  publish_animation_preview(first);
  stop_animation_preview();
  auto second = preview_of_joint(6, false);
  // The window replaces its record before the frame sees the stop.
  publish_animation_preview(second);
  frame();
  EXPECT_EQ(current_animation_preview(), second);
  EXPECT_FALSE(is_identity(entry(OWN).animations.joints[6].local));
}

// The window publishes and withdraws records while the frames read them;
// the editor reads its copies while the frames publish them.
TEST_F(AvatarPoses, TheHandOversAreSafeAcrossThreads) {
  add_avatar(OWN, 0, east(0));
  add_avatar(2, 0, east(500));
  edit_mode = true;
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread window([&] {
    int n = 0;
    while (!done.load()) {
      auto r = preview_of_joint(5 + n % 3, n % 2 == 0);
      publish_animation_preview(r);
      if (n % 5 == 0) stop_animation_preview();
      if (n % 7 == 0) end_animation_preview();
      if (std::shared_ptr<const editor_skinning_copy> c = editor_skinning_matrices())
        seen += c->matrices[0].m[0][0] == 1.0f ? 1 : 0;
      ++n;
      std::this_thread::yield();
    }
  });
  for (int f = 0; f < 400; ++f) frame(16);
  done = true;
  window.join();
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
