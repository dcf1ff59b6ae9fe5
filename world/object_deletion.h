// Deleting an object: its references on stored containers released, its
// dependent rows deleted, page 0 turned into a deletion marker (same id,
// fresh fixed-part stamp) and the watchers of its area told. And the sea
// objects: objects left on sea that no domain rents, deleted after about
// 70 minutes in which nobody watched their area. Inside the caller's
// transaction, on the channel-6 thread.
#pragma once

#include <cstdint>

#include "world/world_records.h"

// What a deletion asks of the services above the world (sessions, scripts):
// the server binds them at its start. Unbound, those steps have nothing to
// reach (a world without sessions or scripts, as in the world's own tests).
struct object_deletion_hooks {
  // The avatar lost a blocking: its client gets its new list.
  void (*blockings_changed)(const uint8_t avatar[16]);
  // Every logged-in avatar seated on the object stands up.
  void (*release_sessions_from_object)(uint32_t id);
  // CHILD_DIED to the scripts of the object that created the deleted one.
  void (*send_child_died)(uint32_t parent, uint32_t id);
};
// nullptr unbinds. The hooks must outlive their use.
void set_object_deletion_hooks(const object_deletion_hooks* hooks);

// hold: hold channel 6 before the event (the caller releases it after its
// commit); false when the caller holds it already.
void delete_world_object(const uint8_t page0[object_record_size], bool hold);
void delete_object_rows(int64_t t, const uint8_t page0[object_record_size]);
// The BLOCKING rows of the object (each avatar told through the hook) and
// its CHEATOUT rows.
void delete_object_blockings(uint32_t id);
// The PARTICLE rows of an object or attachment id.
void delete_object_particles(uint32_t id);
void add_sea_object(uint32_t id);
// Up to 10 rows per call; true when the walk over all rows is complete.
bool sea_object_pass();
