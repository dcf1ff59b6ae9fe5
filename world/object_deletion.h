// Deleting an object: its references on stored containers released, its
// dependent rows deleted, page 0 turned into a deletion marker (same id,
// fresh fixed-part stamp) and the watchers of its area told. And the sea
// objects: objects left on sea that no domain rents, deleted after about
// 70 minutes in which nobody watched their area. Inside the caller's
// transaction, on the channel-6 thread.
#pragma once

#include <cstdint>

#include "world/world_records.h"

// hold: hold channel 6 before the event (the caller releases it after its
// commit); false when the caller holds it already.
void delete_world_object(const uint8_t page0[object_record_size], bool hold);
void delete_object_rows(int64_t t, const uint8_t page0[object_record_size]);
void add_sea_object(uint32_t id);
// Up to 10 rows per call; true when the walk over all rows is complete.
bool sea_object_pass();
