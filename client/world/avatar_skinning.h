// The skinning of an avatar: its posed skeleton turned into joint frames
// (which place things at the joints) and skinning matrices (which the
// skinned vertex shader applies), and the damped springs that let soft
// body parts lag behind a movement. Render thread.
#pragma once

#include "client/world/avatar_records.h"
#include "client/world/drawn_mesh.h"
#include "scene/vector_math.h"

inline constexpr int SKINNING_JOINTS = 159;

// For each bone of skeleton in order: joint_frames and skinning indexed by
// joint id (entries of joints no bone names are left as they are). pose
// holds a rotation matrix per joint id, stored transposed; shape a matrix
// per joint id and scale the avatar's uniform scale. The skeleton has been
// checked (joint ids below 159, parents before their bones).
void compute_avatar_skinning_matrices(matrix4 joint_frames[SKINNING_JOINTS],
                                      matrix4 skinning[SKINNING_JOINTS], const matrix4 pose[160],
                                      float scale, const matrix4 shape[SKINNING_JOINTS],
                                      const mesh_skeleton& skeleton);

// One spring step of frame_ms milliseconds on a joint: both matrices move
// by the spring's offset, which the joint's motion pushes and which settles
// back to rest, braked by its own rate of change. Nothing when amount is 0
// or the frame has no length.
void apply_joint_spring(joint_spring_state& spring, matrix4& joint_frame, matrix4& skinning,
                        float frame_ms, float amount, float side);
