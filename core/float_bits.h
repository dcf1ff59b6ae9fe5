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
