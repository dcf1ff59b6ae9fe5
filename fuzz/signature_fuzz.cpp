// The signature check on arbitrary program bytes: never a crash, never a
// read outside the input. The seeds are files signed with a throwaway key
// whose public half is below (its private half was discarded), so that
// mutations start from files that verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/crypto/signed_exe.h"

static const char seed_key_hex[] =
    "9BE31A6319369BDB209FCD14D379AE0D79F78905297CA8989040F4B61F3A73B327C13905862F27225D150BA697A3C8"
    "BFB41AD55A956350EEC2A53493E7AF0C82FFBF3F0DBC429F24B9ECE3DBA60312E93A287FBFB4F2F920D8C245DC1291"
    "BE594D437AC40D837BB24542B7FF7F4EB5A9C9B74785ED687E7CFA2CDC94DE4F6BF5F2DCB024455F21E5B0D28DABA2"
    "0C608E664043C478525CD5D6F7A5B4F920E718E2D0D1AA484BF1EFB1DDE68728A9CC8DBF6692457897734564890B60"
    "2D5D8CF00F17F914FE061148135219C8C8E8352BADD3B5A35BC1712E2930BAD6D007723CD99C4332ECB11394406608"
    "62B677D3A207845C802388D8671655540C16AE9501";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rsa_public_key seed_key = [] {
    rsa_public_key k;
    k.exponent = EXECUTABLE_KEY_EXPONENT;
    if (bignum_from_hex_text(seed_key_hex, k.modulus) != 0) std::abort();
    return k;
  }();
  std::span<const uint8_t> file(data, size);
  std::span<const uint8_t> marker(
      reinterpret_cast<const uint8_t*>(EXECUTABLE_SIGNATURE_MARKER.data()),
      EXECUTABLE_SIGNATURE_MARKER.size());
  long long pos = find_signature_marker(file, marker);
  if (pos >= 0 && size_t(pos) + 8 + EXECUTABLE_SIGNATURE_SIZE > size) std::abort();
  bool with_seed_key = verify_executable_signature(file, marker, seed_key);
  if (with_seed_key && pos < 0) std::abort();
  executable_authentication_successful(file, marker);
  // A marker of another length takes the same path.
  if (size > 0) find_signature_marker(file, file.first(size < 16 ? size : 16));
  return 0;
}
