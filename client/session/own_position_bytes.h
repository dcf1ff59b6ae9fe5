// The own position in its 67-byte form, for code that holds the scene's
// world_position (same layout, another type) and so cannot include
// own_position.h: the client world's motion reads and publishes it here.
#pragma once

#include <cstdint>

inline constexpr int OWN_POSITION_BYTES = 67;

// take_placed_world_position, publish_my_world_position,
// take_teleport_target and set_teleport_target of own_position.h, byte for
// byte.
bool take_placed_position_bytes(uint8_t out[OWN_POSITION_BYTES]);
bool publish_position_bytes(const uint8_t position[OWN_POSITION_BYTES]);
bool take_teleport_target_bytes(uint8_t out[OWN_POSITION_BYTES]);
void set_teleport_target_bytes(const uint8_t position[OWN_POSITION_BYTES]);
