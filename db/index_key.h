// Index definitions and keys: how record fields become byte strings that sort
// in the fields' natural order, and how a key is compressed part by part.
#pragma once

#include <cstdint>
#include <span>

#include "db/schema.h"

constexpr int max_key_length = 116;
constexpr int max_key_parts = 32;

// Encoding flag bits of a key part.
constexpr uint8_t key_reverse = 1;     // little to big endian (with key_units: swap each unit)
constexpr uint8_t key_flip_top = 2;    // invert the top bit of the first byte
constexpr uint8_t key_clear_zero = 4;  // clear everything after the first zero byte
constexpr uint8_t key_units = 8;       // 2-byte units (clear after the first zero unit)
constexpr uint8_t key_float = 16;      // negate negative values before the flip

// Compression flags of a key part.
constexpr uint8_t compress_zero_bytes = 1;  // trailing zero bytes removed
constexpr uint8_t compress_repeat = 2;      // trailing run of one byte kept as one byte
constexpr uint8_t compress_zero_units = 4;  // trailing zero units removed

constexpr uint8_t index_prefix_compression = 1;

struct index_part {
  uint16_t offset;
  uint16_t width;
  uint8_t encoding;
  uint8_t compression;
};

// The index definition block, decoded.
struct index_definition {
  char name[32];
  uint16_t key_length;
  uint8_t flags;
  uint8_t part_count;
  uint8_t compressed_count;
  index_part parts[max_key_parts];
};

// A decoded node entry.
struct working_entry {
  uint8_t removal[max_key_parts];  // per compressed part, bytes cut from its end
  uint8_t key[max_key_length];     // the compressed key
  uint32_t stored_length;          // bytes of key in use
  int64_t record;
  int64_t child;
};

uint8_t encoding_flags_for_type(uint8_t type);
uint8_t compression_flag_for_type(uint8_t type, uint32_t width);

// Encodes one field value (width bytes) into its key form.
void encode_key_part(uint8_t encoding, const uint8_t* value, uint32_t width, uint8_t* out);

// Builds the key of a record: the parts concatenated, zero beyond the key length.
void build_index_key(const index_definition& def, std::span<const uint8_t> record,
                     uint8_t key[max_key_length]);

// Cuts each compressed part of a key as its flag says.
void compress_index_key(const index_definition& def, const uint8_t* key, working_entry& out);

// Restores the full key of an entry; -233 or -236 when the stored lengths are wrong.
int expand_entry_key(const index_definition& def, const working_entry& entry,
                     uint8_t key[max_key_length]);

// The 512-byte definition block and back. Loading checks it (-254).
void store_index_definition(const index_definition& def, uint8_t block[512]);
int load_index_definition(const uint8_t block[512], uint32_t record_length, index_definition& out);
