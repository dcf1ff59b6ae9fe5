// The avatars' poses and world matrices, once per frame at the end of
// update_avatars: the Edit Animation window's preview, then for every
// loaded avatar its skeleton animated, its joint frames and skinning
// matrices (with breathing and the four body springs) and its bone upload,
// its turn toward the walking direction and its world matrix on the ground
// or on a carrier; the other avatars only get a world matrix, and only when
// their state changed.
//
// Render thread. The preview record and the editor's skinning copy
// (avatar_records.h) are handed over to and from the interface thread
// through shared references in two slots, each under its own leaf lock:
// the render thread takes the preview once per frame, and a record's
// poses are not written while it is published.
#pragma once

#include <cstdint>
#include <span>

#include "client/world/avatar_skinning.h"
#include "client/world/avatar_table.h"
#include "client/world/drawn_mesh.h"

// The avatar's position lies this far above its body's origin (mm).
inline constexpr float AVATAR_BODY_HEIGHT = 900.0f;
// The walking directions are 45 degrees apart; the yaw turns a third of a
// degree per millisecond, at least a degree a frame.
inline constexpr float WALK_DIRECTION_STEP = 45.0f;
inline constexpr float WALK_YAW_PER_MS = 0.3333333f;
inline constexpr int MARKED_ENTRIES_MAX = 128;

struct avatar_pose_hooks {
  // The skinning of a posed skeleton and a body spring step
  // (avatar_skinning.h); null: no matrices and no springs.
  void (*compute_skinning)(matrix4 joint_frames[SKINNING_JOINTS],
                           matrix4 skinning[SKINNING_JOINTS], const matrix4 pose[160],
                           float scale, const matrix4 shape[SKINNING_JOINTS],
                           const mesh_skeleton& skeleton) = nullptr;
  void (*joint_spring)(joint_spring_state& spring, matrix4& joint_frame, matrix4& skinning,
                       float frame_ms, float amount, float side) = nullptr;
  // The base animation the entry's base index asks for, started in class 0
  // (avatar_appearance.h); null: the index is only noted.
  void (*select_base_animation)(client_avatar_entry& e) = nullptr;
  // The camera's first-person view (client option bit 13); null: off.
  bool (*first_person)() = nullptr;
  // The object editor: in edit mode, in its marking mode, its "Play
  // Animations" box ticked, and its marked entries as bones {joint id,
  // parent, bind matrix} (the count, at most MARKED_ENTRIES_MAX). Null: not
  // editing.
  bool (*is_edit_mode)() = nullptr;
  bool (*is_edit_submode)() = nullptr;
  bool (*play_animations)() = nullptr;
  int (*collect_marked_entries)(std::span<mesh_bone, MARKED_ENTRIES_MAX> out) = nullptr;
};
extern avatar_pose_hooks avatar_pose_hooks_of_world;

// Steps 10 to 12 of update_avatars, dt the frame step (1 to 60 ms).
void update_avatar_poses(uint32_t dt);

// The base animation index of an animation code: 4 for bit 0x40, else 3
// for bit 0x20, else 0 for code 0, 1 below 16 and 2 from 16.
int32_t base_animation_of_code(uint16_t code);

// One frame's turn of a walk-direction yaw (degrees, [0, 360)) toward the
// target the short way round. True while it does not face the target yet.
bool step_walk_yaw(float& yaw, float target, uint32_t dt);

// Avatar message kind 3: the published preview, if any, ends next frame.
void stop_animation_preview();
