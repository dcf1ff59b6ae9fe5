// Jobs as a peer puts them on a channel, for the tests: the job type in the
// first four bytes (little-endian), then the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A job `size` bytes long in all, the rest after the type `fill`. A job
// shorter than four bytes keeps the type's low bytes that fit, so the
// refusal of a cut type can be tested too.
inline std::vector<uint8_t> job_of(uint32_t type, size_t size, uint8_t fill = 0) {
  std::vector<uint8_t> j(size, fill);
  for (size_t i = 0; i < 4 && i < size; i++) j[i] = uint8_t(type >> (8 * i));
  return j;
}

// The type, then the body's bytes.
inline std::vector<uint8_t> job_with_body(uint32_t type, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> j = job_of(type, 4);
  j.insert(j.end(), body.begin(), body.end());
  return j;
}
