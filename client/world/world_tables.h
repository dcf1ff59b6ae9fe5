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
#include <span>
#include <vector>

#include "client/world/command_queues.h"

inline uint16_t world_area_key(world_area a) { return uint16_t(a.area_x + 256 * a.area_z); }

// The collision world's records and its area command applier.
#include "client/world/collision_world.h"  // IWYU pragma: export

// The domain entry record as the server sends it (client/session/
// domain_info.h has its layout).
struct domain_info {
  uint8_t bytes[247];
};

struct domain_entry {
  domain_info info;  // only the id until the enter info arrives
  uint32_t open_count = 0;
  uint8_t valid = 0;  // info_valid: the enter info has arrived
};

// Index or -1.
int find_domain_slot(uint32_t domain_id);
// A copy of the domain's entry; false when it is not open.
bool copy_domain_entry(uint32_t domain_id, domain_entry& out);
// Under the domain lock: the entry as it was goes to before, the record
// replaces its information and makes it valid. False (nothing changes)
// when the record's domain is not open.
bool replace_domain_info(const domain_info& info, domain_entry& before);
// Bytes 14 and 15 of the domain's enter info; both 0 while the domain is
// absent or its info has not arrived.
void domain_flags(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b);
// The user's member rank in the domain (entry byte 4) when its enter info
// has arrived, else 0.
uint8_t get_domain_flag_byte(uint32_t domain_id);
// The domain's 11 domain bytes (entry bytes 5..15); false, and zeros, while
// the domain is absent or its info has not arrived.
bool get_domain_entry_fields(uint32_t domain_id, uint8_t out[11]);
// Whether a member rank reaches permission kind 0..6 (minimum ranks 127, 6,
// 4, 3, 1, 0, -1); a kind above 6 is never reached.
bool member_rank_allows(uint32_t kind, int8_t rank);

// What the domain table reaches outside the world, filled by the client's
// wiring: the server session's channel 6, and the client core's reactions
// to a new current or target domain key. The reactions run after the domain
// lock is released (they read the keys and entries again themselves); a
// null entry does nothing.
struct world_domain_hooks {
  void (*send_job)(std::span<const uint8_t> job) = nullptr;
  void (*current_domain_changed)(const domain_key& key) = nullptr;
  void (*target_domain_changed)(const domain_key& key) = nullptr;
};
extern world_domain_hooks domain_hooks;

// The domain table (domain lock): the first open adds the entry and sends
// REQUEST_TYPE_ENTER_DOMAIN, a later one counts it once more; the close at
// count 1 removes it and sends REQUEST_TYPE_LEAVE_DOMAIN (8-byte jobs: u32
// type, u32 domain id). Domain 0 is no domain.
void open_domain(uint32_t domain_id);
void close_domain(uint32_t domain_id);
uint32_t domain_open_count(uint32_t domain_id);  // 0 when absent
// Each stores the key when its 9 bytes differ from the stored one and then
// runs its hook.
void set_current_domain(const domain_key& key);
void set_target_domain(const domain_key& key);
domain_key current_domain_key();
domain_key target_domain_key();

// The area domain table (its own lock).
void put_area_domain_key(world_area area, const domain_key& key);
void remove_area_domain_key(world_area area);
// Replaces the key of an area the table holds; nothing otherwise.
void set_area_domain_key(const domain_key& key, world_area area);
// False when the area is not in the table.
bool get_area_domain_key(world_area area, domain_key& out);
// The area's index by its 2-byte key (area_x + 256 area_z), -1 when absent.
int find_area_slot(uint16_t key);


// The world start: both worlds (with the broad phase), the domain table
// and the area domain table emptied, both keys all ones (-1), so that the
// first real key always counts as a change.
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
