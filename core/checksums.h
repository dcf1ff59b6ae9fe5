// MD5, CRC-32 and Adler-32: the small digests and checksums every part shares.
// Running values belong to the caller, so a checksum can be carried across
// any number of calls over consecutive pieces of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// MD5 state: four state words, the 64-bit bit count as two words (low first),
// and the pending partial block.
struct md5_context {
  uint32_t state[4];
  uint32_t bit_count[2];
  uint8_t buffer[64];
};
static_assert(sizeof(md5_context) == 88);

// Zeroes the context and sets the standard initial state.
void md5_init(md5_context& context);
// Feeds any number of bytes (including none).
void md5_update(md5_context& context, std::span<const uint8_t> data);
// Pads, writes the 16-byte digest and wipes the context.
void md5_final(md5_context& context, uint8_t digest[16]);

// Reflected CRC-32 (polynomial 0xEDB88320). The running value starts at 0;
// it is complemented on entry and exit, so consecutive calls give the CRC of
// the whole.
void crc32_update(uint32_t& crc, std::span<const uint8_t> data);

// Adler-32 (modulus 65521): low 16 bits the byte sum, high 16 bits the sum of
// sums. The running value starts at 1.
void adler32_update(uint32_t& adler, std::span<const uint8_t> data);

// How many times this process has built the CRC-32 tables (0 or 1); lets the
// tests see that concurrent first users share one build.
uint32_t crc32_table_build_count();

// Makes CRC-32 and Adler-32 use their portable loops even where the CPU
// offers carry-less multiplication or AVX2 (tests, benchmarks); returns the
// previous setting.
bool checksums_force_portable(bool on);
