// Whether a stored or received field is all zero bytes: the empty signature,
// id or key that many rows use for "none".
#pragma once

#include <cstddef>
#include <cstdint>

inline bool bytes_are_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != 0) return false;
  return true;
}
