// Float-to-integer conversions of the scene code that the core relies on,
// and the client's start-up check that they behave exactly as expected.
#pragma once

#include <cstdint>

// The one way a float becomes an integer when its range is not certain:
// x truncated toward zero and held to [INT32_MIN, INT32_MAX]; NaN gives 0.
// Outside input (meshes, moves, angles) never reaches a plain cast, whose
// result past the range is undefined.
int32_t saturate_to_int32(long double x);

// The largest integer not above x, for 0 <= x <= 65536, by the magic-number
// sum x + 8388608 - 0.49999997 (rounded once to single precision) - 8388608.
int32_t round_to_int(float x);
// Twice the largest integer not above 128 x, for 0 <= x <= 65536: an even
// fixed-point value in 1/256 units.
int32_t to_fixed_1_256(float x);

// Runs both conversions on fixed inputs; the first mismatch is a failed
// run-time check that ends the process.
void float_conversion_self_test();
// The same tables; returns the index of the first mismatching check, or -1.
int find_float_conversion_mismatch();
