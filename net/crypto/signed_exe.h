// Signed program files. A program file ends its signed form with a block:
// the 8-byte marker "Htdt4za7" and 256 signature bytes, a number below the
// signing modulus, little endian. The signature is the system's RSA
// signing of the SHA-256 digest of every other byte of the file, with the
// file length mixed in three times. The block is the last occurrence of the
// marker that leaves room for the 256 bytes; on Linux the signing tool
// appends it to the linked program (the loader ignores trailing bytes).
//
// executable_authentication_successful checks against the built-in public
// key, which the build generates from its signing key (object library
// kerova_exe_key, linked into every program that checks signatures). A
// program linked without it has no key, and every check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/crypto/rsa.h"

inline constexpr std::string_view EXECUTABLE_SIGNATURE_MARKER = "Htdt4za7";
inline constexpr size_t EXECUTABLE_SIGNATURE_SIZE = 256;
inline constexpr uint32_t EXECUTABLE_KEY_EXPONENT = 65537;

// The built-in key: 512 hexadecimal digits of the 2048-bit modulus, or null
// in a program linked without one.
const char* executable_public_key_text();

// True when the file's signature verifies with the built-in key.
bool executable_authentication_successful(std::span<const uint8_t> file,
                                          std::span<const uint8_t> marker);
bool executable_authentication_successful(std::span<const uint8_t> file, std::string_view marker);

// The same check with a given key.
bool verify_executable_signature(std::span<const uint8_t> file, std::span<const uint8_t> marker,
                                 const rsa_public_key& key);

// Position of the signature block's marker: the highest position that
// leaves the 256 signature bytes after it; -1 when there is none.
long long find_signature_marker(std::span<const uint8_t> file, std::span<const uint8_t> marker);

// The digest the signature covers, for a block whose marker ends at marker_end.
void compute_executable_digest(std::span<const uint8_t> file, size_t marker_end,
                               uint8_t digest[32]);

// Signs in place: fills the 256 bytes after the file's block marker.
// -1 without a block, -2 when the key cannot sign (invalid, or its modulus
// is not 2048 bits).
int sign_executable(std::span<uint8_t> file, std::span<const uint8_t> marker,
                    const rsa_private_key& key);

// The built-in key as an RSA key; -1 when there is none or its text is not
// a 2048-bit modulus.
int load_executable_public_key(rsa_public_key& key);
