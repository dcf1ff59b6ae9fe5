// Positions over the grid of square areas: inside an area three floats in
// millimetres, across areas the area's address (x byte, z byte, signed
// level) plus those floats. The packed form travels and is stored; the
// global form compares whole millimetres over the grid.
#pragma once

#include <cstdint>

#include "core/float_convert.h"
#include "scene/quaternions.h"
#include "scene/vector_math.h"

// One area's side in millimetres; each level is another area of height.
inline constexpr float AREA_SIZE = 65536.0f;
// The grid wraps after 256 areas: 2^24 mm on the 24-bit coordinate ring.
inline constexpr uint32_t COORDINATE_RING = 0x1000000;

struct world_position {
  float x, y, z;  // inside the area, [0, 65536) once normalised
  quaternion orientation;
  matrix3 orientation_matrix;
  uint8_t area_x;
  uint8_t area_z;
  int8_t level;
};

// Three words in the order x, z, y: bits 0-23 the coordinate x 256 (always
// even: 2 floor(128 c)), bits 24-31 area x, area z and the level.
struct packed_position {
  uint32_t word[3];
};
inline constexpr int PACKED_POSITION_SIZE = 12;

// Whole millimetres over the grid, x, y, z.
struct global_position {
  int32_t x, y, z;
};

// The 12 stored bytes, little-endian words.
packed_position load_packed_position(const uint8_t* bytes);
void store_packed_position(const packed_position& p, uint8_t* bytes);

// A coordinate outside [0, 65536), NaN included, is a programming error
// that stops the process: callers normalise first.
void pack_area_position(const world_position& p, packed_position& out);
// Writes the coordinates and the address bytes; the orientation stays.
void unpack_world_position(const packed_position& p, world_position& out);
// Brings x, y, z into [0, 65536) by whole areas (axes x, z, y), stepping the
// address bytes modulo 256 and shifting the companion alike. A coordinate
// that is not finite is refused: it and its address byte stay as they were
// and the result is -1; otherwise 0.
[[nodiscard]] int wrap_position_into_area(world_position& p, float companion[3]);
[[nodiscard]] int normalize_world_position(world_position& p);
// The origin of area a seen from area b, in millimetres: x and z the short
// way round the grid (exactly 128 areas gives -128), levels not wrapped.
void area_position_difference(uint8_t a_x, uint8_t a_z, uint8_t b_x, uint8_t b_z, int8_t a_level,
                              int8_t b_level, vector3& out);
void fixed_pos_to_int(const packed_position& p, global_position& out);
// Whole centimetres, truncated.
int32_t position_distance(const packed_position& a, const packed_position& b);
// Metres.
float wrapped_position_distance(const global_position& a, const global_position& b);
// The distance of two 24-bit coordinates on the ring, [0, 0x800000].
uint32_t wrapped_coordinate_delta(uint32_t a, uint32_t b);
// |a - b|, held to the int32 range.
int32_t int_distance(int32_t a, int32_t b);

// Stored coordinate forms: int32 hundredths of a millimetre (a mesh
// vertex), int16 and uint16 whole millimetres.
void hundredths_to_position(const int32_t in[3], vector3& out);
// value x 100 rounded to the nearest integer, held to the int32 range.
int32_t position_to_hundredths(float value);
void int16_vector_to_float(const int16_t in[3], vector3& out);
void vector_from_u16(const uint16_t in[3], vector3& out);
