// The avatars' positions, one record per session, under the position lock.
// The records are the server world's proximity table (world/near_far.h);
// the channel-0 thread keeps them (movement, distribution, voice), the
// login places an avatar and the session end reads its last position.
// The lock is position_table_lock itself, under its own name: the lock
// analysis names a lock by its expression and does not see through a
// reference. It is never held across a database call.
#pragma once

#include <cstdint>
#include <mutex>

#include "server/sessions.h"
#include "world/world.h"

using session_position_record = session_proximity_record;
inline session_proximity_record (&session_positions)[PROXIMITY_SESSIONS] = session_proximity;

// x, z, y, heading and the u16 of the session's position block.
void get_session_position(uint8_t out[16], int32_t session) KEROVA_EXCLUDES(position_table_lock);
// The listening position, resp. the first 12 bytes of the position block.
void get_session_listening_position(uint8_t out[12], int32_t session)
    KEROVA_EXCLUDES(position_table_lock);
void get_session_base_position(uint8_t out[12], int32_t session)
    KEROVA_EXCLUDES(position_table_lock);
// Takes the lock: enters the avatar at a 16-byte position (the end of a login).
void set_arrival_position(const uint8_t position[16], int32_t session)
    KEROVA_EXCLUDES(position_table_lock);
