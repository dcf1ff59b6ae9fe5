// The records an avatar entry holds for its looks and its pose: the worn
// attachments decoded from their object containers, the attachment
// aggregate that hides body parts and raises the body, the four body
// springs, and the Edit Animation window's preview record. Render thread,
// except the preview record and the editor's skinning copy, which the
// interface thread hands over (see animation_preview_slot).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/quaternions.h"
#include "scene/skeleton_pose.h"
#include "scene/vector_math.h"

struct scene_mesh;
struct scene_texture;

inline constexpr int ATTACHMENT_PARTS_MAX = 32;
inline constexpr int PART_ATTRIBUTE_SIZE = 79;
inline constexpr uint32_t ATTACHMENT_ID_BASE = 0x80000000u;
// Bones 0..158 are the skeleton's; 159 and above hang on the screen.
inline constexpr uint8_t ATTACHMENT_SCREEN_BONE = 159;
inline constexpr int AVATAR_VISIBILITY_BYTES = 13;

// 0x80000000 | (avatar id << 8) | slot.
inline constexpr uint32_t attachment_id(uint16_t avatar_id, uint32_t slot) {
  return ATTACHMENT_ID_BASE | (uint32_t(avatar_id) << 8) | (slot & 31u);
}
inline constexpr uint16_t attachment_avatar_id(uint32_t id) { return uint16_t((id - ATTACHMENT_ID_BASE) >> 8); }
inline constexpr uint32_t attachment_slot_of(uint32_t id) { return id & 31u; }

// A part's attributes as worn (the layout of the attachment-change event):
//   0 bone, 1 three i16 position, 7 packed rotation (8 bytes),
//   15 material block (32 bytes; its byte 11 is record byte 26),
//   47 particle signature, 63 replacement texture signature.
namespace part_attribute_at {
inline constexpr int BONE = 0, POSITION = 1, ROTATION = 7, MATERIAL = 15, PARTICLE = 47, TEXTURE = 63;
}
using part_attribute_record = std::array<uint8_t, PART_ATTRIBUTE_SIZE>;
struct part_attribute_entry {
  uint8_t present = 0;
  part_attribute_record record{};
};

// One part of a worn object.
struct attachment_part {
  matrix4 matrix;              // rotation with the position as translation row
  uint8_t placement[15] = {};  // record bytes 0..14 as received
  float draw_value = -1.0f;    // the draw side's
  uint8_t material[32] = {};   // normalised
  uint8_t particle_sign[16] = {};
  uint8_t has_emitter = 0;
  uint8_t bone = 0;
  scene_mesh* mesh = nullptr;
  // Per mesh part, the requested texture level of each of the three
  // texture slots, 0xFFFFFFFF for none (the draw side fills them).
  std::vector<std::array<uint32_t, 3>> texture_levels;
  scene_texture* replacement = nullptr;
  std::vector<uint32_t> replacement_levels;  // levels requested of the replacement
  uint64_t render_object = 0;
};

// The decoded object of an attachment slot.
struct attachment_object {
  std::vector<attachment_part> parts;
  uint8_t carried[6] = {};  // container header bytes 16..21 as they stand
  uint8_t kind4 = 0;        // an item entry holds 4 in its byte 4
  uint32_t id = 0;          // attachment_id
};

// The four animations an attachment plays.
inline constexpr int ATTACHMENT_ANIMATION_KEY_SIZE = 32;
struct attachment_animation_set {
  uint8_t keys[4][ATTACHMENT_ANIMATION_KEY_SIZE] = {};
  animation_record* records[4] = {};
  uint8_t playing[4] = {};
  uint8_t restart = 0;
  animation_slot_table slots;
};

// What a loaded attachment adds to the aggregate.
struct attachment_contribution {
  uint8_t level_a = 0, level_b = 0, level_e = 0, flags = 0;
  int16_t height = 0;
};

// The attachment aggregate of an avatar.
struct attachment_aggregate {
  uint8_t level_a = 0;
  int16_t height = 0;  // mm
  uint8_t level_b = 0, level_e = 0, flags = 0;
  uint8_t visible[AVATAR_VISIBILITY_BYTES] = {};
};

// A body spring: previous joint position, offset (each component within
// -1..1), previous offset, previous motion term, offset velocity.
struct joint_spring_state {
  vector3 previous_position{};
  vector3 offset{};
  vector3 previous_offset{};
  vector3 previous_motion{};
  vector3 velocity{};
};
inline constexpr int AVATAR_SPRINGS = 4;  // joints 14, 15, 6, 2

// The Edit Animation window's preview: two poses, the own avatar's and the
// partner's.
inline constexpr int PREVIEW_JOINTS_MAX = 160;
struct preview_joint {
  uint8_t joint = 0;
  quaternion rotation{0, 0, 0, 1};
};
struct preview_pose {
  uint8_t active = 0;
  vector3 root{};
  uint32_t joint_count = 0;  // at most 160
  uint8_t root_flag = 0;
  preview_joint joints[PREVIEW_JOINTS_MAX];
};
struct animation_preview_record {
  preview_pose poses[2];
  std::atomic<int32_t> partner{-1};   // written by the render thread
  std::atomic<uint8_t> stop{0};       // raised by avatar message kind 3
};

// The hand-over of the preview record: the window publishes a record, the
// render thread takes a shared reference each frame and drops it when the
// record's stop flag is seen. The record's poses are written by the window
// before it is published and not changed while published.
void publish_animation_preview(std::shared_ptr<animation_preview_record> record);
std::shared_ptr<animation_preview_record> current_animation_preview();
void end_animation_preview();

// The object editor's copy of the own avatar's skinning matrices, written by
// the render thread while the editor edits, read by the editor.
struct editor_skinning_copy {
  matrix4 matrices[159];
};
std::shared_ptr<const editor_skinning_copy> editor_skinning_matrices();
void publish_editor_skinning(std::shared_ptr<const editor_skinning_copy> copy);
