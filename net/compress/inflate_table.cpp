// Table building for the decompressor: canonical codes from code lengths,
// indexed by their bits in stream order (least significant first), with a
// subtable under each primary entry that long codes share.
#include <array>
#include <cstring>

#include "net/compress/bit_order.h"
#include "net/compress/compress.h"
#include "net/compress/inflate_internal.h"

namespace {

// The low n (at most 16) bits of code in reverse order, through a byte table.
constexpr auto reversed_bytes = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) t[i] = uint8_t(reverse_bits(i, 8));
  return t;
}();

inline uint32_t reverse_bits_fast(uint32_t code, uint32_t n) {
  uint32_t r = uint32_t(reversed_bytes[code & 0xff]) << 8 | reversed_bytes[(code >> 8) & 0xff];
  return r >> (16 - n);
}

}  // namespace

int inflate_build_table(const uint8_t* lengths, uint32_t symbols, const uint32_t* templates,
                        uint32_t primary_bits, uint32_t* table) {
  // Two halves counted apart: runs of equal lengths do not wait on one counter.
  uint32_t per_length[16] = {}, per_length_odd[16] = {};
  uint32_t s = 0;
  for (; s + 1 < symbols; s += 2) {
    per_length[lengths[s]]++;
    per_length_odd[lengths[s + 1]]++;
  }
  if (s < symbols) per_length[lengths[s]]++;
  for (int l = 0; l < 16; l++) per_length[l] += per_length_odd[l];
  per_length[0] = 0;
  // More codes than the bit patterns allow cannot be decoded.
  int32_t left = 1;
  for (int l = 1; l <= 15; l++) {
    left = 2 * left - int32_t(per_length[l]);
    if (left < 0) return INFLATE_ERROR_OVERSUBSCRIBED;
  }
  // A complete code writes every entry of every table; only an incomplete
  // one leaves patterns that must read as missing.
  const bool complete = left == 0;
  uint32_t next_code[16];
  uint32_t offset[17];
  uint32_t code = 0;
  offset[1] = 0;
  for (int l = 1; l <= 15; l++) {
    code = (code + per_length[l - 1]) << 1;
    next_code[l] = code;
    offset[l + 1] = offset[l] + per_length[l];
  }
  // The symbols in canonical order: by length, then by value.
  uint16_t sorted[320];
  for (s = 0; s < symbols; s++) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = uint16_t(s);
  }

  // The primary table grows from two entries: the codes of each length go
  // into a table of 2^length entries, which is then doubled, so that every
  // shorter code repeats under every longer pattern it prefixes.
  const uint32_t primary_size = 1u << primary_bits;
  const uint32_t primary_mask = primary_size - 1;
  const uint32_t missing = inflate_entry(INFLATE_ENTRY_MISSING, 0, 0);
  table[0] = table[1] = missing;
  uint32_t size = 2, next = 0;
  for (uint32_t l = 1; l <= primary_bits; l++) {
    if (l > 1) {
      memcpy(table + size, table, size * sizeof *table);
      size *= 2;
    }
    for (uint32_t k = 0; k < per_length[l]; k++) {
      uint32_t sym = sorted[next++];
      table[reverse_bits_fast(next_code[l]++, l)] = templates[sym] | l;
    }
  }
  if (next == offset[16]) return 0;

  // Long codes: the longest under each primary entry sizes its subtable.
  uint8_t longest[1u << INFLATE_LITLEN_BITS];
  memset(longest, 0, primary_size);
  uint32_t codes[320];
  const uint32_t first_long = next;
  for (uint32_t i = first_long; i < offset[16]; i++) {
    uint32_t l = lengths[sorted[i]];
    codes[i] = reverse_bits_fast(next_code[l]++, l);
    uint8_t& m = longest[codes[i] & primary_mask];
    if (l > m) m = uint8_t(l);
  }
  uint32_t next_sub = primary_size;
  for (uint32_t i = first_long; i < offset[16]; i++) {
    uint32_t sym = sorted[i];
    uint32_t l = lengths[sym];
    uint32_t r = codes[i];
    uint32_t prefix = r & primary_mask;
    // Bit 7 of longest marks a prefix whose subtable exists.
    uint32_t sub_bits = (longest[prefix] & 0x7f) - primary_bits;
    if ((longest[prefix] & 0x80) == 0) {
      longest[prefix] |= 0x80;
      uint32_t sub_size = 1u << sub_bits;
      if (!complete)
        for (uint32_t j = 0; j < sub_size; j++) table[next_sub + j] = missing;
      table[prefix] = inflate_entry(INFLATE_ENTRY_LINK, sub_bits, next_sub) | primary_bits;
      next_sub += sub_size;
    }
    uint32_t start = inflate_entry_value(table[prefix]);
    uint32_t e = templates[sym] | (l - primary_bits);
    for (uint32_t j = r >> primary_bits; j < (1u << sub_bits); j += 1u << (l - primary_bits))
      table[start + j] = e;
  }
  return 0;
}
