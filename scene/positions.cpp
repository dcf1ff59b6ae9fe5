// The position forms and the rule that keeps a position inside its area.
#include "scene/positions.h"

#include <cmath>

#include "core/fatal.h"
#include "core/little_endian.h"

namespace {

uint32_t pack_word(float coordinate, int top) {
  return uint32_t(to_fixed_1_256(coordinate)) + (uint32_t(top) << 24);
}

// One axis of wrap_position_into_area. The address byte steps once per area,
// each step rounded as a float sum; a coordinate many areas away first jumps
// by whole areas (exact in double for any finite float), so the loops below
// run at most twice.
int wrap_axis(float& p, float& companion, uint8_t& address) {
  if (!std::isfinite(p)) return -1;
  double areas = std::floor(double(p) / AREA_SIZE);
  double jump = areas >= 2 ? areas - 1 : areas <= -2 ? areas + 1 : 0;
  if (jump != 0) {
    p = float(double(p) - jump * AREA_SIZE);
    companion = float(double(companion) - jump * AREA_SIZE);
    address = uint8_t(address + int(std::fmod(jump, 256.0)));
  }
  while (p >= AREA_SIZE) {
    p -= AREA_SIZE;
    companion -= AREA_SIZE;
    ++address;
  }
  while (p < 0) {
    p += AREA_SIZE;
    companion += AREA_SIZE;
    --address;
  }
  if (p == AREA_SIZE) {  // a tiny negative value plus one area rounds up to it
    p = 0;
    companion -= AREA_SIZE;
    ++address;
  }
  return 0;
}

}  // namespace

packed_position load_packed_position(const uint8_t* bytes) {
  return {{load_u32(bytes), load_u32(bytes + 4), load_u32(bytes + 8)}};
}

void store_packed_position(const packed_position& p, uint8_t* bytes) {
  for (int i = 0; i < 3; ++i) store_u32(bytes + 4 * i, p.word[i]);
}

void pack_area_position(const world_position& p, packed_position& out) {
  fatal_check(p.x >= 0, "pack_area_position: x >= 0");
  fatal_check(p.x < AREA_SIZE, "pack_area_position: x < 65536");
  fatal_check(p.y >= 0, "pack_area_position: y >= 0");
  fatal_check(p.y < AREA_SIZE, "pack_area_position: y < 65536");
  fatal_check(p.z >= 0, "pack_area_position: z >= 0");
  fatal_check(p.z < AREA_SIZE, "pack_area_position: z < 65536");
  out = {{pack_word(p.x, p.area_x), pack_word(p.z, p.area_z), pack_word(p.y, p.level)}};
}

void unpack_world_position(const packed_position& p, world_position& out) {
  out.x = float(p.word[0] & 0xFFFFFF) * 0.00390625f;
  out.y = float(p.word[2] & 0xFFFFFF) * 0.00390625f;
  out.z = float(p.word[1] & 0xFFFFFF) * 0.00390625f;
  out.area_x = uint8_t(p.word[0] >> 24);
  out.area_z = uint8_t(p.word[1] >> 24);
  out.level = int8_t(uint8_t(p.word[2] >> 24));
}

int wrap_position_into_area(world_position& p, float companion[3]) {
  int status = 0;
  if (wrap_axis(p.x, companion[0], p.area_x) < 0) status = -1;
  if (wrap_axis(p.z, companion[2], p.area_z) < 0) status = -1;
  uint8_t level = uint8_t(p.level);
  if (wrap_axis(p.y, companion[1], level) < 0) status = -1;
  p.level = int8_t(level);
  return status;
}

int normalize_world_position(world_position& p) {
  float scratch[3] = {0, 0, 0};
  return wrap_position_into_area(p, scratch);
}

void area_position_difference(uint8_t a_x, uint8_t a_z, uint8_t b_x, uint8_t b_z, int8_t a_level,
                              int8_t b_level, vector3& out) {
  int dx = int8_t(uint8_t(a_x - b_x));
  int dz = int8_t(uint8_t(a_z - b_z));
  int dy = int(a_level) - int(b_level);
  out = {float(dx * 65536), float(dy * 65536), float(dz * 65536)};
}

void fixed_pos_to_int(const packed_position& p, global_position& out) {
  out = {int32_t(p.word[0] >> 8), int32_t(p.word[2]) >> 8, int32_t(p.word[1] >> 8)};
}

uint32_t wrapped_coordinate_delta(uint32_t a, uint32_t b) {
  uint32_t d = (a - b) & 0xFFFFFF;
  if (d > 0x800000) d = COORDINATE_RING - d;
  return d;
}

int32_t int_distance(int32_t a, int32_t b) {
  int64_t d = int64_t(a) - b;
  return saturate_to_int32(d < 0 ? -d : d);
}

namespace {

// The root of the sum of squares of the three differences, in millimetres.
double global_distance_mm(const global_position& a, const global_position& b) {
  float dx = float(wrapped_coordinate_delta(uint32_t(a.x), uint32_t(b.x)));
  float dy = float(int_distance(a.y, b.y));
  float dz = float(wrapped_coordinate_delta(uint32_t(a.z), uint32_t(b.z)));
  long double sum = (long double)dx * dx + (long double)dy * dy + (long double)dz * dz;
  return std::sqrt(double(sum));
}

}  // namespace

int32_t position_distance(const packed_position& a, const packed_position& b) {
  global_position ga, gb;
  fixed_pos_to_int(a, ga);
  fixed_pos_to_int(b, gb);
  return saturate_to_int32((long double)global_distance_mm(ga, gb) * 0.1);
}

float wrapped_position_distance(const global_position& a, const global_position& b) {
  return float((long double)global_distance_mm(a, b) * 0.001);
}

void hundredths_to_position(const int32_t in[3], vector3& out) {
  out = {float(in[0] * (long double)0.01), float(in[1] * (long double)0.01),
         float(in[2] * (long double)0.01)};
}

int32_t position_to_hundredths(float value) {
  return saturate_to_int32(std::nearbyint((long double)value * 100));
}

void int16_vector_to_float(const int16_t in[3], vector3& out) {
  out = {float(in[0]), float(in[1]), float(in[2])};
}

void vector_from_u16(const uint16_t in[3], vector3& out) {
  out = {float(in[0]), float(in[1]), float(in[2])};
}
