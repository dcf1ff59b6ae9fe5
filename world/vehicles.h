// Vehicles on the world's side: the last state each driver reported, the
// vehicle moves sent and not yet acknowledged, the pending changes that the
// world tick writes back into the stored objects, the vehicle byte of an
// object, and the world position of an avatar seated on a mesh.
//
// Locks: the state table and the unacknowledged moves belong to
// position_table_lock (held by the caller); the pending-change tables have
// their own lock, always taken inside position_table_lock when both are
// needed. set_object_vehicle_state and compute_absolute_move read and write
// rows and are never called with position_table_lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/thread_owner.h"
#include "world/near_far.h"

// The state as the driving client sends it: position (12 bytes, x, z, y), a
// mode byte at 12, k at 13, then k items of 8 bytes (item 0 the object's
// rotation, item i the rotation of mesh i) and zeros.
constexpr size_t VEHICLE_STATE_SIZE = 270;
constexpr size_t VEHICLE_STATE_MODE = 12, VEHICLE_STATE_ITEMS = 13, VEHICLE_STATE_FIRST_ITEM = 14;
// 14 + 8k bytes fit in the state: at most 32 items.
constexpr uint32_t VEHICLE_STATE_MAX_ITEMS = (VEHICLE_STATE_SIZE - 14) / 8;

// One record per driver session (the driver's avatar id modulo 1024).
struct vehicle_state_record {
  uint8_t active;
  uint32_t vehicle_object;
  uint8_t state[VEHICLE_STATE_SIZE];
};
extern vehicle_state_record vehicle_state_table[PROXIMITY_SESSIONS];

// The record of the driver becomes (active, vehicle, state); true when the
// record was not active or the mode byte changed.
bool store_vehicle_state(uint16_t driver_avatar_id, uint32_t vehicle_object,
                         const uint8_t state[VEHICLE_STATE_SIZE]);
// When the session's avatar state names this vehicle (bytes 30..33): its
// proximity record takes the vehicle id, position and first item.
void copy_vehicle_state_to_proximity(int32_t session, uint32_t vehicle_object,
                                     const uint8_t state[VEHICLE_STATE_SIZE])
    KEROVA_REQUIRES(position_table_lock);

// ---- Pending changes for the world tick ----

struct vehicle_update {
  uint16_t driver_avatar_id;
  uint8_t state[VEHICLE_STATE_SIZE];
};
// Keyed by vehicle object id, in the order of first insertion; a write of
// a key already present replaces its entry in place.
class vehicle_update_table {
 public:
  void put(uint32_t vehicle_object, const vehicle_update& u);
  // f(entry, key) for each entry in table order until f returns non-zero.
  template <class F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < keys_.size(); i++)
      if (f(entries_[i], keys_[i]) != 0) return;
  }
  void clear();
  size_t size() const { return keys_.size(); }
  bool flag = false;  // raised by every put, lowered by the tick

 private:
  std::vector<uint32_t> keys_;
  std::vector<vehicle_update> entries_;
};
// The pending-change lock and its two tables: table 1 the states to write
// back (every state with items), table 2 the states whose mode changed.
// Taken after position_table_lock when both are held (world/near_far.h).
extern checked_mutex vehicle_pending_lock KEROVA_ACQUIRED_AFTER(position_table_lock);
extern vehicle_update_table vehicle_updates_to_write
    KEROVA_GUARDED_BY(vehicle_pending_lock);  // table 1
extern vehicle_update_table vehicle_updates_of_changes
    KEROVA_GUARDED_BY(vehicle_pending_lock);  // table 2
// Takes the pending-change lock itself (position_table_lock may be held).
void queue_vehicle_pending_change(uint16_t driver_avatar_id, uint32_t vehicle_object,
                                  const uint8_t state[VEHICLE_STATE_SIZE], bool changed)
    KEROVA_EXCLUDES(vehicle_pending_lock);
// Both tables empty (the server's start, tests).
void create_vehicle_update_tables() KEROVA_EXCLUDES(vehicle_pending_lock);

// ---- Vehicle moves sent and not yet acknowledged ----

struct unacknowledged_vehicle_move {
  uint16_t driver_avatar_id;
  uint32_t recipient;
  uint32_t vehicle_object;
  uint8_t state[VEHICLE_STATE_SIZE];
  uint32_t checksum;     // Adler-32 (initial 1) of the 270 state bytes
  uint32_t resend_tick;  // sending + 3000 ms
};
constexpr uint32_t VEHICLE_RESEND_AFTER_MS = 3000;
// In the order of recording, at most one per (driver, recipient).
extern std::vector<unacknowledged_vehicle_move> unacknowledged_vehicle_moves;
void record_unacknowledged_vehicle_move(uint16_t driver_avatar_id, uint32_t recipient,
                                        uint32_t vehicle_object,
                                        const uint8_t state[VEHICLE_STATE_SIZE], uint32_t now);
// The first record of the pair goes; false when there was none.
bool remove_unacknowledged_vehicle_move(uint16_t driver_avatar_id, uint32_t recipient);

// -1, 0 or 1 as (a - base) compares with (b - base), signed 32-bit.
int compare_tick_order(uint32_t base, uint32_t a, uint32_t b);
// Euclidean distance between two triples of i16.
float vector_distance_i16(const int16_t a[3], const int16_t b[3]);

// ---- Rows (inside the caller's transaction) ----

// Sets or clears the object's vehicle byte with a fresh stamp, keeps its
// VEHIC row, and tells the area's watchers; a missing object, or one that
// already has the value, changes nothing.
void set_object_vehicle_state(bool on, uint32_t object_id);
// A seated avatar's state (36 bytes) gets its world position in its first
// 12 bytes from the seat mesh's frame; 0 (also when not seated), or -1 when
// the seat cannot be resolved (flag bits 1 or 2, a pending move, a missing
// object or mesh).
int compute_absolute_move(uint8_t avatar_state[36]);

// Back to a fresh process (tests).
void reset_vehicle_tables();
