// Tileable improved noise.
#include "scene/noise.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr uint8_t permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,
    103, 30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,
    0,   26,  197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149,
    56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166,
    77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,
    245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187,
    208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186,
    3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212,
    207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213, 119, 248,
    152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107,
    49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,
    150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,
    215, 61,  156, 180};

// The table repeated, so that p[a + b] needs no mask for a, b below 256.
struct doubled_table {
  uint8_t p[512];
  constexpr doubled_table() : p() {
    for (int i = 0; i < 512; ++i) p[i] = permutation[i & 255];
  }
};
constexpr doubled_table table;

double noise_fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double noise_lerp(double t, double a, double b) { return a + t * (b - a); }
double noise_grad(int hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y;
  double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// The lattice coordinate wrapped to its period (remainder with the sign of
// i), then to the table.
int wrap(int64_t i, int32_t period) { return int(i % period) & 255; }

}  // namespace

double improved_noise(double x, double y, double z, const noise_periods& periods) {
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int64_t ix = int64_t(fx), iy = int64_t(fy), iz = int64_t(fz);
  int x0 = wrap(ix, periods.x), x1 = wrap(ix + 1, periods.x);
  int y0 = wrap(iy, periods.y), y1 = wrap(iy + 1, periods.y);
  int z0 = wrap(iz, periods.z), z1 = wrap(iz + 1, periods.z);
  x -= fx, y -= fy, z -= fz;
  double u = noise_fade(x), v = noise_fade(y), w = noise_fade(z);
  const uint8_t* p = table.p;
  int a0 = p[x0] + y0, a1 = p[x0] + y1, b0 = p[x1] + y0, b1 = p[x1] + y1;
  int aa = p[a0], ab = p[a1], ba = p[b0], bb = p[b1];
  return noise_lerp(
      w,
      noise_lerp(v, noise_lerp(u, noise_grad(p[aa + z0], x, y, z), noise_grad(p[ba + z0], x - 1, y, z)),
                 noise_lerp(u, noise_grad(p[ab + z0], x, y - 1, z),
                            noise_grad(p[bb + z0], x - 1, y - 1, z))),
      noise_lerp(v,
                 noise_lerp(u, noise_grad(p[aa + z1], x, y, z - 1),
                            noise_grad(p[ba + z1], x - 1, y, z - 1)),
                 noise_lerp(u, noise_grad(p[ab + z1], x, y - 1, z - 1),
                            noise_grad(p[bb + z1], x - 1, y - 1, z - 1))));
}

double fractal_noise(double x, double y, double z, const noise_periods& periods) {
  double sum = 0, amplitude = 1, scale = 1;
  for (int k = 0; k < 6; ++k) {
    sum += amplitude * improved_noise(x * scale, y * scale, z * scale, periods);
    amplitude *= 0.5;
    scale *= 2;
  }
  return sum;
}

namespace {

// One lattice corner's gradient along a row cell: g = s x (x or x - 1) + c,
// the reference's (+-u) + (+-v) with the parts that do not depend on x
// folded into c (s is 0 when neither does).
struct corner_gradient {
  double s, c;
};

corner_gradient cell_corner(int hash, double y, double z) {
  int h = hash & 15;
  if (h < 8) {
    double v = h < 4 ? y : z;
    return {(h & 1) == 0 ? 1.0 : -1.0, (h & 2) == 0 ? v : -v};
  }
  double u = (h & 1) == 0 ? y : -y;
  if (h == 12 || h == 14) return {(h & 2) == 0 ? 1.0 : -1.0, u};
  return {0.0, u + ((h & 2) == 0 ? z : -z)};
}

// One octave of the row: out[i] += amplitude x improved_noise at
// ((x0 + i x_step) x scale, y, z).
void noise_row_octave(double x0, double x_step, double scale, double y, double z,
                      const noise_periods& periods, double amplitude, int32_t count, double* out) {
  double fy = std::floor(y), fz = std::floor(z);
  int64_t iy = int64_t(fy), iz = int64_t(fz);
  int y0 = wrap(iy, periods.y), y1 = wrap(iy + 1, periods.y);
  int z0 = wrap(iz, periods.z), z1 = wrap(iz + 1, periods.z);
  y -= fy, z -= fz;
  double v = noise_fade(y), w = noise_fade(z);
  const uint8_t* p = table.p;
  double first = (x0 + 0 * x_step) * scale;
  int64_t ix = int64_t(std::floor(first));
  double cell = double(ix);
  bool fresh = true;
  corner_gradient g[8] = {};  // 000, 100, 010, 110, 001, 101, 011, 111
  for (int32_t i = 0; i < count; ++i) {
    double x = (x0 + double(i) * x_step) * scale;
    // The row rises, so the cell only moves right.
    while (x >= cell + 1) ++ix, cell = double(ix), fresh = true;
    if (fresh) {
      int xa = wrap(ix, periods.x), xb = wrap(ix + 1, periods.x);
      int aa = p[p[xa] + y0], ab = p[p[xa] + y1], ba = p[p[xb] + y0], bb = p[p[xb] + y1];
      g[0] = cell_corner(p[aa + z0], y, z);
      g[1] = cell_corner(p[ba + z0], y, z);
      g[2] = cell_corner(p[ab + z0], y - 1, z);
      g[3] = cell_corner(p[bb + z0], y - 1, z);
      g[4] = cell_corner(p[aa + z1], y, z - 1);
      g[5] = cell_corner(p[ba + z1], y, z - 1);
      g[6] = cell_corner(p[ab + z1], y - 1, z - 1);
      g[7] = cell_corner(p[bb + z1], y - 1, z - 1);
      fresh = false;
    }
    double f = x - cell, f1 = f - 1;
    double u = noise_fade(f);
    double n = noise_lerp(
        w,
        noise_lerp(v, noise_lerp(u, g[0].s * f + g[0].c, g[1].s * f1 + g[1].c),
                   noise_lerp(u, g[2].s * f + g[2].c, g[3].s * f1 + g[3].c)),
        noise_lerp(v, noise_lerp(u, g[4].s * f + g[4].c, g[5].s * f1 + g[5].c),
                   noise_lerp(u, g[6].s * f + g[6].c, g[7].s * f1 + g[7].c)));
    out[i] += amplitude * n;
  }
}

}  // namespace

void fractal_noise_row(double x0, double x_step, double y, double z, const noise_periods& periods,
                       int32_t count, double* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = 0;
  double amplitude = 1, scale = 1;
  for (int k = 0; k < 6; ++k) {
    noise_row_octave(x0, x_step, scale, y * scale, z * scale, periods, amplitude, count, out);
    amplitude *= 0.5;
    scale *= 2;
  }
}

double weather_noise(double t) {
  static constexpr double factors[4] = {1.0, 1.2, -1.3, 0.8};
  static constexpr noise_periods periods{256, 256, 256};
  double sum = 0, amplitude = 1;
  for (int k = 0; k < 4; ++k) {
    double s = t * double(1 << k) * factors[k];
    sum += amplitude * improved_noise(s, s, s, periods);
    amplitude *= 0.5;
  }
  return sum;
}
