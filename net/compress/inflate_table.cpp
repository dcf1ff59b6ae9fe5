// Table building for the decompressor: canonical codes from code lengths,
// indexed by their bits in stream order (least significant first), with a
// subtable under each primary entry that long codes share.
#include <cstring>

#include "net/compress/bit_order.h"
#include "net/compress/compress.h"
#include "net/compress/inflate_internal.h"

int inflate_build_table(const uint8_t* lengths, uint32_t symbols, const uint32_t* templates,
                        uint32_t primary_bits, uint32_t* table) {
  uint32_t per_length[16] = {};
  for (uint32_t s = 0; s < symbols; s++) per_length[lengths[s]]++;
  per_length[0] = 0;
  // More codes than the bit patterns allow cannot be decoded.
  int32_t left = 1;
  for (int l = 1; l <= 15; l++) {
    left = 2 * left - int32_t(per_length[l]);
    if (left < 0) return INFLATE_ERROR_OVERSUBSCRIBED;
  }
  uint32_t next_code[16];
  uint32_t code = 0;
  for (int l = 1; l <= 15; l++) {
    code = (code + per_length[l - 1]) << 1;
    next_code[l] = code;
  }

  const uint32_t primary_size = 1u << primary_bits;
  const uint32_t primary_mask = primary_size - 1;
  const uint32_t missing = inflate_entry(INFLATE_ENTRY_MISSING, 0, 0);
  for (uint32_t i = 0; i < primary_size; i++) table[i] = missing;

  // The longest code under each primary entry sizes its subtable.
  uint8_t longest[1u << INFLATE_LITLEN_BITS];
  bool any_long = false;
  uint32_t codes[320];
  for (uint32_t s = 0; s < symbols; s++) {
    uint32_t l = lengths[s];
    if (l == 0) continue;
    codes[s] = reverse_bits(next_code[l]++, l);
    if (l > primary_bits) {
      if (!any_long) memset(longest, 0, primary_size);
      any_long = true;
      uint8_t& m = longest[codes[s] & primary_mask];
      if (l > m) m = uint8_t(l);
    }
  }

  uint32_t next_sub = primary_size;
  for (uint32_t s = 0; s < symbols; s++) {
    uint32_t l = lengths[s];
    if (l == 0) continue;
    uint32_t r = codes[s];
    if (l <= primary_bits) {
      uint32_t e = templates[s] | l;
      for (uint32_t i = r; i < primary_size; i += 1u << l) table[i] = e;
      continue;
    }
    uint32_t prefix = r & primary_mask;
    uint32_t sub_bits = longest[prefix] - primary_bits;
    if (inflate_entry_kind(table[prefix]) != INFLATE_ENTRY_LINK) {
      uint32_t size = 1u << sub_bits;
      for (uint32_t i = 0; i < size; i++) table[next_sub + i] = missing;
      table[prefix] = inflate_entry(INFLATE_ENTRY_LINK, sub_bits, next_sub) | primary_bits;
      next_sub += size;
    }
    uint32_t start = inflate_entry_value(table[prefix]);
    uint32_t e = templates[s] | (l - primary_bits);
    for (uint32_t i = r >> primary_bits; i < (1u << sub_bits); i += 1u << (l - primary_bits))
      table[start + i] = e;
  }
  return 0;
}
