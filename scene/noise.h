// Tileable procedural noise: the improved gradient noise of the 2002
// reference, with each axis's lattice wrapped to a period so that a texture
// spanning whole periods continues itself at its edges, and its fractal
// sums.
#pragma once

#include "scene/vector_math.h"

struct noise_periods {
  int32_t x, y, z;  // each at least 1
};

// In about [-1, 1].
double improved_noise(double x, double y, double z, const noise_periods& periods);
// Six octaves k = 0..5 of 0.5^k x improved_noise(2^k p); the periods stay.
double fractal_noise(double x, double y, double z, const noise_periods& periods);
// The automatic weather's one-dimensional noise: four octaves k = 0..3,
// amplitudes 1, 0.5, 0.25, 0.125, at t x 2^k x (1.0, 1.2, -1.3, 0.8)[k] on
// all three axes, periods 256.
double weather_noise(double t);
// A grid row of fractal_noise at once: out[i] = fractal_noise(x0 + i x
// x_step, y, z) for i in 0..count-1, equal value for value to the single
// calls (the same operations in the same order, with the lattice, the
// fades of y and z and the corner hashes found once per row and cell).
// x_step > 0 and x0 finite (a texture row).
void fractal_noise_row(double x0, double x_step, double y, double z, const noise_periods& periods,
                       int32_t count, double* out);
