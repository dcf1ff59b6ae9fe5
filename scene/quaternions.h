// Unit quaternions (x, y, z, w; w the scalar) for every orientation, and
// the two integer codes in which rotations travel and are stored.
//
// packed_rotation, a little-endian uint64:
//   bits 0-1   the omitted (largest) component: 1 x, 2 y, 3 z, 0 w
//   bits 2-21, 22-41, 42-61  the kept components in x, y, z, w order, each
//              bit 19 sign, bits 0-18 magnitude m, value m x 0.0000013487017
//   bits 62-63 zero
// packed_rotation32: the same index, three 10-bit fields at 2, 12 and 22
// (bit 9 sign, bits 0-8 magnitude). A zero magnitude never carries a sign.
#pragma once

#include <cstdint>
#include <span>

#include "scene/vector_math.h"

struct quaternion {
  float x, y, z, w;
};

// The value of one unit of a 20-bit magnitude: (1 / sqrt 2) / 524287.
inline constexpr float ROTATION_UNIT = 0.0000013487017f;
inline constexpr uint32_t ROTATION_MAGNITUDE_MAX = 0x7FFFF;
inline constexpr uint32_t ROTATION32_MAGNITUDE_MAX = 0x1FF;

// The Hamilton product a * b; components of exactly +-0.49999997 become
// +-0.5, which keeps products of quarter and half turns exact.
void quaternion_multiply(const quaternion& a, const quaternion& b, quaternion& out);
void quaternion_conjugate(const quaternion& q, quaternion& out);
// q / |q|. A zero (or not finite) length leaves the identity instead of NaNs.
void normalize_quaternion(quaternion& q);
// Ry(yaw) * Rx(pitch) * Rz(roll).
void quaternion_from_euler(double yaw, double pitch, double roll, quaternion& out);
void quaternion_to_euler(const quaternion& q, double& yaw, double& pitch, double& roll);
void quaternion_to_matrix(const quaternion& q, matrix3& out);
// The same rotation in the upper 3x3; fourth row and column (0, 0, 0, 1).
void quaternion_to_matrix_2(const quaternion& q, matrix4& out);
void matrix_to_quaternion(const matrix3& m, quaternion& out);
// From a (t = 0) to b (t = 1) the short way, normalised.
void slerp_quaternion(const quaternion& a, const quaternion& b, float t, quaternion& out);

void quaternion_compress(const quaternion& q, uint64_t& out);
void unpack_rotation(uint64_t code, quaternion& out);
uint32_t encode_rotation_component(float v, bool flip);
// Fills the omitted component slot (0 x .. 3 w) from the other three.
void complete_quaternion_w(quaternion& q, int slot);
void quaternion_restore_w(quaternion& q, int slot);
void encode_rotation32(const quaternion& q, uint32_t& out);
uint32_t encode_rotation_component10(float v, bool flip);

namespace quaternion_detail {
// Every implementation of quaternion_multiply this processor runs, the one
// in use first (tests hold each to the extended results).
using quaternion_product = void (*)(const quaternion&, const quaternion&, quaternion&);
int quaternion_products_here(quaternion_product (&out)[3]);
// The same for slerp_quaternion.
using slerp_function = void (*)(const quaternion&, const quaternion&, float, quaternion&);
int slerps_here(slerp_function (&out)[2]);
// The sines of slerp's wide path for |x|, |y| <= 3 pi / 2, which its margin
// takes to be within 2^-48 of the true ones; false (and nothing set) where
// this processor has no wide path.
bool slerp_sines(double x, double y, double& sine_x, double& sine_y);
// Its arc cosine for c in [0, 0.95], taken to be within 2^-50.
bool slerp_arc_cosine(double c, double& out);
}  // namespace quaternion_detail

// A star's quad: six vertices of STAR_VERTEX_SIZE bytes, each starting with
// its position (three floats).
inline constexpr int STAR_VERTEX_SIZE = 48;
inline constexpr int STAR_QUAD_SIZE = 6 * STAR_VERTEX_SIZE;
// Turns the quad's positions in place to the star's place in the sky: the
// rotation of yaw -azimuth and pitch -elevation.
void orient_star_quad(float elevation, float azimuth, std::span<uint8_t, STAR_QUAD_SIZE> quad);
