// Random numbers from the kernel's source (one caller at a time, under the
// source's own lock in platform/random.cpp).
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "platform/random.h"

void random_bytes(std::span<uint8_t> buffer) {
  if (random_fill(buffer) != 0) fatal_check_failed("random_bytes: the system's generator failed");
}

void random_bytes(void* buffer, size_t n) {
  if (n == 0) return;
  random_bytes(std::span<uint8_t>(static_cast<uint8_t*>(buffer), n));
}

int64_t random_in_range(int64_t low, int64_t high) {
  if (low > high) fatal_check_failed("random_in_range: low > high");
  // The span may be anything up to 2^32; wider spans would skip values.
  uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  if (span > (uint64_t(1) << 32)) fatal_check_failed("random_in_range: span wider than 32 bits");
  uint8_t b[4];
  random_bytes(b, 4);
  uint32_t r = load_u32(b);
  return static_cast<int64_t>(static_cast<uint64_t>(low) + r % span);
}
