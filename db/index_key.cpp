// Key encoding per field type and the per-part key compression.
#include "db/index_key.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db_errors.h"

uint8_t encoding_flags_for_type(uint8_t type) {
  switch (type) {
    case field_int:
      return key_reverse | key_flip_top;
    case field_float:
      return key_reverse | key_flip_top | key_float;
    case field_uint:
      return key_reverse;
    case field_string:
      return key_clear_zero;
    case field_wstring:
      return key_reverse | key_units;
    default:
      return 0;
  }
}

uint8_t compression_flag_for_type(uint8_t type, uint32_t width) {
  if (width < 4) return 0;
  switch (type) {
    case field_string:
      return compress_zero_bytes;
    case field_wstring:
      return compress_zero_units;
    case field_char:
      return compress_repeat;
    default:
      return 0;
  }
}

void encode_key_part(uint8_t encoding, const uint8_t* value, uint32_t width, uint8_t* out) {
  if ((encoding & key_reverse) && (encoding & key_units)) {
    for (uint32_t i = 0; i + 1 < width; i += 2) {
      out[i] = value[i + 1];
      out[i + 1] = value[i];
    }
    if (width & 1) out[width - 1] = value[width - 1];
  } else if (encoding & key_reverse) {
    for (uint32_t i = 0; i < width; i++) out[i] = value[width - 1 - i];
  } else {
    std::memcpy(out, value, width);
  }
  if (encoding & key_clear_zero) {
    uint32_t i = 0;
    while (i < width && out[i] != 0) i++;
    if (i < width) std::memset(out + i, 0, width - i);
  } else if (encoding & key_units) {
    uint32_t i = 0;
    while (i + 1 < width && (out[i] | out[i + 1]) != 0) i += 2;
    if (i + 1 < width) std::memset(out + i, 0, width - i);
  }
  if ((encoding & key_float) && width > 0 && out[0] >= 0x80) {
    // Two's-complement negation of the big-endian value, then the sign bit set:
    // negative values end up ordered by falling magnitude.
    unsigned carry = 1;
    for (uint32_t i = width; i-- > 0;) {
      unsigned v = unsigned(uint8_t(~out[i])) + carry;
      out[i] = uint8_t(v);
      carry = v >> 8;
    }
    out[0] |= 0x80;
  }
  if ((encoding & key_flip_top) && width > 0) out[0] ^= 0x80;
}

void build_index_key(const index_definition& def, std::span<const uint8_t> record,
                     uint8_t key[max_key_length]) {
  std::memset(key, 0, max_key_length);
  uint32_t at = 0;
  for (int i = 0; i < def.part_count; i++) {
    const index_part& p = def.parts[i];
    // Definitions are checked against the record length when loaded.
    if (size_t(p.offset) + p.width > record.size() || at + p.width > max_key_length) return;
    encode_key_part(p.encoding, record.data() + p.offset, p.width, key + at);
    at += p.width;
  }
}

void compress_index_key(const index_definition& def, const uint8_t* key, working_entry& out) {
  uint32_t in = 0, stored = 0;
  int c = 0;
  for (int i = 0; i < def.part_count; i++) {
    const index_part& p = def.parts[i];
    uint32_t keep = p.width;
    const uint8_t* part = key + in;
    if (p.compression == compress_zero_bytes) {
      while (keep > 0 && part[keep - 1] == 0) keep--;
    } else if (p.compression == compress_zero_units) {
      while (keep >= 2 && part[keep - 1] == 0 && part[keep - 2] == 0) keep -= 2;
    } else if (p.compression == compress_repeat) {
      while (keep > 1 && part[keep - 2] == part[keep - 1]) keep--;
    }
    if (p.compression != 0) out.removal[c++] = uint8_t(p.width - keep);
    std::memcpy(out.key + stored, part, keep);
    stored += keep;
    in += p.width;
  }
  out.stored_length = stored;
}

int expand_entry_key(const index_definition& def, const working_entry& entry,
                     uint8_t key[max_key_length]) {
  if (def.compressed_count == 0) {
    // Nothing was cut: the stored key is the key.
    if (entry.stored_length != def.key_length || def.key_length > max_key_length)
      return db_err_key_lengths;
    std::memcpy(key, entry.key, def.key_length);
    std::memset(key + def.key_length, 0, max_key_length - def.key_length);
    return 0;
  }
  uint32_t in = 0, out = 0;
  int c = 0;
  for (int i = 0; i < def.part_count; i++) {
    const index_part& p = def.parts[i];
    uint32_t removed = p.compression != 0 ? entry.removal[c++] : 0;
    if (removed > p.width) return db_err_removal_count;
    uint32_t keep = p.width - removed;
    if (in + keep > entry.stored_length || out + p.width > max_key_length)
      return db_err_key_lengths;
    std::memcpy(key + out, entry.key + in, keep);
    if (removed > 0) {
      uint8_t fill = 0;
      if (p.compression == compress_repeat) {
        if (keep == 0) return db_err_removal_count;
        fill = entry.key[in + keep - 1];
      }
      std::memset(key + out + keep, fill, removed);
    }
    in += keep;
    out += p.width;
  }
  if (in != entry.stored_length) return db_err_key_lengths;
  if (out < max_key_length) std::memset(key + out, 0, max_key_length - out);
  return 0;
}

void store_index_definition(const index_definition& def, uint8_t block[512]) {
  std::memset(block, 0, 512);
  std::memcpy(block, def.name, 32);
  store_u16(block + 32, def.key_length);
  block[34] = def.flags;
  block[35] = def.part_count;
  block[36] = def.compressed_count;
  for (int i = 0; i < def.part_count; i++) {
    uint8_t* p = block + 38 + 6 * i;
    store_u16(p, def.parts[i].offset);
    store_u16(p + 2, def.parts[i].width);
    p[4] = def.parts[i].encoding;
    p[5] = def.parts[i].compression;
  }
}

int load_index_definition(const uint8_t block[512], uint32_t record_length, index_definition& out) {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.name, block, 32);
  out.key_length = load_u16(block + 32);
  out.flags = block[34];
  out.part_count = block[35];
  out.compressed_count = block[36];
  if (out.key_length < 1 || out.key_length > max_key_length) return db_err_index_block;
  if (out.part_count < 1 || out.part_count > max_key_parts) return db_err_index_block;
  uint32_t sum = 0;
  int compressed = 0;
  for (int i = 0; i < out.part_count; i++) {
    const uint8_t* p = block + 38 + 6 * i;
    index_part& part = out.parts[i];
    part.offset = load_u16(p);
    part.width = load_u16(p + 2);
    part.encoding = p[4];
    part.compression = p[5];
    if (uint32_t(part.offset) + part.width > record_length) return db_err_index_block;
    if (part.compression != 0 && part.compression != compress_zero_bytes &&
        part.compression != compress_repeat && part.compression != compress_zero_units)
      return db_err_index_block;
    if (part.compression != 0) compressed++;
    sum += part.width;
  }
  if (sum == 0 || sum > max_key_length || sum != out.key_length) return db_err_index_block;
  if (compressed != out.compressed_count) return db_err_index_block;
  return 0;
}
