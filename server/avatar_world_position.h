// Where an avatar is in the world for the scripts: its last reported
// position, or, while it rides a vehicle, the point on its seat mesh from
// the vehicle's current position and attitude (not the object's stored
// page 0, which the moving vehicle has left). World thread.
#pragma once

#include <cstdint>

// Moves the avatar's stored position onto its seat when it rides the
// vehicle whose copy the proximity record keeps; nothing otherwise, nor
// when the object is gone or has no such seat mesh. Takes
// position_table_lock itself, but not across the object's database read
// (the caller's transaction).
void update_seated_avatar_position(int32_t session);
// update_seated_avatar_position, then the avatar's x, z, y and the 2 bytes
// after them.
void get_session_world_position(int32_t session, uint8_t out[14]);
