// Vectors, matrices and rigid transforms of the scene: row vectors and
// row-major matrices (v' = v x M, the translation in the fourth row), so A x B
// applies A first. Every function reads floats, computes in extended (x87
// long double) precision and stores floats; matrix and transform results are
// built in a temporary, so an output may be one of the inputs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct vector2 {
  float x, y;
};
struct vector3 {
  float x, y, z;
};
struct vector4 {
  float x, y, z, w;
};
struct matrix3 {
  float m[3][3];
};
struct matrix4 {
  float m[4][4];
};
// Maps a local point p to the world point p x rotation + origin.
struct rigid_transform {
  vector3 origin;
  matrix3 rotation;
};
struct vector_pair {
  vector3 first, second;
};
// Six clip planes (a, b, c, d), left, right, top, bottom, near, far.
struct frustum_planes {
  vector4 plane[6];
};

static_assert(sizeof(vector3) == 12 && sizeof(matrix3) == 36 && sizeof(matrix4) == 64);
static_assert(sizeof(rigid_transform) == 48);

namespace vector_math_detail {
// The extended-precision forms of the inline functions below.
void add_extended(const vector3& a, const vector3& b, vector3& out);
void subtract_extended(const vector3& a, const vector3& b, vector3& out);
void cross_extended(const vector3& a, const vector3& b, vector3& out);

// Every implementation of matrix4_multiply this processor runs, the one in
// use first (tests hold each to the extended results).
using matrix4_product = void (*)(const matrix4&, const matrix4&, matrix4&);
int matrix4_products_here(matrix4_product (&out)[4]);

// a b - c d as the extended path rounds it: the products are exact in
// double, the difference is one rounding off the exact one (2^-53), the
// extended one 2^-64; false when an interval of 2^-51 of the value around
// it does not round to one float (a NaN or an infinity never does).
inline bool cross_term(float a, float b, float c, float d, float& out) {
  double x = double(a) * b - double(c) * d;
  double margin = __builtin_fabs(x) * 0x1p-51;  // +0 for either zero: x - margin keeps its sign
  float low = float(x - margin);
  out = low;
  return low == float(x + margin);
}
}  // namespace vector_math_detail

// A float sum or difference rounded once from the extended value is the
// single-precision sum (64 bits >= 2 x 24 + 2: the double rounding is
// harmless), so these run in float; only a NaN result, whose payload the
// x87 unit picks its own way, takes the extended path.
inline void vector_add(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{a.x + b.x, a.y + b.y, a.z + b.z};
  if (r.x != r.x || r.y != r.y || r.z != r.z) [[unlikely]] {
    vector_math_detail::add_extended(a, b, out);
    return;
  }
  out = r;
}
// out = a - b: the first argument minus the second.
inline void vector_subtract(const vector3& a, const vector3& b, vector3& out) {
  vector3 r{a.x - b.x, a.y - b.y, a.z - b.z};
  if (r.x != r.x || r.y != r.y || r.z != r.z) [[unlikely]] {
    vector_math_detail::subtract_extended(a, b, out);
    return;
  }
  out = r;
}
void vector_scale(const vector3& v, float s, vector3& out);
// The sum unrounded, as the callers compare and accumulate it.
long double vector_dot(const vector3& a, const vector3& b);
inline void vector_cross(const vector3& a, const vector3& b, vector3& out) {
  using vector_math_detail::cross_term;
  vector3 r;
  if (cross_term(a.y, b.z, a.z, b.y, r.x) && cross_term(a.z, b.x, a.x, b.z, r.y) &&
      cross_term(a.x, b.y, a.y, b.x, r.z)) [[likely]] {
    out = r;
    return;
  }
  vector_math_detail::cross_extended(a, b, out);
}
namespace vector_math_detail {
float length_extended(const vector3& v);
void normalize_extended(vector3& v);

// x rounded to float lies with all of [x - margin, x + margin] in one float
// (bits compared, so a zero's sign too).
inline bool round_within(double x, double margin, float& out) {
  out = float(x);
  return std::bit_cast<uint32_t>(float(x - margin)) == std::bit_cast<uint32_t>(float(x + margin));
}

// The length in double where it gives the extended path's float: the
// squares are exact and their sum has no cancellation, so the double root
// is within 2^-51 of the root of the extended sum rounded to double. False
// for zero, non-finite and boundary lengths.
inline bool length_in_double(const vector3& v, float& out) {
  double x = v.x, y = v.y, z = v.z;
  double root = __builtin_sqrt(x * x + y * y + z * z);
  // Also false for a NaN root and one past the largest float.
  if (!(root > 0 && root <= 0x1.fffffep127)) return false;
  return round_within(root, root * 0x1p-49, out);
}
}  // namespace vector_math_detail

// Inline so that the divisions and roots of neighbouring calls overlap.
inline float vector_length(const vector3& v) {
  float length;
  if (vector_math_detail::length_in_double(v, length)) [[likely]] return length;
  return vector_math_detail::length_extended(v);
}
// No test for a zero vector: it becomes NaNs; callers that may hold one
// test its length first.
namespace vector_math_detail {
// v over the length length_in_double gave, where the double quotients
// decide the floats: each product with the double inverse is within 2^-52
// of the exact quotient (two roundings), the extended product with the
// extended inverse within 2^-63. False (v kept) otherwise.
inline bool divide_in_double(vector3& v, float length) {
  const double inverse = 1.0 / length;
  double x = v.x * inverse, y = v.y * inverse, z = v.z * inverse;
  vector3 r;
  bool safe_x = round_within(x, __builtin_fabs(x) * 0x1p-50, r.x);
  bool safe_y = round_within(y, __builtin_fabs(y) * 0x1p-50, r.y);
  bool safe_z = round_within(z, __builtin_fabs(z) * 0x1p-50, r.z);
  if (!(safe_x & safe_y & safe_z)) [[unlikely]] return false;
  v = r;
  return true;
}
}  // namespace vector_math_detail

inline void vector_normalize(vector3& v) {
  float length;
  if (vector_math_detail::length_in_double(v, length) &&
      vector_math_detail::divide_in_double(v, length)) [[likely]] {
    return;
  }
  vector_math_detail::normalize_extended(v);
}
// if (vector_length(v) > 0) vector_normalize(v), with one root where the
// double path decides: a length it gives is never 0 (a nonzero vector's
// root is at least 2^-149, itself a float).
inline void vector_normalize_nonzero(vector3& v) {
  float length;
  if (vector_math_detail::length_in_double(v, length)) [[likely]] {
    if (!vector_math_detail::divide_in_double(v, length)) vector_math_detail::normalize_extended(v);
  } else if (vector_math_detail::length_extended(v) > 0) {
    vector_math_detail::normalize_extended(v);
  }
}
// out = b t + (1 - t) a.
void vector_lerp(const vector3& a, const vector3& b, float t, vector3& out);
void add_vector_pair(vector_pair& pair, const vector3& d, const vector3& e);
void vector2_scale(const vector2& v, float s, vector2& out);
void add_vec2(const vector2& a, const vector2& b, vector2& out);
// x and y only: out.z is left as it was.
void subtract_vector_xy(const vector3& a, const vector3& b, vector3& out);
void add_vector4(const vector4& a, const vector4& b, vector4& out);
void subtract_vector4(const vector4& a, const vector4& b, vector4& out);
void scale_vec4(const vector4& v, float s, vector4& out);
void vector_multiply_components(const vector3& a, const vector3& b, vector3& out);

void vector_transform3(const vector3& v, const matrix3& m, vector3& out);
// v on the three axes of b: (row 0 . v, row 1 . v, row 2 . v).
void transform_by_basis(const matrix3& b, const vector3& v, vector3& out);
void multiply_vec4_by_matrix(const vector4& v, const matrix4& m, vector4& out);
void matrix3_multiply(const matrix3& a, const matrix3& b, matrix3& out);
void matrix4_multiply(const matrix4& a, const matrix4& b, matrix4& out);
void transpose_matrix4(const matrix4& m, matrix4& out);
// Row i of out = column i of m: a rotation's own axes as rows.
void transpose_matrix3(const matrix3& m, matrix3& out);
// The adjugate over the determinant; a singular matrix gives infinities or
// NaNs (view and object matrices never are).
void matrix4_inverse(const matrix4& m, matrix4& out);
void matrix3_inverse(const matrix3& m, matrix3& out);
long double matrix3_determinant(const matrix3& m);
void matrix3_scale(const matrix3& m, float s, matrix3& out);
// The clip planes of view x projection, depth 0 to 1, each scaled to a unit
// normal.
void extract_frustum_planes(const matrix4& view, const matrix4& projection, frustum_planes& out);

// Whole units of 1.0 until value lies within 0.5 of reference; a value or a
// reference that is not finite, or too large for a unit to change it, is left
// as it is.
void wrap_to_nearest_unit(float& value, float reference);
// begin + (end - begin) r with one random r = k / 2^24, k in [0, 2^24];
// begin itself when both are equal byte for byte.
void random_point_between(const vector3& begin, const vector3& end, vector3& out);
void random_point_between(const vector2& begin, const vector2& end, vector2& out);

// The scene's random values come from a per-thread buffer of 4 KiB that
// the thread's source refills: the system's random bytes unless a test
// set its own. A source fills n bytes (context is handed back as given).
using random_source = void (*)(void* context, uint8_t* out, size_t n);
// Null restores the system's bytes; either way the buffer is emptied, so
// the next value already comes from the new source.
void set_thread_random_source(random_source source, void* context);
// Four bytes of the thread's buffer, little-endian.
uint32_t random_word();
// k in [0, 2^24]: a random word modulo 2^24 + 1.
uint32_t random_fraction_step();

void transform_point_from_frame(const vector3& p, const rigid_transform& t, vector3& out);
void transform_point_to_frame(const vector3& p, const rigid_transform& t, vector3& out);
// a placed inside b.
void compose_rigid_transforms(const rigid_transform& a, const rigid_transform& b,
                              rigid_transform& out);

// Twice the signed area of a triangle projected on a plane when c = a and d
// is the third corner: the orientation tests of triangulation and editing.
long double cross2_xy(const vector3& a, const vector3& b, const vector3& c, const vector3& d);
long double cross2_xz(const vector3& a, const vector3& b, const vector3& c, const vector3& d);
long double cross2_yz(const vector3& a, const vector3& b, const vector3& c, const vector3& d);
// Lines (x0, y0, x1, y1): true and the crossing of the two infinite lines,
// or false and (0, 0) for (nearly) parallel ones.
bool line_intersection_2d(const float a[4], const float b[4], vector2& out);

// Pi in extended precision.
constexpr long double pi() { return 3.141592653589793238462643383279502884L; }
// The sine, the angle first brought into [-pi/2, pi/2]; an angle that is
// not finite gives NaN.
float sin_reduced(double angle);
float cos_reduced(double angle);
// atan2(v, sqrt(1 - v^2)).
double arc_sine(double v);
// Whole degrees in -179..180.
int32_t radians_to_degrees_signed(float angle);
// 0.49999997 becomes 0.5, -0.49999997 becomes -0.5. Inline: products call
// it on every component.
inline void snap_to_half(float& v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  if (bits == 0x3EFFFFFFu) {
    v = 0.5f;
  } else if (bits == 0xBEFFFFFFu) {
    v = -0.5f;
  }
}
