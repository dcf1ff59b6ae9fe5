// The check against the built-in key.
#include <cstring>

#include "net/crypto/signed_exe.h"

int load_executable_public_key(rsa_public_key& key) {
  key.exponent = EXECUTABLE_KEY_EXPONENT;
  key.modulus.count = 0;
  const char* text = executable_public_key_text();
  if (text == nullptr || bignum_from_hex_text(text, key.modulus) != 0 ||
      bignum_bit_length(key.modulus) != 8 * EXECUTABLE_SIGNATURE_SIZE)
    return -1;
  return 0;
}

bool executable_authentication_successful(std::span<const uint8_t> file,
                                          std::span<const uint8_t> marker) {
  rsa_public_key key;
  if (load_executable_public_key(key) != 0) return false;
  return verify_executable_signature(file, marker, key);
}

bool executable_authentication_successful(std::span<const uint8_t> file, std::string_view marker) {
  return executable_authentication_successful(
      file,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(marker.data()), marker.size()));
}
