// Tests on the bits of floating-point values.
#pragma once

#include <bit>
#include <cstdint>

// True when the exponent bits are all ones: infinite or not a number.
inline bool float_bytes_not_finite(float value) {
  return (std::bit_cast<uint32_t>(value) & 0x7F800000u) == 0x7F800000u;
}
inline bool float_bytes_not_finite(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u;
}
// The binary exponent of a positive float read from its high bits (the
// biased exponent less 127); zero and denormals give -127, and the sign
// bit, left in, makes a negative value's exponent far below any real one.
inline int32_t float_binary_exponent(float v) {
  int16_t high = int16_t(std::bit_cast<uint32_t>(v) >> 16);
  return (high >> 7) - 127;
}
