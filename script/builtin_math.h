// The float built-ins that the interpreter also runs in line, where the
// load-time pass proved their stack: one definition for both ways.
#pragma once

#include <cmath>
#include <cstdint>

#include "script/instruction_set.h"

// Angles of sin and cos are in degrees.
constexpr double builtin_degrees = 3.14159265358979323846 / 180.0;

inline float builtin_itof(int32_t v) { return float(v); }
inline float builtin_sin(float angle) { return float(std::sin(double(angle) * builtin_degrees)); }
inline float builtin_cos(float angle) { return float(std::cos(double(angle) * builtin_degrees)); }
// Of a value not below 0 (below 0 is the built-in's error).
inline float builtin_sqrt(float v) { return std::sqrt(v); }

// The built-ins above: one int popped, one pushed, no operands, no state.
constexpr bool pcode_inline_builtin(uint8_t op) {
  return op == P_ITOF || op == P_SIN || op == P_COS || op == P_SQRT;
}
