// Signature check and signing of program files.
#include "net/crypto/signed_exe.h"

#include <cstring>

#include "core/little_endian.h"
#include "net/crypto/sha2.h"

// The generated key source defines the real one; this stands in for
// programs linked without it.
__attribute__((weak)) const char* executable_public_key_text() { return nullptr; }

long long find_signature_marker(std::span<const uint8_t> file, std::span<const uint8_t> marker) {
  const size_t m = marker.size();
  if (m == 0 || file.size() < m + EXECUTABLE_SIGNATURE_SIZE) return -1;
  for (size_t pos = file.size() - m - EXECUTABLE_SIGNATURE_SIZE + 1; pos-- > 0;) {
    if (file[pos] == marker[0] && std::memcmp(file.data() + pos, marker.data(), m) == 0)
      return (long long)pos;
  }
  return -1;
}

void compute_executable_digest(std::span<const uint8_t> file, size_t marker_end,
                               uint8_t digest[32]) {
  // The length goes in three times, so that bytes cannot move between the
  // parts or be added or cut at either end.
  uint8_t length[4];
  store_u32(length, uint32_t(file.size()));
  sha256_context c;
  sha256_init(c);
  sha256_update(c, length);
  sha256_update(c, file.first(marker_end));
  sha256_update(c, length);
  sha256_update(c, file.subspan(marker_end + EXECUTABLE_SIGNATURE_SIZE));
  sha256_update(c, length);
  sha256_final(c, digest);
}

bool verify_executable_signature(std::span<const uint8_t> file, std::span<const uint8_t> marker,
                                 const rsa_public_key& key) {
  long long pos = find_signature_marker(file, marker);
  if (pos < 0) return false;
  const size_t marker_end = size_t(pos) + marker.size();
  uint8_t digest[32];
  compute_executable_digest(file, marker_end, digest);
  big_number signature;
  bignum_from_bytes(file.subspan(marker_end, EXECUTABLE_SIGNATURE_SIZE), signature);
  uint8_t signed_digest[RSA_SECRET_SIZE];
  if (rsa_verify_secret(signature, signed_digest, key) != 0) return false;
  return std::memcmp(signed_digest, digest, sizeof digest) == 0;
}

int sign_executable(std::span<uint8_t> file, std::span<const uint8_t> marker,
                    const rsa_private_key& key) {
  long long pos = find_signature_marker(file, marker);
  if (pos < 0) return -1;
  if (!rsa_private_key_is_valid(key) || bignum_bit_length(key.n) != 8 * EXECUTABLE_SIGNATURE_SIZE)
    return -2;
  const size_t marker_end = size_t(pos) + marker.size();
  uint8_t digest[32];
  compute_executable_digest(file, marker_end, digest);
  big_number signature;
  if (rsa_sign_secret(digest, signature, key) != 0) return -2;
  bignum_to_bytes_padded(signature, file.subspan(marker_end, EXECUTABLE_SIGNATURE_SIZE));
  return 0;
}
