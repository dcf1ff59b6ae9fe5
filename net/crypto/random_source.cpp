#include "net/crypto/random_source.h"

#include <cstdint>
#include <span>

#include "core/fatal.h"
#include "platform/random.h"

void crypto_random_bytes(void* buffer, size_t n) {
  if (n == 0) return;
  // The same failed check, in the same words, as random_bytes.
  if (random_fill(std::span<uint8_t>(static_cast<uint8_t*>(buffer), n)) != 0)
    fatal_check_failed("random_bytes: the system's generator failed");
}
