// Block writer of the compressor: costs each parsed block exactly as a
// stored, fixed and dynamic block, then writes the cheapest. Also the bit
// writer that carries the bits to the write callback.
#include <algorithm>
#include <array>
#include <cassert>

#include "net/compress/bit_order.h"
#include "net/compress/deflate_internal.h"

const uint16_t deflate_length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t deflate_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t deflate_dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t deflate_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace {

std::array<uint8_t, 256> make_length_codes() {
  std::array<uint8_t, 256> codes{};
  for (int c = 0; c < 29; c++) {
    int first = deflate_length_base[c] - 3;
    int last = c == 28 ? 255 : deflate_length_base[c + 1] - 4;
    for (int l = first; l <= last; l++) codes[l] = uint8_t(c);
  }
  return codes;
}

}  // namespace

const std::array<uint8_t, 256> deflate_length_code = make_length_codes();

namespace {

// Order in which the code-length code lengths are sent.
constexpr uint8_t codelen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Canonical codes from lengths, bit-reversed so that they go out through
// the least-significant-first writer most significant bit first.
void assign_codes(const uint8_t* lengths, int symbols, uint16_t* codes) {
  uint32_t per_length[DEFLATE_MAX_BITS + 1] = {};
  for (int s = 0; s < symbols; s++) per_length[lengths[s]]++;
  per_length[0] = 0;
  uint32_t next[DEFLATE_MAX_BITS + 2] = {};
  uint32_t code = 0;
  for (int l = 1; l <= DEFLATE_MAX_BITS; l++) {
    code = (code + per_length[l - 1]) << 1;
    next[l] = code;
  }
  for (int s = 0; s < symbols; s++)
    codes[s] = lengths[s] ? uint16_t(reverse_bits(next[lengths[s]]++, lengths[s])) : 0;
}

struct fixed_codes {
  uint8_t litlen_lengths[288];
  uint16_t litlen[288];
  uint8_t dist_lengths[30];
  uint16_t dist[30];
};

fixed_codes make_fixed_codes() {
  fixed_codes f{};
  for (int s = 0; s < 288; s++) f.litlen_lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (int s = 0; s < 30; s++) f.dist_lengths[s] = 5;
  assign_codes(f.litlen_lengths, 288, f.litlen);
  assign_codes(f.dist_lengths, 30, f.dist);
  return f;
}

const fixed_codes fixed = make_fixed_codes();

// A run-length coded list of code lengths: symbol in the low byte, the
// repeat count's extra value above it.
struct codelen_list {
  uint16_t items[DEFLATE_LITLEN_SYMBOLS + DEFLATE_DIST_SYMBOLS];
  int count;
};

void run_length_code(const uint8_t* lengths, int total, codelen_list& list, uint32_t* counts) {
  list.count = 0;
  auto emit = [&](uint32_t symbol, uint32_t extra) {
    list.items[list.count++] = uint16_t(symbol | (extra << 8));
    counts[symbol]++;
  };
  int i = 0;
  while (i < total) {
    uint8_t v = lengths[i];
    int run = 1;
    while (i + run < total && lengths[i + run] == v) run++;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        int n = std::min(run, 138);
        emit(18, n - 11);
        run -= n;
      }
      if (run >= 3) {
        emit(17, run - 3);
        run = 0;
      }
    } else {
      emit(v, 0);
      run--;
      while (run >= 3) {
        int n = std::min(run, 6);
        emit(16, n - 3);
        run -= n;
      }
    }
    while (run-- > 0) emit(v, 0);
  }
}

// Bits of the symbols themselves under the given code lengths, extra bits
// included.
uint64_t symbol_bits(const deflate_block& b, const uint8_t* litlen_lengths,
                     const uint8_t* dist_lengths) {
  uint64_t bits = 0;
  for (int s = 0; s < DEFLATE_LITLEN_SYMBOLS; s++) {
    uint32_t extra = s >= 257 ? deflate_length_extra[s - 257] : 0;
    bits += uint64_t(b.litlen_counts[s]) * (litlen_lengths[s] + extra);
  }
  for (int s = 0; s < DEFLATE_DIST_SYMBOLS; s++)
    bits += uint64_t(b.dist_counts[s]) * (dist_lengths[s] + deflate_dist_extra[s]);
  return bits;
}

void write_symbols(const deflate_block& b, const uint8_t* ll_len, const uint16_t* ll_code,
                   const uint8_t* d_len, const uint16_t* d_code, deflate_bit_writer& w,
                   void* context) {
  for (uint32_t i = 0; i < b.symbol_count; i++) {
    deflate_symbol s = b.symbols[i];
    if (s.distance == 0) {
      deflate_put_bits(w, context, ll_code[s.value], ll_len[s.value]);
      continue;
    }
    uint32_t lc = deflate_length_code[s.value - 3];
    uint32_t sym = 257 + lc;
    // Code and extra bits together: at most 15 + 5 bits.
    uint32_t bits = ll_code[sym] | (uint32_t(s.value - deflate_length_base[lc]) << ll_len[sym]);
    deflate_put_bits(w, context, bits, ll_len[sym] + deflate_length_extra[lc]);
    uint32_t dc = deflate_dist_code(s.distance);
    bits = d_code[dc] | (uint32_t(s.distance - deflate_dist_base[dc]) << d_len[dc]);
    deflate_put_bits(w, context, bits, d_len[dc] + deflate_dist_extra[dc]);
  }
  deflate_put_bits(w, context, ll_code[256], ll_len[256]);
}

}  // namespace

void deflate_flush_buffer(deflate_bit_writer& writer, void* context) {
  if (writer.count != 0 && writer.status == 0) {
    int taken = writer.write(context, std::span<const uint8_t>(writer.buffer, writer.count));
    if (taken != int(writer.count)) writer.status = DEFLATE_ERROR_WRITE;
  }
  writer.count = 0;
}

int deflate_write_stored_bytes(const uint8_t* bytes, uint32_t count, deflate_bit_writer& writer,
                               void* context) {
  // Zero bits up to the boundary, then every whole pending byte.
  deflate_put_bits(writer, context, 0, (8 - writer.bit_count % 8) % 8);
  while (writer.bit_count > 0) {
    if (writer.count == DEFLATE_OUTPUT_BUFFER) deflate_flush_buffer(writer, context);
    writer.buffer[writer.count++] = uint8_t(writer.bits);
    writer.bits >>= 8;
    writer.bit_count -= 8;
  }
  while (count > 0) {
    if (writer.count == DEFLATE_OUTPUT_BUFFER) deflate_flush_buffer(writer, context);
    uint32_t n = std::min(count, DEFLATE_OUTPUT_BUFFER - writer.count);
    memcpy(writer.buffer + writer.count, bytes, n);
    writer.count += n;
    bytes += n;
    count -= n;
  }
  return writer.status;
}

int deflate_finish_writer(deflate_bit_writer& writer, void* context) {
  deflate_write_stored_bytes(nullptr, 0, writer, context);
  deflate_flush_buffer(writer, context);
  return writer.status;
}

int deflate_write_block(deflate_block& b, bool final, deflate_bit_writer& w, void* context) {
  b.litlen_counts[256] = 1;

  uint8_t ll_len[DEFLATE_LITLEN_SYMBOLS];
  uint8_t d_len[DEFLATE_DIST_SYMBOLS];
  deflate_build_lengths(b.litlen_counts, DEFLATE_LITLEN_SYMBOLS, DEFLATE_MAX_BITS, ll_len);
  deflate_build_lengths(b.dist_counts, DEFLATE_DIST_SYMBOLS, DEFLATE_MAX_BITS, d_len);

  int hlit = DEFLATE_LITLEN_SYMBOLS;
  while (hlit > 257 && ll_len[hlit - 1] == 0) hlit--;
  int hdist = DEFLATE_DIST_SYMBOLS;
  while (hdist > 1 && d_len[hdist - 1] == 0) hdist--;
  uint8_t all_lengths[DEFLATE_LITLEN_SYMBOLS + DEFLATE_DIST_SYMBOLS];
  memcpy(all_lengths, ll_len, hlit);
  memcpy(all_lengths + hlit, d_len, hdist);
  codelen_list list;
  uint32_t cl_counts[DEFLATE_CODELEN_SYMBOLS] = {};
  run_length_code(all_lengths, hlit + hdist, list, cl_counts);
  uint8_t cl_len[DEFLATE_CODELEN_SYMBOLS];
  deflate_build_lengths(cl_counts, DEFLATE_CODELEN_SYMBOLS, DEFLATE_MAX_CODELEN_BITS, cl_len);
  int hclen = DEFLATE_CODELEN_SYMBOLS;
  while (hclen > 4 && cl_len[codelen_order[hclen - 1]] == 0) hclen--;

  uint64_t dynamic_bits = 17 + 3 * uint64_t(hclen) + symbol_bits(b, ll_len, d_len);
  for (int s = 0; s < DEFLATE_CODELEN_SYMBOLS; s++) {
    uint32_t extra = s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0;
    dynamic_bits += uint64_t(cl_counts[s]) * (cl_len[s] + extra);
  }
  uint64_t fixed_bits = 3 + symbol_bits(b, fixed.litlen_lengths, fixed.dist_lengths);
  uint64_t stored_bits = 8 * uint64_t(b.byte_count) + 35;

  bool dynamic = dynamic_bits < fixed_bits;
  uint64_t huffman_bits = dynamic ? dynamic_bits : fixed_bits;
  if (huffman_bits >= stored_bits) {
    // Stored blocks hold at most 65,535 bytes; a parsed block never needs more than one.
    const uint8_t* bytes = b.bytes;
    uint32_t left = b.byte_count;
    do {
      uint32_t n = std::min<uint32_t>(left, 65535);
      left -= n;
      deflate_put_bits(w, context, (final && left == 0) ? 1 : 0, 3);
      deflate_write_stored_bytes(nullptr, 0, w, context);
      deflate_put_bits(w, context, n | (uint32_t(~n & 0xffff) << 16), 32);
      deflate_write_stored_bytes(bytes, n, w, context);
      bytes += n;
    } while (left > 0);
    return w.status < 0 ? w.status : 0;
  }

  if (!dynamic) {
    deflate_put_bits(w, context, (final ? 1 : 0) | (1 << 1), 3);
    write_symbols(b, fixed.litlen_lengths, fixed.litlen, fixed.dist_lengths, fixed.dist, w,
                  context);
    return w.status < 0 ? w.status : 1;
  }

  deflate_put_bits(w, context, (final ? 1 : 0) | (2 << 1), 3);
  deflate_put_bits(w, context,
                   uint32_t(hlit - 257) | uint32_t(hdist - 1) << 5 | uint32_t(hclen - 4) << 10, 14);
  for (int i = 0; i < hclen; i++) deflate_put_bits(w, context, cl_len[codelen_order[i]], 3);
  uint16_t cl_code[DEFLATE_CODELEN_SYMBOLS];
  assign_codes(cl_len, DEFLATE_CODELEN_SYMBOLS, cl_code);
  for (int i = 0; i < list.count; i++) {
    uint32_t sym = list.items[i] & 0xff, extra = list.items[i] >> 8;
    deflate_put_bits(w, context, cl_code[sym], cl_len[sym]);
    if (sym == 16) deflate_put_bits(w, context, extra, 2);
    if (sym == 17) deflate_put_bits(w, context, extra, 3);
    if (sym == 18) deflate_put_bits(w, context, extra, 7);
  }
  uint16_t ll_code[DEFLATE_LITLEN_SYMBOLS];
  uint16_t d_code[DEFLATE_DIST_SYMBOLS];
  assign_codes(ll_len, DEFLATE_LITLEN_SYMBOLS, ll_code);
  assign_codes(d_len, DEFLATE_DIST_SYMBOLS, d_code);
  write_symbols(b, ll_len, ll_code, d_len, d_code, w, context);
  return w.status < 0 ? w.status : 2;
}
