// Decode tables of the decompressor. An entry tells how many bits its code
// takes, what it decodes to and how many extra bits follow:
//   bits 0-3   code bits to drop (for a link: the primary table's bits)
//   bits 4-7   kind (INFLATE_ENTRY_)
//   bits 8-12  extra bits of a length or distance (for a link: subtable bits)
//   bits 16-31 literal byte, length or distance base, or subtable start
#pragma once

#include <cstdint>

constexpr uint32_t INFLATE_ENTRY_LITERAL = 0;
constexpr uint32_t INFLATE_ENTRY_BASE = 1;       // a length or distance: base plus extra bits
constexpr uint32_t INFLATE_ENTRY_END = 2;        // end of block
constexpr uint32_t INFLATE_ENTRY_LINK = 3;       // continue in a subtable
constexpr uint32_t INFLATE_ENTRY_MISSING = 4;    // no code has these bits
constexpr uint32_t INFLATE_ENTRY_DEFLATE64 = 5;  // distance 30 or 31 in a standard stream

constexpr uint32_t inflate_entry(uint32_t kind, uint32_t extra, uint32_t value) {
  return kind << 4 | extra << 8 | value << 16;
}
inline uint32_t inflate_entry_bits(uint32_t e) { return e & 0xf; }
inline uint32_t inflate_entry_kind(uint32_t e) { return (e >> 4) & 0xf; }
inline uint32_t inflate_entry_extra(uint32_t e) { return (e >> 8) & 0x1f; }
inline uint32_t inflate_entry_value(uint32_t e) { return e >> 16; }

constexpr uint32_t INFLATE_LITLEN_BITS = 11;
constexpr uint32_t INFLATE_DIST_BITS = 8;
constexpr uint32_t INFLATE_CODELEN_BITS = 7;
// A subtable holds at most 2^(15 - primary bits) entries and each needs a
// code of its own longer than the primary bits.
constexpr uint32_t INFLATE_LITLEN_TABLE =
    (1u << INFLATE_LITLEN_BITS) + 288 * (1u << (15 - INFLATE_LITLEN_BITS));
constexpr uint32_t INFLATE_DIST_TABLE =
    (1u << INFLATE_DIST_BITS) + 32 * (1u << (15 - INFLATE_DIST_BITS));
constexpr uint32_t INFLATE_CODELEN_TABLE = 1u << INFLATE_CODELEN_BITS;

// Builds the table of a code from its lengths (0 = unused, at most 15).
// templates[s] is symbol s's entry without its bit count. Incomplete codes
// are accepted: their unused bit patterns decode as INFLATE_ENTRY_MISSING.
// Returns 0 or INFLATE_ERROR_OVERSUBSCRIBED.
int inflate_build_table(const uint8_t* lengths, uint32_t symbols, const uint32_t* templates,
                        uint32_t primary_bits, uint32_t* table);
