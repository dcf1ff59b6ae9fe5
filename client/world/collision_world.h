// The collision world: the client area table built from the area commands,
// each area's object slots with their collision parts, the collision meshes
// they share by signature, and each slot's body in the broad phase
// (scene/broad_phase.h), through which the avatar and vehicle physics find
// what they may touch.
//
// A slot's state: 0 empty (or holding parts whose meshes have not arrived,
// for an object loaded after its area was listed), 1 waiting (loaded before
// the area was listed, counted in waiting objects), 2 ready with nothing to
// collide with, 3 ready and in the grid. An area is complete once the cache
// loader has listed it and no slot waits.
//
// Render thread only; the domain calls it makes take the domain lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "client/world/command_queues.h"
#include "scene/broad_phase.h"
#include "scene/collision_tree.h"
#include "scene/vector_math.h"

// The collision form of one mesh container, shared by every part that
// names its signature; it lives while a part refers to it.
struct collision_mesh {
  container_signature signature{};
  uint32_t users = 0;
  // The slots waiting for it: area key (low 16 bits), object number (high).
  std::vector<uint32_t> waiting;
  bool arrived = false;  // geometry holds the content
  std::unique_ptr<collision_tree> geometry;
  int32_t bounds[6]{};  // min x, y, z, max x, y, z, hundredths of a millimetre
  uint8_t has_triangles = 0;
  uint8_t decoder_flag = 0;
};

struct collision_part {
  rigid_transform frame;  // the part placed in the area, millimetres
  uint8_t active = 0;     // 0: not shown, takes no part in collisions
  collision_mesh* mesh = nullptr;  // none for an all-zero signature
};

struct collision_slot {
  std::vector<collision_part> parts;
  int8_t level = 0;
  uint8_t state = 0;  // 0 empty, 1 waiting, 2 ready outside the grid, 3 in the grid
  uint8_t shape_flags = 0;
};

struct client_area_record {
  world_area area;
  domain_key domain;
  std::vector<collision_slot> slots;
  uint32_t waiting_objects = 0;
  uint8_t objects_listed = 0;
  uint8_t complete = 0;
};

// A row naming more meshes than its entries hold is dropped.
inline constexpr int COLLISION_MESHES_MAX = CACHED_MESH_ENTRIES;

// Index in the client area table or -1.
int find_area_index(world_area area);
const client_area_record& client_area_at(int index);
size_t client_area_count();

// Applies one area command (kinds 0 to 6; others are skipped): the frame's
// hook for the area command queue.
void apply_area_command(area_command& c);

// The own avatar's area, where the collision world sets the current domain
// key; none until set.
void set_collision_reference_area(world_area area);
void clear_collision_reference_area();

// The slot's state from its parts (0, 2 or 3) and, for 3, its box in whole
// millimetres of the area, the level in the y values.
uint8_t collision_state(const collision_slot& slot, collision_box& box);

// The slot of a held area's object number; null when the area is not held,
// has no slots or the number is beyond them.
collision_slot* find_collision_slot(world_area area, uint32_t object_number);
// After a slot's parts moved: from state 2 or 3 the state collision_state
// gives now, a slot in the grid moving its body to the new box (3 to 3),
// entering (2 to 3) or leaving it (3 to 2); a new state below 2, or a slot
// below 2, changes nothing. The new state.
uint8_t move_collision_slot(world_area area, uint16_t object_number, collision_slot& slot);

// The collision mesh of a signature, or null.
const collision_mesh* find_collision_mesh(const container_signature& signature);
size_t collision_mesh_count();

// The world start: every area, mesh and body dropped, no withdrawals.
void clear_collision_world();
