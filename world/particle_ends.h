// The end of a mesh's burst emission: each PARTICLE row names the time at
// which its last burst has died out, and the world's tick then clears the
// mesh's particle container (its stamp renewed, the object's state sent to
// the watchers). World thread, inside the tick's transaction.
#pragma once

#include <cstdint>

// The earliest due time is kept here; a writer of a row lowers it.
int64_t next_particle_due();
void lower_next_particle_due(int64_t due);
// The state of a new start (tests): the stored rows are looked at again.
void restart_particle_ends();
// Ends the emission of a worn mesh (worn objects keep their meshes beside
// the wearer's appearance, outside the world); unset, a worn row just goes.
void set_worn_particle_ender(void (*ender)(uint32_t attachment_id, uint32_t mesh_index));
// Clears every due emission and deletes its row.
void process_due_particles();
