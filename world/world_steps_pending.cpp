// Steps of world services this server does not offer yet. None of them has
// data to work on: no area, object, timer or event exists without its
// service, so each step has nothing to do and reports itself complete.
#include <cstdint>
#include <vector>

#include "core/trace.h"
#include "world/world.h"
#include "world/smooth_moves.h"

void world_free_session_buffers(int32_t) {}
void world_minute_step(uint32_t) {}
// Smooth moves and the ends of particle emissions; vehicles come with their service.
void world_move_steps() {
  process_due_moves();
  process_due_particles();
}
void world_session_periodic_jobs() {}
void world_create_keyed_tables() {}
void world_create_pending_change_tables() { create_vehicle_update_tables(); }
