// The scale and its inverse as a fraction per n.
#include "gui/ui_scale.h"

#include <atomic>

#include "core/fatal.h"

namespace {

struct scale_fraction {
  int32_t mult, shift;
};

// Indexed by n; row 0 is never used.
constexpr scale_fraction SCALE_FRACTIONS[5] = {{1, 0}, {1, 0}, {1, 1}, {10923, 15}, {1, 2}};

std::atomic<int32_t> scale_n{1};

}  // namespace

void set_ui_scale(int32_t n) {
  fatal_check(n >= 1 && n <= 4, "set_ui_scale with a scale outside 1..4");
  scale_n.store(n, std::memory_order_relaxed);
}

int32_t ui_scale() { return scale_n.load(std::memory_order_relaxed); }

int32_t scale_length(int32_t v) { return v * ui_scale(); }

int32_t unscale_length(int32_t v) {
  const scale_fraction& f = SCALE_FRACTIONS[ui_scale()];
  // |v| x 10923 stays below 2^31 for every pixel size of a screen; the
  // product is taken in 64 bits all the same.
  if (v >= 0) return static_cast<int32_t>((static_cast<int64_t>(v) * f.mult) >> f.shift);
  return -static_cast<int32_t>((-static_cast<int64_t>(v) * f.mult) >> f.shift);
}
