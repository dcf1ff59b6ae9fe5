// The server's side of set_object_world_position and set_object_rotation
// (world thread, inside the tick's transaction).
#pragma once

#include <cstdint>

#include "script/machine.h"

void add_script_position_services(script_world_services& w);

// 0 done, -1 no such object, -2 no right to move it, -3 no right to place
// it in the target area, -4 no room there; -1024 a failure inside a move
// (message in the error text).
int set_object_world_position(script_run_context& context, uint32_t object_id,
                              const int32_t position[3]);
// 0, or -1 (message in the error text, or none for a bad angle).
int set_object_rotation(script_run_context& context, uint32_t object_id, const float degrees[3]);
