// The magic-number conversions: adding 2^23 pushes the fraction bits out of
// a float's mantissa, so the rounding of one addition does the work. The
// three terms are summed exactly and rounded once to single precision (as
// an extended-precision FPU does); a float addition per term would round
// twice and give 1 for the largest float below 1.
#include "core/float_convert.h"

#include <bit>
#include <cstdio>

#include "core/fatal.h"

namespace {

constexpr float MAGIC = 8388608.0f;  // 2^23
constexpr float ALMOST_HALF = 0.49999997f;

float magic_sum(float x) {
  // Exact in double: at most 48 significant bits for 0 <= x <= 2^23.
  return float(double(x) + double(MAGIC) - double(ALMOST_HALF));
}

float float_below(int exponent) {  // the largest float below 2^exponent
  return std::bit_cast<float>(uint32_t(exponent + 126) << 23 | 0x7fffffu);
}

struct conversion_check {
  bool fixed;  // to_fixed_1_256, else round_to_int
  float input;
  int32_t expected;
};

}  // namespace

int32_t saturate_to_int32(long double x) {
  if (!(x == x)) return 0;
  if (x <= -2147483648.0L) return INT32_MIN;
  if (x >= 2147483647.0L) return INT32_MAX;
  return int32_t(x);
}

int32_t round_to_int(float x) { return saturate_to_int32(magic_sum(x) - MAGIC); }

int32_t to_fixed_1_256(float x) { return 2 * round_to_int(x * 128.0f); }

int find_float_conversion_mismatch() {
  const conversion_check checks[] = {
      {false, 0.0f, 0},
      {false, float_below(0), 0},
      {false, 1.0f, 1},
      {false, float_below(1), 1},
      {false, 2.0f, 2},
      {false, float_below(16), 65535},
      {false, 65536.0f, 65536},
      {false, 0.0f, 0},
      {false, 1.0f, 1},
      {false, 65535.0f, 65535},
      {false, 65536.0f, 65536},
      {true, 0.0f, 0},
      {true, float_below(-7), 0},
      {true, 0.0078125f, 2},
      {true, float_below(-6), 2},
      {true, 0.015625f, 4},
      {true, float_below(16), 16777214},
      {true, 65536.0f, 16777216},
      {true, 0.0f, 0},
      {true, 0.00390625f, 0},
      {true, 0.0078125f, 2},
      {true, float_below(16), 16777214},
      {true, 65536.0f, 16777216},
  };
  int index = 0;
  for (const conversion_check& c : checks) {
    int32_t got = c.fixed ? to_fixed_1_256(c.input) : round_to_int(c.input);
    if (got != c.expected) return index;
    ++index;
  }
  return -1;
}

void float_conversion_self_test() {
  int bad = find_float_conversion_mismatch();
  if (bad < 0) return;
  char what[64];
  std::snprintf(what, sizeof what, "float conversion self test, check %d", bad);
  fatal_check_failed(what);
}
