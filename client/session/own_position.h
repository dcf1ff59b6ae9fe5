// The own avatar's position as the client holds it (the 67-byte
// world_position: three floats in millimetres inside the area, the
// orientation quaternion, its rotation matrix, the area bytes and the
// level), guarded by the own-position lock, and its packed form of the
// wire (three u32 words: 24-bit fixed point with 8 fraction bits, the area
// bytes and the level in the top bytes).
#pragma once

#include <cstdint>
#include <span>

struct world_position {
  float x, y, z;           // millimetres inside the area
  float quaternion[4];     // x, y, z, w
  float matrix[9];         // rows
  uint8_t area_x, area_z;
  int8_t level;
};
constexpr uint32_t world_position_size = 67;
constexpr uint32_t packed_position_size = 12;

// The start position of REPLY_TYPE_PROCEED (12 packed bytes) with its
// heading (65536 units per turn) as a world_position.
world_position position_from_server(std::span<const uint8_t, packed_position_size> packed,
                                    int16_t heading);
// The packed form of a position: each coordinate 2 x floor(128 x mm), held
// to [0, 16777214] (the scene's pack_area_position, byte for byte, inside the area).
void pack_area_position(const world_position& p, std::span<uint8_t, packed_position_size> out);
// The heading in radians (-pi..pi) of a position's orientation.
float heading_angle(const world_position& p);
// The heading sent with a departure: the angle times 65536 / (2 pi), cut
// toward zero, its low 16 bits.
uint16_t heading_units(float angle);

// Under the own-position lock: the own position (its second copy too),
// the own speed cleared and the position-changed flag raised.
void set_my_world_position(const world_position& p);
world_position get_my_world_position();
// The flag that set_my_world_position raises; reading clears it.
bool take_position_changed();

// x, z and y into [0, 65536) by whole areas, the area bytes and the level
// stepping along (modulo 256); a coordinate that is not finite stays.
void normalize_area_position(world_position& p);

// The teleport target, under the teleport lock: raised by the server's
// teleport, the domain rights and the world's own moves, carried out and
// lowered by the own avatar's frame step. The chat client lands within
// 500 mm of the given x and z (drawn apart), brought back into its area.
void set_teleport_target(const world_position& p);
// The raised target, lowered by the take; false when none is raised.
bool take_teleport_target(world_position& out);

// The frame's publish: the own position (and its copy) written without
// raising the position-changed flag. False, and nothing written, while a
// position set by set_my_world_position waits to be taken: the server's
// placement wins over the frame that ran before it arrived.
bool publish_my_world_position(const world_position& p);
// The position set_my_world_position put there, once: true with it when
// the flag was raised (the flag is cleared).
bool take_placed_world_position(world_position& out);
