// What an object's scripted moves animate: per object four motion states
// (start, target, current and base) over 322 action slots, the move they
// play and each job's place in it. The object commands build the states,
// the move-job player advances them, and the object motion step copies the
// current one onto the drawn object. Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/move_buffer.h"
#include "scene/quaternions.h"

using container_signature = std::array<uint8_t, 16>;

// Slot 0 the object's position, 1 its rotation, then ten per mesh.
inline constexpr int MOTION_ACTION_SLOTS = 322;
inline constexpr int MOTION_MESHES_MAX = 32;
inline constexpr int MESH_ACTION_KINDS = 10;
inline constexpr int MATERIAL_BLOCK_SIZE = 32;

enum move_action_slot : int {
  MOVE_ACTION_OBJECT_POSITION = 0,
  MOVE_ACTION_OBJECT_ROTATION = 1,
};
// Slot of mesh action kind k of mesh m (0-based): 2 + 10 m + k.
enum move_mesh_action : int {
  MOVE_ACTION_MESH_POSITION = 0,
  MOVE_ACTION_MESH_ROTATION = 1,
  MOVE_ACTION_MESH_ACTIVE = 2,
  MOVE_ACTION_MESH_COLOR = 3,
  MOVE_ACTION_MESH_TRANSPARENCY = 4,
  MOVE_ACTION_MESH_LIGHT = 5,
  MOVE_ACTION_MESH_UV = 6,
  MOVE_ACTION_MESH_GLOW = 7,
  MOVE_ACTION_MESH_LIGHTNING = 8,
  MOVE_ACTION_MESH_TEXTURE = 9,
};
inline constexpr int mesh_action_slot(int mesh, int kind) { return 2 + MESH_ACTION_KINDS * mesh + kind; }

// The drawn material block, fields 3 to 10 of a mesh's motion state.
namespace material_block {
inline constexpr int FLAGS = 0, GLOW = 1, ACTIVE = 11, COLOUR = 12, OPACITY = 15, LIGHT = 16,
                     LIGHT_COLOUR = 17, LIGHT_ATTENUATION = 20, LIGHT_RANGE = 21, UV = 23,
                     UV_V = 27, UV_MODE = 31;
inline constexpr int LIGHT_SIZE = 7, UV_SIZE = 9;
static_assert(UV + UV_SIZE == MATERIAL_BLOCK_SIZE && LIGHT + LIGHT_SIZE == UV);
inline constexpr uint8_t LIGHTING_FLAGS = 0xC0;
}  // namespace material_block

// One move container, shared by every object that plays it.
struct move_record {
  container_signature signature{};
  std::unique_ptr<decoded_move> move;  // none until the buffer arrives
  uint32_t users = 0;
};

// One mesh's part of a motion state: the material block's fields 3 to 10
// in stored order.
struct mesh_motion_state {
  float position[3];
  quaternion rotation;
  uint8_t material[MATERIAL_BLOCK_SIZE];
  container_signature texture;
};

struct motion_state {
  // frame_tick values: the start state's are the slots' interpolation
  // starts, the target state's their ends.
  int32_t slot_ticks[MOTION_ACTION_SLOTS];
  int32_t position[3];  // x, z, y: area x 65536 + mm, level x 65536 + mm
  quaternion rotation;
  std::vector<mesh_motion_state> meshes;
};

// A job's place in its move.
struct move_job_state {
  uint32_t command_index = 0;
  int32_t segment_start = 0;  // frame_tick
  int32_t segment_end = 0;    // frame_tick
  uint8_t done = 0;
};

struct object_action {
  move_record* move = nullptr;
  // One per job of the move; empty (and started false) until the first
  // played frame.
  std::vector<move_job_state> jobs;
  bool started = false;
  motion_state start, target, current, base;
};
