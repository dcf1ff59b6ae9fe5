// Bookkeeping the back ends share: the light set that marks the frame
// constants dirty only when it changes, the slot tables of the ray-tracing
// back end's buffers, and the list of releases deferred while a world is
// being replaced. Render thread only; no locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline constexpr uint32_t LIGHTS_MAX = 128;
inline constexpr int LIGHT_RECORD_SIZE = 48;

struct light_state {
  uint32_t count = 0;
  uint8_t records[LIGHTS_MAX * LIGHT_RECORD_SIZE] = {};
  bool constants_dirty = false;
};
// Nothing when count and the first count records are as stored (the same
// records in another order count as a change); else copies them and marks
// the constants dirty. A count above 128 is a programming error.
void render_set_lights(light_state& s, uint32_t count, const uint8_t* records);

// A table of buffer slots: slot 0 never used, a high-water mark from 1 and
// a stack of freed slots, handles = base + slot.
inline constexpr uint32_t STATIC_VERTEX_HANDLE_BASE = 65536;
inline constexpr uint32_t INDEX_HANDLE_BASE = 131072;
inline constexpr uint32_t SKINNED_VERTEX_HANDLE_BASE = 196608;
inline constexpr uint32_t SKINNING_MATRIX_HANDLE_BASE = 262144;

struct buffer_slot_table {
  uint32_t base;
  std::vector<uint8_t> used = std::vector<uint8_t>(256, 0);
  uint32_t high_water = 1;
  std::vector<uint32_t> free_slots;
};
// A stacked free slot first, else the next new one (the table grows by 256).
uint32_t allocate_buffer_slot(buffer_slot_table& t);
// Frees handle's slot: the highest one lowers the high-water mark, another
// goes on the free stack. A handle outside the table or of an empty slot is
// a programming error.
void release_buffer_slot(buffer_slot_table& t, uint64_t handle);

enum deferred_release_kind : uint32_t {
  DEFERRED_STATIC_VERTICES = 0,
  DEFERRED_SKINNED_VERTICES = 1,
  DEFERRED_TEXTURE = 2,
};
struct deferred_release_entry {
  uint32_t kind;
  uint64_t handle;
  uint32_t size;  // bytes
};
struct deferred_release_list {
  std::vector<deferred_release_entry> entries;
  bool defer = false;      // releases go on the list while set
  bool leftovers = false;  // set when deferral stops, cleared once drained empty
};
void defer_release(deferred_release_list& l, uint32_t kind, uint64_t handle, uint32_t size);
// Releases newest first until 8 x the released bytes reach n (at least one
// entry when n > 0); an emptied list frees its storage and clears
// leftovers. release(kind, handle) does the release; an unknown kind is a
// programming error.
void drain_deferred_releases(deferred_release_list& l, uint32_t n,
                             void (*release)(uint32_t kind, uint64_t handle));
