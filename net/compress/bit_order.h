// Huffman codes go out least significant bit first, while their canonical
// values are built most significant first: both sides reverse them.
#pragma once

#include <cstdint>

// The low n bits of code in reverse order.
constexpr uint32_t reverse_bits(uint32_t code, uint32_t n) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; i++) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}
