// The server's side of the mesh attribute and particle built-ins (world
// thread, inside the tick's transaction).
#pragma once

#include <cstdint>
#include <span>

#include "script/machine.h"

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
