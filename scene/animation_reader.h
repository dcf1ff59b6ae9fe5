// The animation container (type 7) as the pose samples it. Stored form,
// all integers little-endian:
//
//   u32 version                 1 to 4
//   header                      version 1: 2 bytes skipped, 18 bytes to header
//                               offset 8, u32 duration (header 0), u32 frame
//                               count (header 4); versions 2 to 4: the 27
//                               header bytes as they are
//   u32 J, J joint numbers      the joints moved, in column order (< 160)
//   frame count x 12 bytes      the root's position per frame
//   rotations                   versions 1 to 3: frame count x J packed 32-bit
//                               rotations, frame-major; version 4: u32 K, then
//                               K keys {u64 packed rotation, u32 frames to fill
//                               in after it}, column by column
//
// Header: u32 duration (ms, all frames) at 0, u32 frame count at 4, u8
// priority at 8, u8 loops at 9, u32 loop start at 10, u32 loop end at 14,
// u8 special flag at 26. Versions 1 and 2 loop over all frames.
//
// Animations come from other users: a container that breaks any of these
// rules, or could not play (no frame, no length, a loop outside its frames),
// is refused as a whole and the record stays unloaded.
#pragma once

#include <cstdint>
#include <span>

#include "scene/animation_data.h"
#include "scene/motion_state.h"
#include "scene/skeleton_pose.h"

enum animation_reader_result : int {
  ANIMATION_OK = 0,
  ANIMATION_BAD_VERSION = -1,
  ANIMATION_ENDS_EARLY = -2,
  ANIMATION_BYTES_LEFT = -3,
  ANIMATION_BAD_JOINT = -4,      // a joint number of 160 or more
  ANIMATION_TOO_MANY_JOINTS = -5,  // more columns than the skeleton has joints
  ANIMATION_NO_FRAMES = -6,
  ANIMATION_NO_DURATION = -7,
  ANIMATION_BAD_LOOP = -8,       // a looping one whose loop is not start < end <= frames
  ANIMATION_KEYS_SHORT = -9,     // version 4: fewer rotations than frames x joints
  ANIMATION_KEYS_OVERRUN = -10,  // version 4: more
};
// A few words for a trace line.
const char* animation_reader_text(int result);

// The container into out (zeroed first; left empty on failure): 0 or one
// of the negative results above. Every byte must be used.
[[nodiscard]] int decode_animation(animation_data& out, std::span<const uint8_t> bytes);

// A loop whose last frame repeats its first one ends a frame earlier, so
// the repeated frame is not shown twice (never a loop of one step).
void trim_animation_loop(animation_data& a);

// For each skeleton joint its column, ANIMATION_JOINT_UNUSED where the
// animation does not move it.
void build_animation_joint_map(const animation_data& a,
                               uint16_t joint_map[ANIMATION_JOINT_MAP_SIZE]);

// The two built-in animations whose special flag is cleared once loaded.
// They name animations of the default content, which this program does not
// carry: left zero, they match nothing (a zero signature is no content).
inline constexpr container_signature SPECIAL_ANIMATION_SIGNATURES[2] = {};
bool is_special_animation(const container_signature& signature);

// decode_animation, the loop trimmed, the special flag of the two built-in
// animations cleared: what the record keeps of a container.
[[nodiscard]] int read_animation_container(animation_data& out,
                                           const container_signature& signature,
                                           std::span<const uint8_t> bytes);

// The record's data taken over and its joint map built; loaded set.
void set_animation_loaded(animation_record& record, animation_data&& data);
