// The tileable improved noise against a Python transcription of the 2002
// reference (run here as the peer: Python floats are the same doubles, so
// every value must match exactly), its wrap at the periods, and the row
// form the cloud images use against the single calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/noise.h"
#include "tests/net/python_peer.h"

namespace {

// The reference, transcribed: the lattice masked with 255 (no periods),
// the doubled permutation, fade, lerp and the twelve-gradient function.
const char* const REFERENCE = R"(
import math, sys
p = [151,160,137,91,90,15,131,13,201,95,96,53,194,233,7,225,140,36,103,30,69,142,8,99,37,240,
21,10,23,190,6,148,247,120,234,75,0,26,197,62,94,252,219,203,117,35,11,32,57,177,33,88,237,149,
56,87,174,20,125,136,171,168,68,175,74,165,71,134,139,48,27,166,77,146,158,231,83,111,229,122,
60,211,133,230,220,105,92,41,55,46,245,40,244,102,143,54,65,25,63,161,1,216,80,73,209,76,132,
187,208,89,18,169,200,196,135,130,116,188,159,86,164,100,109,198,173,186,3,64,52,217,226,250,
124,123,5,202,38,147,118,126,255,82,85,212,207,206,59,227,47,16,58,17,182,189,28,42,223,183,
170,213,119,248,152,2,44,154,163,70,221,153,101,155,167,43,172,9,129,22,39,253,19,98,108,110,
79,113,224,232,178,185,112,104,218,246,97,228,251,34,242,193,238,210,144,12,191,179,162,241,
81,51,145,235,249,14,239,107,49,192,214,31,181,199,106,157,184,84,204,176,115,121,50,45,127,
4,150,254,138,236,205,93,222,114,67,29,24,72,243,141,128,195,78,66,215,61,156,180]
p = p + p
def fade(t): return t * t * t * (t * (t * 6 - 15) + 10)
def lerp(t, a, b): return a + t * (b - a)
def grad(hash, x, y, z):
    h = hash & 15
    u = x if h < 8 else y
    v = y if h < 4 else (x if h == 12 or h == 14 else z)
    return (u if (h & 1) == 0 else -u) + (v if (h & 2) == 0 else -v)
def noise(x, y, z):
    X = int(math.floor(x)) & 255
    Y = int(math.floor(y)) & 255
    Z = int(math.floor(z)) & 255
    x -= math.floor(x)
    y -= math.floor(y)
    z -= math.floor(z)
    u, v, w = fade(x), fade(y), fade(z)
    A = p[X] + Y; AA = p[A] + Z; AB = p[A + 1] + Z
    B = p[X + 1] + Y; BA = p[B] + Z; BB = p[B + 1] + Z
    return lerp(w, lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                           lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
                   lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                           lerp(u, grad(p[AB + 1], x, y - 1, z - 1),
                                grad(p[BB + 1], x - 1, y - 1, z - 1))))
for line in open(sys.argv[1]):
    x, y, z = (float(t) for t in line.split())
    print(repr(noise(x, y, z)))
)";

// The peer's answers for the points, one per line; empty when it failed.
std::vector<double> reference_values(const std::vector<std::array<double, 3>>& points) {
  char path[] = "/tmp/noise_points_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "w");
  for (const auto& q : points) std::fprintf(f, "%.17g %.17g %.17g\n", q[0], q[1], q[2]);
  std::fclose(f);
  std::vector<double> values;
  const std::string text = run_python({"-c", REFERENCE, path});
  const char* t = text.c_str();
  char* end = nullptr;
  for (double v = std::strtod(t, &end); end != t; v = std::strtod(t, &end)) {
    values.push_back(v);
    t = end;
  }
  unlink(path);
  return values;
}

constexpr noise_periods EVERY_256{256, 256, 256};

TEST(ImprovedNoise, EqualsThePythonReferenceWithPeriods256) {
  std::vector<std::array<double, 3>> points = {
      {3.14, 42, 7},           {0, 0, 0},
      {0.5, 0.5, 0.5},         {-0.25, 1.75, -3.5},
      {-3.14, -42, -7},        {255.9, 255.5, 0.1},
      {256.3, -256.7, 511.2},  {1e3 + 0.123, 7.7, -19.01},
      {-1e-9, 1e-9, 0.999999}, {12.5, -0.0, 200.75},
      {-129.6, 77.3, 1.0},     {40000.37, -3.2, 8.8},
  };
  // Fractions on a grid and across cell edges, both signs.
  for (int i = 0; i < 40; ++i) {
    double t = -10.0 + i * 0.5137;
    points.push_back({t, t * 1.7 - 3, 2.25 - t * 0.61});
  }
  std::vector<double> expected = reference_values(points);
  ASSERT_EQ(expected.size(), points.size()) << "python3 peer did not answer";
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& q = points[i];
    EXPECT_EQ(improved_noise(q[0], q[1], q[2], EVERY_256), expected[i])
        << q[0] << " " << q[1] << " " << q[2];
  }
  EXPECT_EQ(improved_noise(3.14, 42, 7, EVERY_256), 0.13691995878400012);
}

// Coordinates are binary fractions so that moving them by whole periods
// is exact. The remainder keeps the sign of the lattice coordinate, so the
// wrap holds from 0 up (every texture coordinate); at period 256 the mask
// makes it hold for negative coordinates too.
TEST(ImprovedNoise, WrapsAtEachAxissPeriod) {
  struct row {
    noise_periods periods;
    double x, y, z;
  };
  const row rows[] = {
      {{8, 8, 1073741824}, 0.375, 5.625, 3.25},
      {{32, 32, 1073741824}, 31.96875, 0.0078125, 45000.5},
      {{8, 32, 1073741824}, 7.5, 30.25, 7.5},
      {{3, 5, 7}, 1.125, 2.25, 3.3125},
      {{256, 256, 256}, -2.75, -30.25, -7.5},
  };
  for (const row& r : rows) {
    double n = improved_noise(r.x, r.y, r.z, r.periods);
    double f = fractal_noise(r.x, r.y, r.z, r.periods);
    for (int k : {1, 2, 5}) {
      EXPECT_EQ(improved_noise(r.x + double(k) * r.periods.x, r.y, r.z, r.periods), n) << k;
      EXPECT_EQ(improved_noise(r.x, r.y + double(k) * r.periods.y, r.z, r.periods), n) << k;
      EXPECT_EQ(improved_noise(r.x, r.y, r.z + double(k) * r.periods.z, r.periods), n) << k;
      // The fractal sum keeps the periods at every octave.
      EXPECT_EQ(fractal_noise(r.x + double(k) * r.periods.x, r.y + double(k) * r.periods.y, r.z,
                              r.periods),
                f)
          << k;
    }
  }
  // Without the wrap the lattice would differ one period on.
  EXPECT_NE(improved_noise(0.375 + 8, 5.625, 3.25, EVERY_256),
            improved_noise(0.375, 5.625, 3.25, EVERY_256));
}

TEST(ImprovedNoise, FractalSumIsSixOctaves) {
  const noise_periods periods{8, 8, 1073741824};
  double x = 1.37, y = 6.02, z = 45123.0;
  double sum = 0, amplitude = 1, scale = 1;
  for (int k = 0; k < 6; ++k, amplitude *= 0.5, scale *= 2) {
    sum += amplitude * improved_noise(x * scale, y * scale, z * scale, periods);
  }
  EXPECT_EQ(fractal_noise(x, y, z, periods), sum);
  EXPECT_LT(std::fabs(weather_noise(12.3)), 2.0);
}

// The row form gives the single calls' values, value for value, for the
// two cloud layers' grids and for odd steps and starts.
TEST(ImprovedNoise, RowFormEqualsSingleCalls) {
  struct row {
    noise_periods periods;
    double x0, step, y, z;
    int count;
  };
  const row rows[] = {
      {{8, 8, 1073741824}, 0, 8.0 / 1024, 3 * 8.0 / 1024, 45000.0f, 1024},
      {{32, 32, 1073741824}, 0, 32.0 / 1024, 1023 * 32.0 / 1024, 45005.387f, 1024},
      {{256, 256, 256}, -7.3, 0.037, -2.5, 11.75, 700},
      {{5, 7, 9}, 2.9, 0.61, 13.1, -4.4, 100},
  };
  for (const row& r : rows) {
    std::vector<double> out(size_t(r.count));
    fractal_noise_row(r.x0, r.step, r.y, r.z, r.periods, r.count, out.data());
    int mismatches = 0;
    for (int i = 0; i < r.count; ++i) {
      mismatches += out[size_t(i)] != fractal_noise(r.x0 + double(i) * r.step, r.y, r.z, r.periods);
    }
    EXPECT_EQ(mismatches, 0) << r.periods.x << " " << r.x0;
  }
}

}  // namespace
