// The slot table and the pose.
#include "scene/skeleton_pose.h"

#include <cmath>

#include "core/fatal.h"

animation_pose_hooks pose_hooks;

namespace {

// One unit of a 10-bit magnitude: (1 / sqrt 2) / 511.
constexpr float ROTATION32_UNIT = 0.0013837706f;
constexpr int JOINT_ROOT = 0, JOINT_PITCH = 56, JOINT_ROLL = 57, JOINT_LEAN = 159;

bool moves_joint(const animation_record& a, int joint) {
  return a.joint_map[joint] != ANIMATION_JOINT_UNUSED;
}

void set_identity(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void release_reference(animation_record*& a) {
  if (pose_hooks.release) {
    pose_hooks.release(a);
  } else {
    a = nullptr;
  }
}

// A locally started slot ended: the window shows no frame of it any more.
void tell_slot_ended(animation_slot_table& table) {
  table.last_frame_told = -1;
  if (pose_hooks.tell_edit_window) pose_hooks.tell_edit_window();
}

// The frame a slot starts on when its animation began on the server clock
// at start_time.
uint32_t start_frame(const animation_record& a, int64_t start_time, int64_t server_clock_now) {
  if (start_time == 0) return 0;
  uint32_t frames = animation_frame_count(a);
  int64_t elapsed;
  if (__builtin_sub_overflow(server_clock_now, start_time, &elapsed) ||
      __builtin_sub_overflow(elapsed, ANIMATION_START_ALLOWANCE, &elapsed)) {
    // Only a start time from beyond the clock's range gets here.
    elapsed = server_clock_now > start_time ? INT64_MAX : 0;
  }
  // A duration shorter than a tick per frame counts one tick per frame.
  int64_t frame_length = int64_t(animation_duration(a)) * 10000 / frames;
  if (frame_length < 1) frame_length = 1;
  uint64_t f = elapsed > 0 ? uint64_t(elapsed / frame_length) : 0;
  if (animation_loops(a)) {
    uint64_t start = animation_loop_start(a), end = animation_loop_end(a);
    if (f < end) return uint32_t(f);
    if (end <= start) return uint32_t(start);
    return uint32_t(start + (f - start) % (end - start));
  }
  return f < frames ? uint32_t(f) : frames - 1;
}

// The slot's play position moved by steps frame steps; true when a slot of
// class 2 or 3 played its last frame. The same as stepping one frame at a
// time, with the straight runs and whole loop turns taken at once.
bool step_frames(animation_slot& s, uint64_t steps) {
  const animation_record& a = *s.animation;
  uint32_t frames = animation_frame_count(a);
  uint32_t loop_start = animation_loop_start(a), loop_end = animation_loop_end(a);
  while (steps > 0) {
    uint64_t boundary = s.loops ? loop_end : frames;
    uint64_t straight = boundary > uint64_t(s.to_frame) + 1 ? boundary - 1 - s.to_frame : 0;
    if (straight > steps) straight = steps;
    if (straight > 0) {
      s.from_frame = uint32_t(s.to_frame + straight - 1);
      s.to_frame = uint32_t(s.to_frame + straight);
      steps -= straight;
      if (steps == 0) return false;
    }
    // The step that reaches the boundary.
    s.from_frame = s.to_frame;
    ++s.to_frame;
    --steps;
    uint64_t period;
    if (s.to_frame >= loop_end && s.loops) {
      s.to_frame = loop_start;
      period = loop_end > loop_start ? loop_end - loop_start : 1;
    } else if (s.to_frame >= frames) {
      if (s.animation_class >= ANIMATION_CLASS_SERVER) return true;
      s.to_frame = 0;
      period = frames;
    } else {
      continue;
    }
    // From here the positions repeat every period steps.
    if (steps > period) steps = (steps - 1) % period + 1;
  }
  return false;
}

}  // namespace

uint8_t animation_class_priority(uint32_t animation_class, const animation_record& a) {
  if (animation_class == ANIMATION_CLASS_BASE) return 2;
  if (animation_class == ANIMATION_CLASS_BACKGROUND) return 0;
  uint8_t p = animation_priority(a);
  return p < 3 ? 3 : p;
}

bool add_animation_slot(animation_slot_table& table, animation_record* a, uint32_t animation_class,
                        int64_t start_time, uint32_t now, int64_t server_clock_now) {
  if (table.count >= ANIMATION_SLOTS_MAX) return false;
  // A record that did not load (or has no frames or no length) never plays.
  if (!a || !a->loaded || animation_frame_count(*a) == 0 || animation_duration(*a) == 0) {
    return false;
  }
  fatal_check(animation_class <= ANIMATION_CLASS_LOCAL, "animation class out of range");
  uint32_t frame = start_frame(*a, start_time, server_clock_now);
  if (animation_special(*a)) ++table.special_count;
  uint8_t priority = animation_class_priority(animation_class, *a);
  bool first_non_base =
      priority >= 1 && (table.count == 0 || table.slots[0].priority == 0);
  int at = 0;
  while (at < table.count && table.slots[at].priority > priority) ++at;
  for (int i = table.count; i > at; --i) table.slots[i] = table.slots[i - 1];
  ++table.count;
  animation_slot& s = table.slots[at];
  s = animation_slot{};
  s.animation = a;
  s.last_time = now;
  s.accumulator = 0;
  s.to_frame = s.from_frame = frame;
  s.loops = animation_loops(*a);
  s.priority = priority;
  s.animation_class = animation_class;
  for (int j = 0; j < ANIMATION_JOINT_MAP_SIZE; ++j) {
    int32_t b = table.joints[j].slot;
    if ((b >= at || b == -1) && moves_joint(*a, j)) {
      rebind_joint(true, j, table);
    } else if (b >= at) {
      table.joints[j].slot = b + 1;
    }
  }
  if (first_non_base) reset_unbound_joints(table);
  return true;
}

void rebind_joint(bool reset, int joint, animation_slot_table& table) {
  int32_t s = -1;
  for (int i = 0; i < table.count; ++i) {
    if (moves_joint(*table.slots[i].animation, joint)) {
      s = i;
      break;
    }
  }
  animation_joint& j = table.joints[joint];
  if (s == j.slot) return;
  j.slot = s;
  if (s == -1 && reset) set_identity(j.local);
}

void remove_animation_slot(animation_slot_table& table, int index) {
  fatal_check(index >= 0 && index < table.count, "animation slot index out of range");
  animation_slot& s = table.slots[index];
  if (animation_special(*s.animation)) --table.special_count;
  uint8_t removed_priority = s.priority;
  release_reference(s.animation);
  --table.count;
  for (int i = index; i < table.count; ++i) table.slots[i] = table.slots[i + 1];
  table.slots[table.count] = animation_slot{};
  bool reset = removed_priority == 0 || (table.count > 0 && table.slots[0].priority != 0);
  for (int j = 0; j < ANIMATION_JOINT_MAP_SIZE; ++j) {
    int32_t b = table.joints[j].slot;
    if (b == index) {
      rebind_joint(reset, j, table);
    } else if (b > index) {
      table.joints[j].slot = b - 1;
    }
  }
}

void stop_animation_slot(animation_slot_table& table, const animation_record& a,
                         uint32_t animation_class, bool finish) {
  fatal_check(!(finish && animation_class < ANIMATION_CLASS_SERVER),
              "finishing a base or background animation");
  uint8_t priority = animation_class_priority(animation_class, a);
  for (int i = 0; i < table.count; ++i) {
    animation_slot& s = table.slots[i];
    if (s.animation != &a || s.priority != priority) continue;
    if (finish && s.loops && uint64_t(animation_loop_end(a)) + 1 < animation_frame_count(a)) {
      s.loops = 0;
      return;
    }
    if (s.animation_class == ANIMATION_CLASS_LOCAL) tell_slot_ended(table);
    remove_animation_slot(table, i);
    return;
  }
}

void stop_server_animations(animation_slot_table& table) {
  for (int i = table.count - 1; i >= 0; --i) {
    if (table.slots[i].animation_class == ANIMATION_CLASS_SERVER) remove_animation_slot(table, i);
  }
}

void clear_animation_slots(animation_slot_table& table) {
  for (int i = table.count - 1; i >= 0; --i) release_reference(table.slots[i].animation);
  table = animation_slot_table{};
}

void reset_unbound_joints(animation_slot_table& table) {
  for (animation_joint& j : table.joints) {
    if (j.slot == -1) set_identity(j.local);
  }
}

void advance_animation_slots(animation_slot_table& table, uint32_t now) {
  for (int i = table.count - 1; i >= 0; --i) {
    animation_slot& s = table.slots[i];
    uint32_t elapsed = now - s.last_time;
    if (elapsed > ANIMATION_ADVANCE_MAX_MS) elapsed = 0;
    s.last_time = now;
    const animation_record& a = *s.animation;
    uint32_t duration = animation_duration(a);
    // Wide: elapsed x frame count can pass 32 bits for a long animation.
    uint64_t accumulator = uint64_t(s.accumulator) + uint64_t(elapsed) * animation_frame_count(a);
    uint64_t steps = accumulator / duration;
    s.accumulator = uint32_t(accumulator % duration);
    if (steps == 0 || !step_frames(s, steps)) continue;
    if (s.animation_class == ANIMATION_CLASS_LOCAL) tell_slot_ended(table);
    remove_animation_slot(table, i);
  }
}

void animate_skeleton_joints(animation_slot_table& table, uint32_t now) {
  advance_animation_slots(table, now);
  table.joints[JOINT_PITCH].local[7] = 0;
  table.joints[JOINT_ROLL].local[11] = 0;
  float fraction[ANIMATION_SLOTS_MAX];
  for (int i = 0; i < table.count; ++i) {
    const animation_slot& s = table.slots[i];
    fraction[i] = float(s.accumulator) / float(animation_duration(*s.animation));
  }
  for (int j = 0; j < ANIMATION_JOINT_MAP_SIZE; ++j) {
    int32_t b = table.joints[j].slot;
    if (b == -1) continue;
    const animation_slot& s = table.slots[b];
    const animation_record& a = *s.animation;
    uint16_t column = a.joint_map[j];
    fatal_check(column != ANIMATION_JOINT_UNUSED, "joint bound to an animation that leaves it");
    float t = fraction[b];
    size_t columns = a.data.joints.size();
    size_t from = s.from_frame * columns + column, to = s.to_frame * columns + column;
    quaternion q0, q1, q;
    if (a.decoded_rotations.size() == a.data.rotations.size()) {
      q0 = a.decoded_rotations[from];
      q1 = a.decoded_rotations[to];
    } else {
      decode_packed_rotation32(q0, a.data.rotations[from]);
      decode_packed_rotation32(q1, a.data.rotations[to]);
    }
    slerp_quaternion(q0, q1, t, q);
    matrix3 r;
    quaternion_to_matrix(q, r);
    float* m = table.joints[j].local;
    m[0] = r.m[0][0], m[1] = r.m[0][1], m[2] = r.m[0][2], m[3] = 0;
    m[4] = r.m[1][0], m[5] = r.m[1][1], m[6] = r.m[1][2], m[7] = 0;
    m[8] = r.m[2][0], m[9] = r.m[2][1], m[10] = r.m[2][2], m[11] = 0;
    m[12] = 0, m[13] = 0, m[14] = 0, m[15] = 1;
    if (j == JOINT_ROOT) {
      float p0[3], p1[3];
      std::memcpy(p0, a.data.positions.data() + size_t(s.from_frame) * 12, 12);
      std::memcpy(p1, a.data.positions.data() + size_t(s.to_frame) * 12, 12);
      for (int k = 0; k < 3; ++k) m[4 * k + 3] = p0[k] + (p1[k] - p0[k]) * t;
    } else if (j == JOINT_LEAN) {
      double yaw, pitch, roll;
      quaternion_to_euler(q, yaw, pitch, roll);
      table.joints[JOINT_PITCH].local[7] = float(pitch * 100.0);
      table.joints[JOINT_ROLL].local[11] = float(roll * 100.0);
    }
    if (s.animation_class == ANIMATION_CLASS_LOCAL && int32_t(s.to_frame) != table.last_frame_told) {
      table.last_frame_told = int32_t(s.to_frame);
      if (pose_hooks.tell_edit_window) pose_hooks.tell_edit_window();
    }
  }
}

void decode_packed_rotation32(quaternion& out, uint32_t code) {
  quaternion q{0, 0, 0, 0};
  float* c = &q.x;
  uint32_t index = code & 3;
  // The component left out: x for index 1, y for 2, z for 3, w for 0.
  int omitted = int((index + 3) & 3);
  int shift = 2;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    uint32_t field = (code >> shift) & 0x3FF;
    shift += 10;
    float v = float(field & 0x1FF) * ROTATION32_UNIT;
    c[i] = (field & 0x200) ? -v : v;
  }
  complete_quaternion_w(q, omitted);
  out = q;
}
