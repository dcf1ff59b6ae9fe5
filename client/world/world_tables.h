// The world's shared tables: the collision world (client area table) and the
// scene world (scene area table) that the frame builds from the command
// queues, the domain table with the two domain keys, and the area domain
// table. Each table is an array with a hash map from its key to the index;
// removal moves the last record into the gap, so an index is only good
// within one command.
//
// Locks: the two worlds belong to the render thread and take none; the
// domain table and both keys share the domain lock; the area domain table
// has its own.
#pragma once

#include <cstdint>
#include <vector>

#include "client/world/command_queues.h"

inline uint16_t world_area_key(world_area a) { return uint16_t(a.area_x + 256 * a.area_z); }

// One object number of a collision-world area: no parts until the collision
// meshes are built.
struct collision_slot {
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

struct domain_info {
  uint8_t bytes[247];
};

struct domain_entry {
  domain_info info;  // only the id until the enter info arrives
  uint32_t open_count = 0;
  uint8_t valid = 0;
};

// Index or -1.
int find_area_index(world_area area);
int find_domain_slot(uint32_t domain_id);
// Bytes 14 and 15 of the domain's enter info; both 0 while the domain is
// absent or its info has not arrived.
void domain_flags(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b);

const client_area_record& client_area_at(int index);
size_t client_area_count();

// The domain table (domain lock): an open adds the entry or counts it once
// more; a close at count 1 removes it. Domain 0 is no domain.
void open_domain(uint32_t domain_id);
void close_domain(uint32_t domain_id);
uint32_t domain_open_count(uint32_t domain_id);  // 0 when absent
void set_current_domain(const domain_key& key);
void set_target_domain(const domain_key& key);
domain_key current_domain_key();
domain_key target_domain_key();

// The area domain table (its own lock).
void put_area_domain_key(world_area area, const domain_key& key);
void remove_area_domain_key(world_area area);
// False when the area is not in the table.
bool get_area_domain_key(world_area area, domain_key& out);

// The frame's applier of the area records: entering makes the record with
// its slots, leaving removes it, a domain change replaces the key; the
// other kinds wait for the worlds' own steps and are left unapplied here.
// The object records go to the scene world (client/world/scene_world.h).
void apply_area_command(area_command& c);

// The world start: both worlds, the domain table, the keys and the area
// domain table emptied.
void clear_world_tables();

// The scene world's area table and its applier, whose records are in
// client/world/scene_world.h (not included here: its position types meet
// the client session's own world_position in some units).
struct scene_area_record;
int find_scene_area_index(world_area area);
const scene_area_record& scene_area_at(int index);
size_t scene_area_count();
// Set when a scene area is added, removed or changes domain; the draw
// passes clear it.
bool scene_changed();
void clear_scene_changed();
void apply_object_command(object_command& c);
void clear_scene_world();
