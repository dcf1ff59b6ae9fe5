// SHA-256 and SHA-512, incremental, standard in every respect.
// SHA-256 identifies content (the first 16 bytes of a digest are a content
// signature) and tags jobs; SHA-512 serves inside the RSA padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct sha256_context {
  uint64_t total;       // message bytes already compressed (whole blocks)
  uint32_t state[8];    // H0..H7
  uint32_t buffered;    // bytes waiting in buffer, 0..63
  uint8_t buffer[128];  // pending bytes; the final padding may use two blocks
};

struct sha512_context {
  uint64_t total_low;   // message bytes compressed, low 64 bits
  uint64_t total_high;  // carry of the low half
  uint64_t state[8];    // H0..H7
  uint32_t buffered;    // bytes waiting in buffer, 0..127
  uint8_t buffer[256];
};

// Zeroes the record and sets the initial state.
void sha256_init(sha256_context& context);
// Appends any number of bytes; whole blocks are hashed straight from data.
void sha256_update(sha256_context& context, std::span<const uint8_t> data);
// Pads and writes the 32-byte big-endian digest. The context is then spent.
void sha256_final(sha256_context& context, uint8_t digest[32]);

void sha512_init(sha512_context& context);
void sha512_update(sha512_context& context, std::span<const uint8_t> data);
void sha512_final(sha512_context& context, uint8_t digest[64]);
// SHA-512 of one buffer in one call.
void sha512_digest(std::span<const uint8_t> data, uint8_t digest[64]);

// Content signature: the first 16 bytes of the SHA-256 digest of data.
void sha256_of_buffer(std::span<const uint8_t> data, uint8_t signature[16]);

// The compression paths, exposed so that tests and benchmarks can run each
// one. SHA-256 uses the CPU's SHA instructions when present; SHA-512 runs its
// message schedule in the vector unit when SSSE3 and BMI2 are present.
// Each hashes whole blocks (64 or 128 bytes) into state.
void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks);
void sha256_blocks_hardware(uint32_t state[8], const uint8_t* data, size_t blocks);
void sha512_blocks_portable(uint64_t state[8], const uint8_t* data, size_t blocks);
void sha512_blocks_vector(uint64_t state[8], const uint8_t* data, size_t blocks);
bool sha256_hardware_available();
bool sha512_vector_available();
// Makes both hashes use their portable paths even where the CPU offers more
// (tests, benchmarks); returns the previous setting.
bool sha2_force_portable(bool on);
