// The slot table: priorities, joint bindings, play positions, and the pose
// held against GLM's slerp and matrix.
#include "scene/skeleton_pose.h"

#include "scene/animation_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <vector>

namespace {

struct pose_test : ::testing::Test {
  static inline int released = 0;
  static inline int told = 0;
  animation_pose_hooks saved;
  std::vector<std::unique_ptr<animation_record>> records;

  void SetUp() override {
    saved = pose_hooks;
    released = told = 0;
    pose_hooks.release = [](animation_record*& a) {
      --a->users;
      ++released;
      a = nullptr;
    };
    pose_hooks.tell_edit_window = [] { ++told; };
  }
  void TearDown() override { pose_hooks = saved; }

  // A loaded record: frames of identity rotations for the joints listed.
  animation_record* make(uint32_t frames, uint32_t duration, std::vector<uint8_t> joints,
                         uint8_t priority = 0, uint8_t loops = 0, uint32_t loop_start = 0,
                         uint32_t loop_end = 0) {
    auto a = std::make_unique<animation_record>();
    std::memset(a->data.header, 0, sizeof a->data.header);
    std::memcpy(a->data.header + 0, &duration, 4);
    std::memcpy(a->data.header + 4, &frames, 4);
    a->data.header[8] = priority;
    a->data.header[9] = loops;
    std::memcpy(a->data.header + 10, &loop_start, 4);
    std::memcpy(a->data.header + 14, &loop_end, 4);
    a->data.joints = joints;
    a->data.positions.assign(size_t(frames) * 12, 0);
    a->data.rotations.assign(size_t(frames) * joints.size(), 0);
    std::fill(std::begin(a->joint_map), std::end(a->joint_map), ANIMATION_JOINT_UNUSED);
    for (size_t c = 0; c < joints.size(); ++c) a->joint_map[joints[c]] = uint16_t(c);
    a->loaded = 1;
    records.push_back(std::move(a));
    return records.back().get();
  }
  // One user for the slot, as the callers hand it over.
  bool add(animation_slot_table& t, animation_record* a, uint32_t cls, uint32_t now = 0,
           int64_t start = 0, int64_t clock = 0) {
    ++a->users;
    if (add_animation_slot(t, a, cls, start, now, clock)) return true;
    --a->users;
    return false;
  }
};

bool is_identity(const float m[16]) {
  for (int i = 0; i < 16; ++i)
    if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

TEST_F(pose_test, priorities_by_class) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* background = make(4, 100, {1});
  animation_record* base = make(4, 100, {1});
  animation_record* low = make(4, 100, {1}, 1);
  animation_record* high = make(4, 100, {1}, 7);
  EXPECT_EQ(animation_class_priority(ANIMATION_CLASS_BASE, *high), 2);
  EXPECT_EQ(animation_class_priority(ANIMATION_CLASS_BACKGROUND, *high), 0);
  EXPECT_EQ(animation_class_priority(ANIMATION_CLASS_SERVER, *low), 3);
  EXPECT_EQ(animation_class_priority(ANIMATION_CLASS_LOCAL, *high), 7);
  ASSERT_TRUE(add(*t, background, ANIMATION_CLASS_BACKGROUND));
  ASSERT_TRUE(add(*t, base, ANIMATION_CLASS_BASE));
  ASSERT_TRUE(add(*t, low, ANIMATION_CLASS_SERVER));
  ASSERT_TRUE(add(*t, high, ANIMATION_CLASS_LOCAL));
  ASSERT_EQ(t->count, 4);
  const animation_record* order[] = {high, low, base, background};
  const uint8_t priorities[] = {7, 3, 2, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->slots[i].animation, order[i]) << i;
    EXPECT_EQ(t->slots[i].priority, priorities[i]) << i;
  }
  EXPECT_EQ(t->joints[1].slot, 0);
  clear_animation_slots(*t);
  EXPECT_EQ(released, 4);
  EXPECT_EQ(t->count, 0);
}

TEST_F(pose_test, equal_priority_added_last_drives_and_gives_back) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* first = make(4, 100, {5}, 4);
  animation_record* second = make(4, 100, {5}, 4);
  ASSERT_TRUE(add(*t, first, ANIMATION_CLASS_SERVER));
  ASSERT_TRUE(add(*t, second, ANIMATION_CLASS_SERVER));
  EXPECT_EQ(t->slots[0].animation, second);
  EXPECT_EQ(t->joints[5].slot, 0);
  remove_animation_slot(*t, 0);
  EXPECT_EQ(t->slots[0].animation, first);
  EXPECT_EQ(t->joints[5].slot, 0);
  EXPECT_EQ(second->users, 0u);
}

TEST_F(pose_test, joints_rebound_on_add_and_remove) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* back = make(4, 100, {2, 3});
  animation_record* over = make(4, 100, {3, 4}, 5);
  ASSERT_TRUE(add(*t, back, ANIMATION_CLASS_BACKGROUND));
  EXPECT_EQ(t->joints[2].slot, 0);
  EXPECT_EQ(t->joints[3].slot, 0);
  // Give joint 4 a pose so that its reset shows.
  t->joints[4].local[3] = 9;
  ASSERT_TRUE(add(*t, over, ANIMATION_CLASS_SERVER));
  EXPECT_EQ(t->joints[2].slot, 1);  // moved up with its slot
  EXPECT_EQ(t->joints[3].slot, 0);  // taken over
  EXPECT_EQ(t->joints[4].slot, 0);
  t->joints[4].local[3] = 9;
  t->joints[7].local[3] = 9;
  remove_animation_slot(*t, 0);
  EXPECT_EQ(t->joints[2].slot, 0);
  EXPECT_EQ(t->joints[3].slot, 0);  // back to the background animation
  EXPECT_EQ(t->joints[4].slot, -1);
  // The removed slot had priority 5 and the first left has 0: no reset.
  EXPECT_EQ(t->joints[4].local[3], 9);
  // The one left goes (priority 0): its joints return to the identity.
  t->joints[2].local[3] = 9;
  remove_animation_slot(*t, 0);
  EXPECT_EQ(t->joints[2].slot, -1);
  EXPECT_TRUE(is_identity(t->joints[2].local));
  // Joint 7 was never bound: unbound joints keep their matrix.
  EXPECT_EQ(t->joints[7].local[3], 9);
}

TEST_F(pose_test, first_non_base_entry_resets_unbound_joints) {
  auto t = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t, make(4, 100, {2}), ANIMATION_CLASS_BACKGROUND));
  t->joints[9].local[3] = 4;
  t->joints[2].local[3] = 4;
  ASSERT_TRUE(add(*t, make(4, 100, {1}), ANIMATION_CLASS_BASE));
  EXPECT_TRUE(is_identity(t->joints[9].local));
  EXPECT_EQ(t->joints[2].local[3], 4);  // bound, kept
  // A second non-base entry is not the first: nothing reset.
  t->joints[9].local[3] = 4;
  ASSERT_TRUE(add(*t, make(4, 100, {1}), ANIMATION_CLASS_SERVER));
  EXPECT_EQ(t->joints[9].local[3], 4);
}

TEST_F(pose_test, removed_base_with_others_left_resets_its_joints) {
  auto t = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t, make(4, 100, {2}), ANIMATION_CLASS_BASE));
  ASSERT_TRUE(add(*t, make(4, 100, {1}), ANIMATION_CLASS_SERVER));
  t->joints[2].local[3] = 4;
  remove_animation_slot(*t, 1);
  EXPECT_EQ(t->joints[2].slot, -1);
  EXPECT_TRUE(is_identity(t->joints[2].local));
}

TEST_F(pose_test, full_table_refuses_and_keeps_the_reference) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* a = make(4, 100, {1});
  for (int i = 0; i < ANIMATION_SLOTS_MAX; ++i) ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_SERVER));
  animation_record* b = make(4, 100, {1});
  b->users = 1;
  EXPECT_FALSE(add_animation_slot(*t, b, ANIMATION_CLASS_SERVER, 0, 0, 0));
  EXPECT_EQ(b->users, 1u);
  EXPECT_EQ(t->count, ANIMATION_SLOTS_MAX);
  EXPECT_EQ(a->users, uint32_t(ANIMATION_SLOTS_MAX));
  clear_animation_slots(*t);
  EXPECT_EQ(a->users, 0u);
}

TEST_F(pose_test, records_that_cannot_play_never_reach_a_slot) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* no_length = make(4, 0, {1});
  animation_record* no_frames = make(0, 100, {1});
  animation_record* unloaded = make(4, 100, {1});
  unloaded->loaded = 0;
  EXPECT_FALSE(add(*t, no_length, ANIMATION_CLASS_SERVER));
  EXPECT_FALSE(add(*t, no_frames, ANIMATION_CLASS_SERVER));
  EXPECT_FALSE(add(*t, unloaded, ANIMATION_CLASS_SERVER));
  EXPECT_FALSE(add_animation_slot(*t, nullptr, ANIMATION_CLASS_SERVER, 0, 0, 0));
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->joints[1].slot, -1);
}

// Frames from a server start time: 10 frames in 1000 ms.
TEST_F(pose_test, start_frame_from_the_server_clock) {
  const int64_t second = 10000000, start = 5000000000000;
  struct case_ {
    uint8_t loops;
    uint32_t loop_start, loop_end;
    int64_t ago;
    uint32_t frame;
  } cases[] = {
      {0, 0, 0, second, 9},                // 9.8 frames after the allowance
      {0, 0, 0, 2 * second, 9},            // past the end: the last frame
      {0, 0, 0, 150000, 0},                // within the allowance
      {0, 0, 0, -second, 0},               // in the future
      {1, 2, 6, second, 5},                // 2 + (9 - 2) mod 4
      {1, 0, 10, second, 9},               // still before the loop end
      {1, 4, 4, second, 4},                // an empty loop: its start
      {1, 2, 6, 5 * second / 10 + 200000, 5},  // before the loop end
  };
  for (const case_& c : cases) {
    auto t = std::make_unique<animation_slot_table>();
    animation_record* a = make(10, 1000, {1}, 0, c.loops, c.loop_start, c.loop_end);
    ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_SERVER, 77, start, start + c.ago));
    EXPECT_EQ(t->slots[0].to_frame, c.frame) << c.ago << " loops " << int(c.loops);
    EXPECT_EQ(t->slots[0].from_frame, c.frame);
    EXPECT_EQ(t->slots[0].last_time, 77u);
  }
  // Start time 0: now, frame 0.
  auto t = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t, make(10, 1000, {1}), ANIMATION_CLASS_SERVER, 0, 0, start));
  EXPECT_EQ(t->slots[0].to_frame, 0u);
  // Frames shorter than a tick and a start time far in the past neither
  // divide by zero nor overflow.
  ASSERT_TRUE(add(*t, make(100000, 1, {1}), ANIMATION_CLASS_SERVER, 0, INT64_MIN + 5, start));
  EXPECT_EQ(t->slots[0].to_frame, 99999u);
}

TEST_F(pose_test, a_long_gap_advances_nothing) {
  auto t = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t, make(10, 1000, {1}), ANIMATION_CLASS_BASE, 1000));
  advance_animation_slots(*t, 13000);  // 12 s
  EXPECT_EQ(t->slots[0].to_frame, 0u);
  EXPECT_EQ(t->slots[0].accumulator, 0u);
  EXPECT_EQ(t->slots[0].last_time, 13000u);
  advance_animation_slots(*t, 13250);
  EXPECT_EQ(t->slots[0].to_frame, 2u);
  EXPECT_EQ(t->slots[0].from_frame, 1u);
  EXPECT_EQ(t->slots[0].accumulator, 500u);  // 50 ms of the frame, x 10
  // 10,000 ms is still a frame gap, not a stall.
  advance_animation_slots(*t, 23250);
  EXPECT_EQ(t->slots[0].to_frame, 2u);  // 100 frames on: the same place
  EXPECT_EQ(t->slots[0].from_frame, 1u);
}

TEST_F(pose_test, base_and_background_restart_server_and_local_leave) {
  for (uint32_t cls = 0; cls < 4; ++cls) {
    auto t = std::make_unique<animation_slot_table>();
    animation_record* a = make(3, 300, {1});
    ASSERT_TRUE(add(*t, a, cls, 0));
    told = 0;
    advance_animation_slots(*t, 200);
    EXPECT_EQ(t->slots[0].to_frame, 2u);
    advance_animation_slots(*t, 300);
    if (cls < 2) {
      ASSERT_EQ(t->count, 1) << cls;
      EXPECT_EQ(t->slots[0].to_frame, 0u);
      EXPECT_EQ(t->slots[0].from_frame, 2u);
      advance_animation_slots(*t, 400);
      EXPECT_EQ(t->slots[0].to_frame, 1u);
    } else {
      EXPECT_EQ(t->count, 0) << cls;
      EXPECT_EQ(a->users, 0u);
      EXPECT_EQ(t->joints[1].slot, -1);
      EXPECT_EQ(told, cls == ANIMATION_CLASS_LOCAL ? 1 : 0);
      EXPECT_EQ(t->last_frame_told, -1);
    }
  }
}

TEST_F(pose_test, finish_plays_past_the_loop_then_leaves) {
  auto t = std::make_unique<animation_slot_table>();
  // 10 frames of 100 ms, looping over 2..6.
  animation_record* a = make(10, 1000, {1}, 4, 1, 2, 6);
  ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_SERVER, 0));
  advance_animation_slots(*t, 1000);  // 10 steps: 1..5, 2..5, 2
  EXPECT_EQ(t->slots[0].to_frame, 2u);
  stop_animation_slot(*t, *a, ANIMATION_CLASS_SERVER, true);
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(t->slots[0].loops, 0);
  advance_animation_slots(*t, 1700);  // 3..9
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(t->slots[0].to_frame, 9u);
  advance_animation_slots(*t, 1800);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(a->users, 0u);

  // A loop that ends on the last frame has nothing after it: gone at once.
  animation_record* b = make(10, 1000, {1}, 4, 1, 2, 9);
  ASSERT_TRUE(add(*t, b, ANIMATION_CLASS_SERVER, 0));
  stop_animation_slot(*t, *b, ANIMATION_CLASS_SERVER, true);
  EXPECT_EQ(t->count, 0);
  // Stopping what does not play does nothing; another class's priority is
  // not the playing slot's.
  animation_record* c = make(10, 1000, {1}, 0);
  ASSERT_TRUE(add(*t, c, ANIMATION_CLASS_BASE, 0));
  stop_animation_slot(*t, *b, ANIMATION_CLASS_SERVER, false);
  stop_animation_slot(*t, *c, ANIMATION_CLASS_SERVER, false);
  EXPECT_EQ(t->count, 1);
  stop_animation_slot(*t, *c, ANIMATION_CLASS_BASE, false);
  EXPECT_EQ(t->count, 0);
}

TEST_F(pose_test, stopping_a_local_slot_tells_the_window) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* a = make(10, 1000, {1}, 4);
  ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_LOCAL, 0));
  animate_skeleton_joints(*t, 0);
  EXPECT_EQ(told, 1);  // frame 0 shown
  EXPECT_EQ(t->last_frame_told, 0);
  animate_skeleton_joints(*t, 50);
  EXPECT_EQ(told, 1);  // the same frame
  animate_skeleton_joints(*t, 150);
  EXPECT_EQ(told, 2);
  stop_animation_slot(*t, *a, ANIMATION_CLASS_LOCAL, false);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(t->last_frame_told, -1);
  EXPECT_EQ(t->count, 0);
}

TEST_F(pose_test, stop_server_animations_leaves_the_others) {
  auto t = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t, make(4, 100, {1}), ANIMATION_CLASS_BASE));
  ASSERT_TRUE(add(*t, make(4, 100, {2}), ANIMATION_CLASS_SERVER));
  ASSERT_TRUE(add(*t, make(4, 100, {3}), ANIMATION_CLASS_LOCAL));
  ASSERT_TRUE(add(*t, make(4, 100, {4}), ANIMATION_CLASS_SERVER));
  stop_server_animations(*t);
  ASSERT_EQ(t->count, 2);
  EXPECT_EQ(t->slots[0].animation_class, ANIMATION_CLASS_LOCAL);
  EXPECT_EQ(t->slots[1].animation_class, ANIMATION_CLASS_BASE);
  EXPECT_EQ(t->joints[1].slot, 1);
  EXPECT_EQ(t->joints[3].slot, 0);
  EXPECT_EQ(t->joints[2].slot, -1);
  EXPECT_EQ(t->joints[4].slot, -1);
}

TEST_F(pose_test, special_animations_are_counted) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* a = make(4, 100, {1});
  a->data.header[26] = 1;
  ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_BASE));
  ASSERT_TRUE(add(*t, make(4, 100, {1}), ANIMATION_CLASS_SERVER));
  EXPECT_EQ(t->special_count, 1);
  remove_animation_slot(*t, 1);
  EXPECT_EQ(t->special_count, 0);
}

// Stepping a frame at a time, as the play position is defined.
struct reference_slot {
  uint32_t to = 0, from = 0;
  uint64_t accumulator = 0;
  bool loops;
  bool finished = false;
};
void reference_advance(reference_slot& s, uint32_t elapsed, uint32_t frames, uint32_t duration,
                       uint32_t loop_start, uint32_t loop_end, uint32_t cls) {
  if (elapsed > 10000) elapsed = 0;
  s.accumulator += uint64_t(elapsed) * frames;
  while (s.accumulator >= duration) {
    s.accumulator -= duration;
    s.from = s.to;
    ++s.to;
    if (s.to >= loop_end && s.loops) {
      s.to = loop_start;
    } else if (s.to >= frames) {
      if (cls >= 2) {
        s.finished = true;
        return;
      }
      s.to = 0;
    }
  }
}

TEST_F(pose_test, advance_matches_stepping_frame_by_frame) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 400; ++round) {
    uint32_t frames = 1 + next(12), duration = 1 + next(400);
    uint8_t loops = uint8_t(next(2));
    uint32_t loop_start = next(frames), loop_end = loop_start + 1 + next(frames - loop_start);
    uint32_t cls = next(4);
    auto t = std::make_unique<animation_slot_table>();
    animation_record* a = make(frames, duration, {1}, 3, loops, loop_start, loop_end);
    ASSERT_TRUE(add(*t, a, cls, 0));
    reference_slot r;
    r.loops = loops;
    uint32_t now = 0;
    for (int step = 0; step < 20 && !r.finished; ++step) {
      uint32_t elapsed = next(3) == 0 ? next(15000) : next(300);
      now += elapsed;
      if (step == 10 && loops && cls >= 2) {
        stop_animation_slot(*t, *a, cls, true);
        if (t->count == 0) break;
        r.loops = t->slots[0].loops;
      }
      advance_animation_slots(*t, now);
      reference_advance(r, elapsed, frames, duration, loop_start, loop_end, cls);
      if (r.finished) {
        EXPECT_EQ(t->count, 0);
        break;
      }
      ASSERT_EQ(t->count, 1) << round;
      EXPECT_EQ(t->slots[0].to_frame, r.to) << round << " " << step;
      EXPECT_EQ(t->slots[0].from_frame, r.from) << round << " " << step;
      EXPECT_EQ(t->slots[0].accumulator, r.accumulator) << round;
    }
    clear_animation_slots(*t);
  }
}

// elapsed x frame count beyond 32 bits: 10,000 ms of 500,000 frames of a
// 1 ms animation are 5e9 frame steps, a whole number of turns.
TEST_F(pose_test, long_animations_advance_without_overflow) {
  auto t = std::make_unique<animation_slot_table>();
  animation_record* a = make(500000, 1, {}, 0, 1, 0, 500000);
  ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_BASE, 0));
  advance_animation_slots(*t, 10000);
  EXPECT_EQ(t->slots[0].to_frame, 0u);
  EXPECT_EQ(t->slots[0].from_frame, 499999u);
  EXPECT_EQ(t->slots[0].accumulator, 0u);
}

TEST_F(pose_test, decode_packed_rotation32_fields) {
  quaternion q;
  decode_packed_rotation32(q, 0);  // index 0: w completed
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  // Index 2 (y left out): x = -100 units, z = 0, w = 300 units.
  uint32_t code = 2 | (0x200u | 100) << 2 | 0u << 12 | 300u << 22;
  decode_packed_rotation32(q, code);
  EXPECT_FLOAT_EQ(q.x, -100 * 0.0013837706f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_FLOAT_EQ(q.w, 300 * 0.0013837706f);
  EXPECT_NEAR(q.y, std::sqrt(1 - q.x * q.x - q.w * q.w), 1e-6);
  // Round trips through encode_rotation32 within the code's step.
  const quaternion samples[] = {{0.1f, -0.7f, 0.2f, 0.6782f},
                                {-0.9f, 0.3f, 0.1f, 0.3f},
                                {0.2f, 0.2f, -0.9f, 0.33f},
                                {0.0f, 0.0f, 0.3826834f, 0.9238795f}};
  for (quaternion s : samples) {
    normalize_quaternion(s);
    uint32_t c;
    encode_rotation32(s, c);
    decode_packed_rotation32(q, c);
    float dot = q.x * s.x + q.y * s.y + q.z * s.z + q.w * s.w;
    EXPECT_GT(std::fabs(dot), 0.99999f);
  }
}

TEST_F(pose_test, pose_follows_slerp_and_the_root_track) {
  auto t = std::make_unique<animation_slot_table>();
  // Joints 0, 12, 159 over 2 frames of 100 ms each.
  animation_record* a = make(2, 200, {0, 12, 159});
  quaternion q0{0, 0, 0, 1}, q1{0.2f, 0.5f, -0.1f, 0.83f}, q2{0.3f, -0.2f, 0.4f, 0.8f};
  normalize_quaternion(q1);
  normalize_quaternion(q2);
  uint32_t c0, c1, c2;
  encode_rotation32(q0, c0);
  encode_rotation32(q1, c1);
  encode_rotation32(q2, c2);
  a->data.rotations = {c0, c0, c0, c1, c2, c1};
  float positions[6] = {1, 2, 3, 5, 10, -3};
  std::memcpy(a->data.positions.data(), positions, 24);
  ASSERT_TRUE(add(*t, a, ANIMATION_CLASS_BASE, 0));
  // 100 ms a frame: after 140 ms from frame 0 to frame 1 at t = 0.4.
  animate_skeleton_joints(*t, 140);
  ASSERT_EQ(t->slots[0].from_frame, 0u);
  ASSERT_EQ(t->slots[0].to_frame, 1u);
  float tt = 0.4f;
  auto check = [&](int joint, uint32_t from_code, uint32_t to_code) {
    quaternion a0, a1;
    decode_packed_rotation32(a0, from_code);
    decode_packed_rotation32(a1, to_code);
    glm::quat g0(a0.w, a0.x, a0.y, a0.z), g1(a1.w, a1.x, a1.y, a1.z);
    glm::mat3 m = glm::mat3_cast(glm::slerp(g0, g1, tt));
    const float* l = t->joints[joint].local;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(l[4 * r + c], m[r][c], 2e-5) << joint;
    EXPECT_EQ(l[12], 0.0f);
    EXPECT_EQ(l[15], 1.0f);
  };
  check(0, c0, c1);
  check(12, c0, c2);
  // The root's translation: from frame 0 towards frame 1.
  const float* root = t->joints[0].local;
  EXPECT_FLOAT_EQ(root[3], 1 + (5 - 1) * tt);
  EXPECT_FLOAT_EQ(root[7], 2 + (10 - 2) * tt);
  EXPECT_FLOAT_EQ(root[11], 3 + (-3 - 3) * tt);
  EXPECT_EQ(t->joints[12].local[3], 0.0f);
  // Joint 159's pitch and roll go to joints 56 and 57 (x 100).
  quaternion a0, a1, q;
  decode_packed_rotation32(a0, c0);
  decode_packed_rotation32(a1, c1);
  slerp_quaternion(a0, a1, tt, q);
  double yaw, pitch, roll;
  quaternion_to_euler(q, yaw, pitch, roll);
  EXPECT_FLOAT_EQ(t->joints[56].local[7], float(pitch * 100.0));
  EXPECT_FLOAT_EQ(t->joints[57].local[11], float(roll * 100.0));
  EXPECT_NE(t->joints[56].local[7], 0.0f);
  EXPECT_EQ(t->joints[56].slot, -1);
  // Without joint 159 the two translations are 0 again.
  remove_animation_slot(*t, 0);
  animate_skeleton_joints(*t, 160);
  EXPECT_EQ(t->joints[56].local[7], 0.0f);
  EXPECT_EQ(t->joints[57].local[11], 0.0f);
}

// The rotations decoded once at loading give the very pose that decoding
// them as they play gives.
TEST_F(pose_test, decoded_table_gives_the_same_pose) {
  animation_record* played = make(5, 500, {0, 3, 56, 57, 159});
  uint32_t seed = 99;
  for (uint32_t& code : played->data.rotations) {
    seed = seed * 1664525u + 1013904223u;
    code = seed;
  }
  animation_record* loaded = make(5, 500, {});
  animation_data copy = played->data;
  set_animation_loaded(*loaded, std::move(copy));
  ASSERT_EQ(loaded->decoded_rotations.size(), played->data.rotations.size());
  EXPECT_TRUE(played->decoded_rotations.empty());
  auto t1 = std::make_unique<animation_slot_table>();
  auto t2 = std::make_unique<animation_slot_table>();
  ASSERT_TRUE(add(*t1, played, ANIMATION_CLASS_BASE, 0));
  ASSERT_TRUE(add(*t2, loaded, ANIMATION_CLASS_BASE, 0));
  for (uint32_t now : {0u, 37u, 150u, 333u, 1234u}) {
    animate_skeleton_joints(*t1, now);
    animate_skeleton_joints(*t2, now);
    for (int j = 0; j < ANIMATION_JOINT_MAP_SIZE; ++j)
      ASSERT_EQ(std::memcmp(t1->joints[j].local, t2->joints[j].local, 64), 0) << j << " " << now;
  }
}

}  // namespace
