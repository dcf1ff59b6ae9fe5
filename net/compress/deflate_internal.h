// Shared by the compressor's files: the bit writer, the block symbols and
// the code tables of RFC 1951. Not part of the subsystem's public face.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "net/compress/compress.h"

constexpr int DEFLATE_LITLEN_SYMBOLS = 286;  // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int DEFLATE_DIST_SYMBOLS = 30;
constexpr int DEFLATE_CODELEN_SYMBOLS = 19;
constexpr int DEFLATE_MAX_BITS = 15;
constexpr int DEFLATE_MAX_CODELEN_BITS = 7;
constexpr uint32_t DEFLATE_OUTPUT_BUFFER = 32768;

// Output side of the compressor. Bits are gathered least significant first
// in an accumulator and moved to the 32 KB buffer four bytes at a time; the
// buffer goes to the write callback whenever it is full. After a failed
// write status is DEFLATE_ERROR_WRITE and everything else is dropped.
struct deflate_bit_writer {
  uint8_t buffer[DEFLATE_OUTPUT_BUFFER];
  uint32_t count;      // bytes in the buffer
  uint64_t bits;       // pending bits, the oldest in bit 0
  uint32_t bit_count;  // pending bits, always below 32 between calls
  compress_write_callback write;
  int status;
};

// Hands the buffer to the write callback.
void deflate_flush_buffer(deflate_bit_writer& writer, void* context);

// Appends n (at most 32) bits, least significant first.
inline void deflate_put_bits(deflate_bit_writer& writer, void* context, uint32_t value,
                             uint32_t n) {
  writer.bits |= uint64_t(value) << writer.bit_count;
  writer.bit_count += n;
  if (writer.bit_count >= 32) {
    if (writer.count + 4 > DEFLATE_OUTPUT_BUFFER) deflate_flush_buffer(writer, context);
    uint32_t word = uint32_t(writer.bits);
    uint8_t* out = writer.buffer + writer.count;
    out[0] = uint8_t(word);
    out[1] = uint8_t(word >> 8);
    out[2] = uint8_t(word >> 16);
    out[3] = uint8_t(word >> 24);
    writer.count += 4;
    writer.bits >>= 32;
    writer.bit_count -= 32;
  }
}

// Pads with zero bits to a byte boundary, then appends count bytes, handing
// the buffer to the write callback whenever it fills. Returns 0 or
// DEFLATE_ERROR_WRITE.
int deflate_write_stored_bytes(const uint8_t* bytes, uint32_t count, deflate_bit_writer& writer,
                               void* context);

// Pads to a byte boundary and hands everything left to the write callback.
int deflate_finish_writer(deflate_bit_writer& writer, void* context);

// One parsed symbol: a literal (distance 0, value the byte) or a match
// (distance 1..32768, value the length 3..258).
struct deflate_symbol {
  uint16_t distance;
  uint16_t value;
};
static_assert(sizeof(deflate_symbol) == 4);

// A parsed block with its symbol counts (end of block not counted yet).
struct deflate_block {
  const deflate_symbol* symbols;
  uint32_t symbol_count;
  const uint8_t* bytes;  // the input the block covers, for the stored form
  uint32_t byte_count;
  uint32_t litlen_counts[DEFLATE_LITLEN_SYMBOLS];
  uint32_t dist_counts[DEFLATE_DIST_SYMBOLS];
};

// Writes the block as stored, fixed or dynamic, whichever costs fewest bits.
// Returns the block type written (0, 1, 2) or DEFLATE_ERROR_WRITE.
int deflate_write_block(deflate_block& block, bool final, deflate_bit_writer& writer,
                        void* context);

// Code lengths for an alphabet from its symbol counts, limited to max_bits.
// Unused symbols get 0, but at least two symbols always get a code.
void deflate_build_lengths(const uint32_t* counts, int symbols, int max_bits, uint8_t* lengths);

// Length - 3 to its code 0..28 (symbol 257..285); 258 has a code of its own.
extern const std::array<uint8_t, 256> deflate_length_code;

// Bases and extra bits of the length symbols 257..285 and the distance
// symbols 0..29.
extern const uint16_t deflate_length_base[29];
extern const uint8_t deflate_length_extra[29];
extern const uint16_t deflate_dist_base[30];
extern const uint8_t deflate_dist_extra[30];

// Distance 1..32768 to its symbol 0..29.
inline uint32_t deflate_dist_code(uint32_t distance) {
  // Codes grow by one every half-octave: 1,2,3,4 then pairs 5-6, 7-8, 9-12 ...
  uint32_t d = distance - 1;
  if (d < 4) return d;
  uint32_t top = 31 - __builtin_clz(d);
  return 2 * top + ((d >> (top - 1)) & 1);
}
