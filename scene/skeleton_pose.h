// The animations that play on a skeleton and the pose they give it: a
// table of up to 30 slots ordered by priority, and per joint of the 160
// the slot that moves it and its local matrix. Each joint follows the
// first slot in table order whose animation moves it; key frames are
// interpolated, animations are never mixed. Render thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/animation_data.h"
#include "scene/motion_state.h"
#include "scene/quaternions.h"

inline constexpr int ANIMATION_SLOTS_MAX = 30;
inline constexpr uint16_t ANIMATION_JOINT_UNUSED = 0xFFFF;
// A longer gap between two frames advances nothing.
inline constexpr uint32_t ANIMATION_ADVANCE_MAX_MS = 10000;
// A server start time is taken this much (100-ns ticks) later.
inline constexpr int64_t ANIMATION_START_ALLOWANCE = 200000;

enum animation_class : uint32_t {
  ANIMATION_CLASS_BASE = 0,        // priority 2, restarts
  ANIMATION_CLASS_BACKGROUND = 1,  // priority 0, restarts
  ANIMATION_CLASS_SERVER = 2,      // own priority, at least 3; leaves at its end
  ANIMATION_CLASS_LOCAL = 3,       // likewise, and the Edit Animation window is told
};

// One loaded animation, shared by signature. users counts the slot tables
// and avatars that hold it.
struct animation_record {
  container_signature signature{};
  uint32_t users = 0;
  uint8_t loaded = 0;
  uint8_t refused = 0;  // its container was not a valid animation: not read again
  animation_data data{};
  uint16_t joint_map[ANIMATION_JOINT_MAP_SIZE];  // column per joint, or ANIMATION_JOINT_UNUSED
  // The rotation table decoded once when loaded (decode_packed_rotation32),
  // so that the frame step only interpolates; empty for a table beyond
  // ANIMATION_DECODED_MAX entries, whose codes are decoded as they play.
  std::vector<quaternion> decoded_rotations;
};
inline constexpr size_t ANIMATION_DECODED_MAX = size_t(1) << 20;

// The header fields as stored.
inline uint32_t animation_header_u32(const animation_record& a, int at) {
  uint32_t v;
  std::memcpy(&v, a.data.header + at, 4);
  return v;
}
inline uint32_t animation_duration(const animation_record& a) { return animation_header_u32(a, 0); }
inline uint32_t animation_frame_count(const animation_record& a) { return animation_header_u32(a, 4); }
inline uint8_t animation_priority(const animation_record& a) { return a.data.header[8]; }
inline uint8_t animation_loops(const animation_record& a) { return a.data.header[9]; }
inline uint32_t animation_loop_start(const animation_record& a) { return animation_header_u32(a, 10); }
inline uint32_t animation_loop_end(const animation_record& a) { return animation_header_u32(a, 14); }
inline uint8_t animation_special(const animation_record& a) { return a.data.header[26]; }

struct animation_slot {
  animation_record* animation = nullptr;
  uint32_t last_time = 0;    // frame clock (ms) of the last advance
  uint32_t accumulator = 0;  // elapsed ms x frame count since the current frame began
  uint32_t to_frame = 0, from_frame = 0;
  uint8_t loops = 0;
  uint8_t priority = 0;
  uint32_t animation_class = 0;
};
struct animation_joint {
  int32_t slot = -1;
  float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
struct animation_slot_table {
  int32_t count = 0;
  animation_slot slots[ANIMATION_SLOTS_MAX];
  animation_joint joints[ANIMATION_JOINT_MAP_SIZE];
  int32_t special_count = 0;
  int32_t last_frame_told = -1;  // of a locally started slot, for the Edit Animation window
};

// What the pose reaches outside scene/, filled by the client world.
struct animation_pose_hooks {
  // Drops one user of the record; at the last the record is withdrawn and
  // freed, and the reference cleared. Null: the reference is only cleared.
  void (*release)(animation_record*& a) = nullptr;
  // The Edit Animation window shows its frame again (dialog 37, code 100).
  void (*tell_edit_window)() = nullptr;
};
extern animation_pose_hooks pose_hooks;

// The priority a slot of this class gets for the animation.
uint8_t animation_class_priority(uint32_t animation_class, const animation_record& a);
// False when the table is full. Otherwise the slot takes over the caller's
// reference to the record. start_time is on the server clock (100-ns
// ticks, 0 = now), server_clock_now the clock at this moment, now the frame
// clock in ms.
bool add_animation_slot(animation_slot_table& table, animation_record* a, uint32_t animation_class,
                        int64_t start_time, uint32_t now, int64_t server_clock_now);
void remove_animation_slot(animation_slot_table& table, int index);
// The first slot of this record with its class's priority: with finish, a
// looping one with frames after its loop only stops looping; otherwise it
// is removed. Nothing when none plays.
void stop_animation_slot(animation_slot_table& table, const animation_record& a,
                         uint32_t animation_class, bool finish);
// Every class-2 slot, last to first.
void stop_server_animations(animation_slot_table& table);
// Every slot released, the table as new.
void clear_animation_slots(animation_slot_table& table);
void reset_unbound_joints(animation_slot_table& table);
void rebind_joint(bool reset, int joint, animation_slot_table& table);
void advance_animation_slots(animation_slot_table& table, uint32_t now);
// The frame's step: advance, then every bound joint's local matrix.
void animate_skeleton_joints(animation_slot_table& table, uint32_t now);
void decode_packed_rotation32(quaternion& out, uint32_t code);
