// Serial arithmetic on the 32-bit stream offsets and the millisecond tick,
// both of which wrap modulo 2^32.
#pragma once

#include <cstdint>

// a is b or lies up to 2^31 - 1 after it.
constexpr bool seq_at_or_after(uint32_t a, uint32_t b) { return uint32_t(a - b) <= 0x7fffffffu; }
// a lies strictly after b.
constexpr bool seq_after(uint32_t a, uint32_t b) { return uint32_t(a - 1 - b) <= 0x7fffffffu; }
// The deadline is now or lies less than ten days back.
constexpr bool deadline_reached(uint32_t deadline, uint32_t now) {
  return uint32_t(now - deadline) < 864000000u;
}
