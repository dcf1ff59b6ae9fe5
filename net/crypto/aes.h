// AES block cipher on 16-byte blocks with 16-, 24- or 32-byte keys.
// Blocks and keys are plain byte strings in the standard's order; callers
// build their own modes (frame headers, job key streams, block scrambler).
// No state is kept: any number of threads may call these at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Round keys 0..Nr; each word holds four schedule bytes with byte 0 of the
// word (its low byte) first, so the record is the expanded key as bytes.
// Room for the 14 rounds of a 32-byte key.
struct alignas(16) aes_key_schedule {
  uint32_t round_keys[15][4];
  uint32_t round_count;  // 10, 12 or 14
};

// Zeroes the schedule, stores the round count (key bytes / 4 + 6) and fills
// the round keys. A key of another length than 16, 24 or 32 bytes is a
// programming error and stops the process.
void aes_expand_key(std::span<const uint8_t> key, aes_key_schedule& schedule);

// Encrypts one block with an expanded schedule; round_count is the value the
// expansion stored. input and output may be the same buffer.
void aes_encrypt(const uint8_t input[16], uint8_t output[16], const aes_key_schedule& schedule,
                 uint32_t round_count);

// Turns an expanded schedule into the decryption schedule, in place (the
// schedule of the equivalent inverse cipher); it then only serves aes_decrypt.
void aes_invert_key_schedule(aes_key_schedule& schedule);

// Decrypts one block with an inverted schedule. input and output may be the
// same buffer.
void aes_decrypt(const uint8_t input[16], uint8_t output[16], const aes_key_schedule& schedule,
                 uint32_t round_count);

// One-call forms: expand the key on every call (nothing is cached).
void aes_encrypt_block(uint8_t output[16], const uint8_t input[16], std::span<const uint8_t> key);
void aes_decrypt_block(uint8_t output[16], const uint8_t input[16], std::span<const uint8_t> key);

// The block functions use the CPU's AES instructions where present and
// portable tables otherwise; both give the same bytes. Forcing the portable
// path serves the tests and benchmarks; returns the previous setting.
bool aes_hardware_available();
bool aes_force_portable(bool on);
// True when the block functions currently take the CPU's instructions.
bool aes_hardware_in_use();
