// Sums of float products rounded to float as the extended-precision sum
// rounds them, at double speed. Each product of two floats is exact in
// double; the double sum s of n of them is within (n - 1) 2^-53 M of the
// exact sum, M the sum of their magnitudes. Rounding to float is monotonic,
// so when s - 2^-50 M and s + 2^-50 M round to the same float, so do the
// exact sum and the x87 sum (within 3 x 2^-64 M of it): that float is the
// result. Otherwise (a sum near a rounding boundary, or zero after
// cancellation, whose sign only the exact sum knows) the caller takes the
// long double path.
#pragma once

#include <cmath>

namespace float_sum_detail {

// Sets out to float(s) and returns true when that is the extended sum's float.
inline bool round_safely(double s, double magnitude, float& out) {
  double margin = magnitude * 0x1p-50;
  out = float(s);
  return float(s - margin) == float(s + margin) && (s != 0 || magnitude == 0);
}

}  // namespace float_sum_detail
