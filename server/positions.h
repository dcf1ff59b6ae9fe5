// The avatars' positions, one record per session, under the position lock.
// The channel-0 thread keeps them (movement, distribution, voice); the
// login places an avatar and the session end reads its last position.
// The lock is never held across a database call.
#pragma once

#include <cstdint>
#include <mutex>

#include "server/sessions.h"

enum : uint32_t {
  AVATAR_ABSENT = 0,
  AVATAR_IN_WORLD = 1,
  AVATAR_LEAVING = 2,
};

struct session_position_record {
  uint32_t state;
  // u32 x, z, y (world form), u16 heading, u16, a 12-byte position relative
  // to the vehicle or seat, ..., u32 vehicle at 30, flags at 35.
  uint8_t position_block[36];
  uint8_t listening_position[12];
};

extern std::mutex position_lock;
extern session_position_record session_positions[SESSION_COUNT];

// x, z, y, heading and the u16 of the session's position block.
void get_session_position(uint8_t out[16], int32_t session);
