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
