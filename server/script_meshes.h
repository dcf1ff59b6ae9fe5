// The server's side of the mesh attribute and particle built-ins (world
// thread, inside the tick's transaction).
#pragma once

#include <cstdint>
#include <span>

#include "script/machine.h"
#include "world/world.h"

void add_script_mesh_services(script_world_services& w);

// One attribute of a mesh of the running object, as a move command code
// (2 to 14 but 9 and 10) and its payload after the mesh number: appended to
// the open move or changed at once. 0, or -1 (message in the error text, or
// none when the object has no record).
int set_mesh_attribute(script_run_context& context, int32_t mesh_nr, uint32_t code,
                       std::span<const uint8_t> value);
// generate_particles once its record is built: mesh_nr 0 ends every mesh's
// emission; otherwise that mesh's emission ends and, when checked and the
// record's count is above 0, the record becomes its new emission. 0, or -1
// (message in the error text; unchecked parameters still end the old
// emission, written and sent).
int set_mesh_particles(script_run_context& context, int32_t mesh_nr, const uint8_t* record,
                       bool checked);

// Where a command's value lies in a mesh record and in a target-state mesh
// block, and which stamp it renews (codes as set_mesh_attribute takes them).
struct mesh_field {
  uint32_t record, block, stamp;
};
mesh_field field_of(uint32_t code);
// The PARTICLE row of a burst emission and the container pushed to the
// watchers of the area, who store it until the mesh names it.
void schedule_particle_end(area_key area, uint32_t id, int32_t mesh_nr, const uint8_t* record,
                           const uint8_t signature[16]);
constexpr uint32_t particle_record_size = 680;

// The same built-ins on a worn object: its mesh table in the wearer's
// appearance changes, and the changed meshes go to the wearer and those near.
int set_worn_mesh_attribute(script_run_context& context, int32_t mesh_nr, uint32_t code,
                            std::span<const uint8_t> value);
int set_worn_mesh_particles(script_run_context& context, int32_t mesh_nr, const uint8_t* record,
                            bool checked);
