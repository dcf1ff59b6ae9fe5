// Objects of the areas the client watches, in the client cache
// (CACHED_OBJECT4 pages of 500 bytes, OASh rows of the animated ones): the
// handlers of the object and mesh events of channel 6 and the helpers they
// share. The fields of a page are cache_cached_object4_table's: three mesh
// entries of 96 bytes on page 0, five on each further page.
//
// cnet6 thread only. A handler called with replay false runs in its own
// client-cache transaction, with replay true inside the event cache's.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "client/cache/cache_store.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/cache_oash_table.h"

inline constexpr int object_row_size = int(cache_cached_object4_table::row_size);
inline constexpr int object_meshes_max = 32;
inline constexpr int mesh_entry_size = 96;
inline constexpr int oash_row_size = int(cache_oash_table::row_size);

using mesh_array = uint8_t[object_meshes_max * mesh_entry_size];

using cnet6_handler = int (*)(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                              bool replay);

// The server's local id in the cache (the SERVER row of the login).
uint32_t cache_server_id();

// 1 while the channel-7 thread is about to begin its own transaction.
extern std::atomic<int> channel7_begin_flag;

// A handler's transaction: its own on the cache, or, joined, the one the
// caller holds (the event cache's when replaying), which it neither
// commits nor rolls back. Failures are fatal.
class cnet6_transaction : public cache_transaction {
 public:
  explicit cnet6_transaction(bool joined);
  // Commits its own; nothing when joined.
  void end();
  // Commits, waits 10 ms and begins again when another thread waits for
  // the database; joined, the caller's transaction is the one that pauses.
  void give_time_slice();
};

// Exact read of a page: true found.
bool read_object_page(uint16_t area, uint16_t nr, uint8_t page, uint8_t row[object_row_size]);
void read_object_meshes(const uint8_t page0[object_row_size], mesh_array& meshes);
// Writes the first count entries: into page 0 (the caller updates it) and
// into further pages made or deleted as needed.
void write_object_meshes(uint8_t page0[object_row_size], const mesh_array& meshes);

void queue_object_refresh(const uint8_t page0[object_row_size]);
void refresh_loaded_object(uint16_t area, uint16_t nr);
void release_object_references(const uint8_t page0[object_row_size]);
void queue_object_removal(const uint8_t page0[object_row_size]);
void announce_object_gone(uint16_t area, uint16_t first, uint16_t count);
void delete_object_pages(const uint8_t row[object_row_size]);
void ensure_area_row(uint16_t area);

// The refresh queue of the client world: {area, level, position}, at most 8192.
struct object_refresh_item {
  uint16_t area;
  int8_t level;
  float position[3];
};
inline constexpr size_t refresh_queue_max = 8192;
size_t take_object_refreshes(object_refresh_item* out, size_t max);

int treat_event_delete_objects(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_load_objects_fixed_part(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_move_objects_static(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_move_object_to_new_area(uint8_t, int32_t, std::span<const uint8_t> job);
int treat_event_vehicle_objects(uint8_t, int32_t, std::span<const uint8_t> job);
int treat_event_move_objects_dynamic(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_object_sounds(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_object_animations(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_update_object_attributes(uint8_t, int32_t, std::span<const uint8_t> job);

int treat_event_create_mesh_parts(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_update_mesh_position_static(uint8_t, int32_t, std::span<const uint8_t> job,
                                            bool replay);
int treat_event_update_mesh_option(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_update_mesh_signature(uint8_t, int32_t, std::span<const uint8_t> job, bool replay);
int treat_event_update_mesh_particle_signature(uint8_t, int32_t, std::span<const uint8_t> job,
                                               bool replay);
int treat_event_update_mesh_texture_signature(uint8_t, int32_t, std::span<const uint8_t> job,
                                              bool replay);
int treat_event_insert_update_or_delete_mesh_part(uint8_t, int32_t, std::span<const uint8_t> job,
                                                  bool replay);

// Walks the rows of an area and sends their commands (parts: the entry's
// flag bits 1 and 2).
void load_area_objects_from_cache(uint16_t area, uint8_t parts, bool in_transaction);
