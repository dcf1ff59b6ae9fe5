// The decompressor: raw deflate streams (and, on request, the 64 KB-window
// variant). Codes are decoded through lookup tables; output is produced
// into one buffer that keeps the window of history in front of the bytes not
// yet handed to the write callback, so that matches copy straight from it.
//
// Input bits come through a 64-bit buffer. Past the end of the input it is
// filled with zero bytes that are counted (overrun); a decode that consumes
// any of them fails with INFLATE_ERROR_INPUT_ENDED, never reads past a buffer.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/little_endian.h"
#include "net/compress/compress.h"
#include "net/compress/inflate_internal.h"

namespace {

constexpr uint32_t INPUT_BUFFER = 32768;
constexpr uint32_t OUTPUT_CHUNK = 65536;  // produced between two hand-overs to the write callback
constexpr uint32_t OUTPUT_SLACK = 512;    // a match of 258 plus the overshoot of word copies
constexpr uint32_t FAST_INPUT_MARGIN = 16;  // two 8-byte loads, the second at most 7 bytes on
constexpr uint32_t LARGE_WINDOW = 65536;
constexpr uint32_t OUTPUT_SIZE = LARGE_WINDOW + OUTPUT_CHUNK + OUTPUT_SLACK;
constexpr uint32_t MAX_LENGTH = 258;
constexpr uint32_t CODELEN_HEADER_MAX = 318;  // the most code lengths a header may carry

constexpr uint8_t codelen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t dist_extra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

struct inflate_state {
  void* context;
  compress_read_callback read;
  compress_write_callback write;
  bool large_window;

  uint8_t input[INPUT_BUFFER];
  const uint8_t* in_next;
  const uint8_t* in_end;
  bool input_ended;
  uint64_t bitbuf;
  uint32_t bitcount;
  uint32_t overrun;  // zero bytes put into bitbuf after the input ended

  std::unique_ptr<uint8_t[]> out;  // OUTPUT_SIZE bytes, kept with the state
  uint32_t window;     // history kept: 32 KB, or 64 KB for the large window
  uint32_t out_pos;    // next byte produced; always at least window
  uint32_t out_limit;  // beyond this position the buffer is handed over first
  // Below this position the buffer holds no history yet: a match reaching
  // there must read zeros, which are written only then (zero_history).
  uint32_t history_start;

  bool fixed_tables;     // litlen and dist hold the fixed codes
  int templates_kind;    // large_window the templates were made for, -1 none yet
  uint32_t litlen_templates[288];
  uint32_t dist_templates[32];
  uint32_t codelen_templates[19];
  uint32_t litlen[INFLATE_LITLEN_TABLE];
  uint32_t dist[INFLATE_DIST_TABLE];
  uint32_t codelen[INFLATE_CODELEN_TABLE];
  uint8_t lengths[320];
};

// Tops bitbuf up to at least 56 bits one byte at a time, fetching input as
// needed and zero bytes once it has ended.
void refill_slow(inflate_state& s) {
  while (s.bitcount < 56) {  // at most 63, as the fast refill needs
    if (s.in_next < s.in_end) {
      s.bitbuf |= uint64_t(*s.in_next++) << s.bitcount;
      s.bitcount += 8;
    } else if (!s.input_ended) {
      int got = s.read(s.context, std::span<uint8_t>(s.input, INPUT_BUFFER));
      if (got < 1 || uint32_t(got) > INPUT_BUFFER) {
        s.input_ended = true;
      } else {
        s.in_next = s.input;
        s.in_end = s.input + got;
      }
    } else {
      s.bitcount += 8;
      s.overrun++;
    }
  }
}

inline bool consumed_overrun(const inflate_state& s) { return 8 * s.overrun > s.bitcount; }

inline void drop_bits(inflate_state& s, uint32_t n) {
  s.bitbuf >>= n;
  s.bitcount -= n;
}

int read_bits(inflate_state& s, uint32_t n, uint32_t& value) {
  if (s.bitcount < n) refill_slow(s);
  value = uint32_t(s.bitbuf & ((uint64_t(1) << n) - 1));
  drop_bits(s, n);
  return consumed_overrun(s) ? INFLATE_ERROR_INPUT_ENDED : 0;
}

// Decodes one code through a table, one symbol at a time with every check.
int decode_slow(inflate_state& s, const uint32_t* table, uint32_t primary_bits, uint32_t& entry) {
  if (s.bitcount < 15) refill_slow(s);
  uint32_t e = table[s.bitbuf & ((1u << primary_bits) - 1)];
  uint32_t used = 0;
  if (inflate_entry_kind(e) == INFLATE_ENTRY_LINK) {
    used = primary_bits;
    e = table[inflate_entry_value(e) +
              ((s.bitbuf >> primary_bits) & ((1u << inflate_entry_extra(e)) - 1))];
  }
  if (inflate_entry_kind(e) == INFLATE_ENTRY_MISSING) {
    // Bits beyond the end may be what makes the code look missing.
    bool short_input = s.input_ended && s.bitcount - 8 * std::min(s.overrun, s.bitcount / 8) < 15;
    return short_input ? INFLATE_ERROR_INPUT_ENDED : INFLATE_ERROR_MISSING_CODE;
  }
  drop_bits(s, used + inflate_entry_bits(e));
  if (consumed_overrun(s)) return INFLATE_ERROR_INPUT_ENDED;
  entry = e;
  return 0;
}

// Hands the produced bytes to the write callback and keeps the window of
// history at the front of the buffer.
int flush_output(inflate_state& s, bool last = false) {
  uint32_t n = s.out_pos - s.window;
  if (n == 0) return 0;
  int taken = s.write(s.context, std::span<const uint8_t>(s.out.get() + s.window, n));
  if (taken != int(n)) return INFLATE_ERROR_WRITE;
  if (last) return 0;  // no more matches: the history is not needed
  memmove(s.out.get(), s.out.get() + n, s.window);
  s.out_pos = s.window;
  s.history_start = 0;  // more than a window was produced before any hand-over
  return 0;
}

// A match reaches before the first byte produced: the history it reads is
// the zeros of a fresh window.
[[gnu::noinline]] void zero_history(inflate_state& s) {
  memset(s.out.get(), 0, s.history_start);
  s.history_start = 0;
}

// Copies a match of at most 258 bytes; may write up to 31 bytes past its end.
inline void copy_match(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    // Sixteen bytes a step (SSE2 loads and stores: every x86-64 has them),
    // the first two without a test: most matches end within them.
    memcpy(dst, src, 16);
    memcpy(dst + 16, src + 16, 16);
    for (uint32_t n = 32; n < length; n += 16) memcpy(dst + n, src + n, 16);
  } else if (distance >= 8) {
    for (uint32_t n = 0; n < length; n += 8) memcpy(dst + n, src + n, 8);
  } else if (distance == 1) {
    memset(dst, src[0], length);
  } else {
    for (uint32_t n = 0; n < length; n++) dst[n] = src[n];
  }
}

// Copies a match of any length, handing over the buffer between pieces.
int copy_long_match(inflate_state& s, uint32_t distance, uint32_t length) {
  if (distance > s.out_pos - s.history_start) zero_history(s);
  while (length > 0) {
    if (s.out_pos > s.out_limit) {
      int rc = flush_output(s);
      if (rc < 0) return rc;
    }
    uint32_t n = std::min(length, MAX_LENGTH);
    copy_match(s.out.get() + s.out_pos, distance, n);
    s.out_pos += n;
    length -= n;
  }
  return 0;
}

// Finishes a length symbol: its extra bits, the distance and the copy.
int decode_match_slow(inflate_state& s, uint32_t e) {
  uint32_t extra;
  int rc = read_bits(s, inflate_entry_extra(e), extra);
  if (rc < 0) return rc;
  uint32_t length = inflate_entry_value(e) + extra;
  if (!s.large_window && length == MAX_LENGTH && inflate_entry_extra(e) == 5)
    return INFLATE_ERROR_LARGE_WINDOW;
  uint32_t d;
  rc = decode_slow(s, s.dist, INFLATE_DIST_BITS, d);
  if (rc < 0) return rc;
  if (inflate_entry_kind(d) == INFLATE_ENTRY_DEFLATE64) return INFLATE_ERROR_LARGE_WINDOW;
  rc = read_bits(s, inflate_entry_extra(d), extra);
  if (rc < 0) return rc;
  return copy_long_match(s, inflate_entry_value(d) + extra, length);
}

// Decodes the codes of one Huffman block up to its end-of-block code.
int decode_codes(inflate_state& s) {
  const uint32_t* lt = s.litlen;
  const uint32_t* dt = s.dist;
  constexpr uint32_t lmask = (1u << INFLATE_LITLEN_BITS) - 1;
  constexpr uint32_t dmask = (1u << INFLATE_DIST_BITS) - 1;
  for (;;) {
    // Fast loop: plenty of input in the buffer and room for a whole match,
    // so no test per bit or per byte. Each round refills at most twice.
    uint64_t bitbuf = s.bitbuf;
    uint32_t bitcount = s.bitcount;
    const uint8_t* in = s.in_next;
    uint8_t* out = s.out.get();
    uint32_t pos = s.out_pos;
    // Copies of the state's fields: the byte stores below could alias them,
    // which would make the compiler reload each one every round.
    const uint8_t* const in_end = s.in_end;
    const uint32_t out_limit = s.out_limit;
    const bool large_window = s.large_window;
    uint32_t history_start = s.history_start;
    int status = 1;  // 1: leave the fast loop and go on slowly
    while (in_end - in >= FAST_INPUT_MARGIN && pos <= out_limit) {
      bitbuf |= load_u64(in) << bitcount;
      in += (63 - bitcount) >> 3;
      bitcount |= 56;
      uint32_t e;
      for (;;) {
        e = lt[bitbuf & lmask];
        if ((e & 0xf0) == 0) {
          // The common case in one test: a literal straight from the primary table.
          bitbuf >>= inflate_entry_bits(e);
          bitcount -= inflate_entry_bits(e);
          out[pos++] = uint8_t(inflate_entry_value(e));
          if (bitcount < 15) break;
          continue;
        }
        if (inflate_entry_kind(e) == INFLATE_ENTRY_LINK) {
          bitbuf >>= INFLATE_LITLEN_BITS;
          bitcount -= INFLATE_LITLEN_BITS;
          e = lt[inflate_entry_value(e) + (bitbuf & ((1u << inflate_entry_extra(e)) - 1))];
        }
        bitbuf >>= inflate_entry_bits(e);
        bitcount -= inflate_entry_bits(e);
        if (inflate_entry_kind(e) != INFLATE_ENTRY_LITERAL) break;
        out[pos++] = uint8_t(inflate_entry_value(e));
        if (bitcount < 15) break;
      }
      uint32_t kind = inflate_entry_kind(e);
      if (kind == INFLATE_ENTRY_LITERAL) continue;
      if (kind == INFLATE_ENTRY_END) {
        status = 0;
        break;
      }
      if (kind != INFLATE_ENTRY_BASE) {
        status = INFLATE_ERROR_MISSING_CODE;
        break;
      }
      bitbuf |= load_u64(in) << bitcount;
      in += (63 - bitcount) >> 3;
      bitcount |= 56;
      uint32_t n = inflate_entry_extra(e);
      uint32_t length = inflate_entry_value(e) + uint32_t(bitbuf & ((1u << n) - 1));
      bitbuf >>= n;
      bitcount -= n;
      if (!large_window && length == MAX_LENGTH && n == 5) {
        status = INFLATE_ERROR_LARGE_WINDOW;
        break;
      }
      uint32_t d = dt[bitbuf & dmask];
      if (inflate_entry_kind(d) == INFLATE_ENTRY_LINK) {
        bitbuf >>= INFLATE_DIST_BITS;
        bitcount -= INFLATE_DIST_BITS;
        d = dt[inflate_entry_value(d) + (bitbuf & ((1u << inflate_entry_extra(d)) - 1))];
      }
      bitbuf >>= inflate_entry_bits(d);
      bitcount -= inflate_entry_bits(d);
      if (inflate_entry_kind(d) != INFLATE_ENTRY_BASE) {
        status = inflate_entry_kind(d) == INFLATE_ENTRY_DEFLATE64 ? INFLATE_ERROR_LARGE_WINDOW
                                                                  : INFLATE_ERROR_MISSING_CODE;
        break;
      }
      n = inflate_entry_extra(d);
      uint32_t distance = inflate_entry_value(d) + uint32_t(bitbuf & ((1u << n) - 1));
      bitbuf >>= n;
      bitcount -= n;
      if (length > MAX_LENGTH) {
        // Only the large window has such lengths: copy them in pieces.
        s.bitbuf = bitbuf, s.bitcount = bitcount, s.in_next = in, s.out_pos = pos;
        int rc = copy_long_match(s, distance, length);
        if (rc < 0) return rc;
        bitbuf = s.bitbuf, bitcount = s.bitcount, in = s.in_next, pos = s.out_pos;
        history_start = s.history_start;
        continue;
      }
      if (distance > pos - history_start) [[unlikely]] {
        zero_history(s);
        history_start = 0;
      }
      copy_match(out + pos, distance, length);
      pos += length;
    }
    s.bitbuf = bitbuf, s.bitcount = bitcount, s.in_next = in, s.out_pos = pos;
    if (status <= 0) return status;

    // Slow path: one symbol with every check.
    if (s.out_pos > s.out_limit) {
      int rc = flush_output(s);
      if (rc < 0) return rc;
    }
    uint32_t e;
    int rc = decode_slow(s, lt, INFLATE_LITLEN_BITS, e);
    if (rc < 0) return rc;
    switch (inflate_entry_kind(e)) {
      case INFLATE_ENTRY_LITERAL:
        s.out[s.out_pos++] = uint8_t(inflate_entry_value(e));
        break;
      case INFLATE_ENTRY_END:
        return 0;
      default:
        rc = decode_match_slow(s, e);
        if (rc < 0) return rc;
    }
  }
}

int decode_stored(inflate_state& s) {
  drop_bits(s, s.bitcount & 7);
  uint32_t len, nlen;
  int rc = read_bits(s, 16, len);
  if (rc == 0) rc = read_bits(s, 16, nlen);
  if (rc < 0) return rc;
  if (len != (~nlen & 0xffff)) return INFLATE_ERROR_STORED_LENGTH;
  // First the whole bytes already in the bit buffer, then straight from input.
  while (len > 0 && s.bitcount >= 8) {
    if (8 * s.overrun >= s.bitcount) return INFLATE_ERROR_INPUT_ENDED;
    if (s.out_pos > s.out_limit && (rc = flush_output(s)) < 0) return rc;
    s.out[s.out_pos++] = uint8_t(s.bitbuf);
    drop_bits(s, 8);
    len--;
  }
  if (len == 0) return 0;
  if (s.overrun > 0) return INFLATE_ERROR_INPUT_ENDED;
  s.bitbuf = 0;  // nothing is left in it, not even bytes fetched ahead
  while (len > 0) {
    if (s.in_next == s.in_end) {
      if (s.input_ended) return INFLATE_ERROR_INPUT_ENDED;
      int got = s.read(s.context, std::span<uint8_t>(s.input, INPUT_BUFFER));
      if (got < 1 || uint32_t(got) > INPUT_BUFFER) {
        s.input_ended = true;
        return INFLATE_ERROR_INPUT_ENDED;
      }
      s.in_next = s.input;
      s.in_end = s.input + got;
    }
    if (s.out_pos > s.out_limit && (rc = flush_output(s)) < 0) return rc;
    uint32_t n = std::min({len, uint32_t(s.in_end - s.in_next), s.out_limit + 1 - s.out_pos});
    memcpy(s.out.get() + s.out_pos, s.in_next, n);
    s.out_pos += n;
    s.in_next += n;
    len -= n;
  }
  return 0;
}

void make_templates(inflate_state& s) {
  if (s.templates_kind == int(s.large_window)) return;
  s.templates_kind = int(s.large_window);
  s.fixed_tables = false;
  for (uint32_t i = 0; i < 256; i++)
    s.litlen_templates[i] = inflate_entry(INFLATE_ENTRY_LITERAL, 0, i);
  s.litlen_templates[256] = inflate_entry(INFLATE_ENTRY_END, 0, 0);
  for (uint32_t i = 0; i < 29; i++)
    s.litlen_templates[257 + i] =
        inflate_entry(INFLATE_ENTRY_BASE, length_extra[i], length_base[i]);
  if (s.large_window) s.litlen_templates[285] = inflate_entry(INFLATE_ENTRY_BASE, 16, 3);
  // 286 and 287 take part in the code assignment but stand for nothing.
  s.litlen_templates[286] = s.litlen_templates[287] = inflate_entry(INFLATE_ENTRY_MISSING, 0, 0);
  for (uint32_t i = 0; i < 32; i++)
    s.dist_templates[i] = inflate_entry(INFLATE_ENTRY_BASE, dist_extra[i], dist_base[i]);
  if (!s.large_window) {
    s.dist_templates[30] = inflate_entry(INFLATE_ENTRY_DEFLATE64, 0, 0);
    s.dist_templates[31] = inflate_entry(INFLATE_ENTRY_DEFLATE64, 0, 0);
  }
  for (uint32_t i = 0; i < 19; i++)
    s.codelen_templates[i] = inflate_entry(INFLATE_ENTRY_LITERAL, 0, i);
}

int build_fixed_tables(inflate_state& s) {
  if (s.fixed_tables) return 0;
  uint8_t lengths[288];
  for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  int rc = inflate_build_table(lengths, 288, s.litlen_templates, INFLATE_LITLEN_BITS, s.litlen);
  uint8_t dist_lengths[32];
  memset(dist_lengths, 5, sizeof dist_lengths);
  if (rc == 0)
    rc = inflate_build_table(dist_lengths, 32, s.dist_templates, INFLATE_DIST_BITS, s.dist);
  s.fixed_tables = rc == 0;
  return rc;
}

int read_dynamic_header(inflate_state& s) {
  s.fixed_tables = false;
  uint32_t hlit, hdist, hclen;
  int rc = read_bits(s, 5, hlit);
  if (rc == 0) rc = read_bits(s, 5, hdist);
  if (rc == 0) rc = read_bits(s, 4, hclen);
  if (rc < 0) return rc;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  // Only HLIT 287 or 288 with HDIST 31 or 32 get here; no encoder sends them.
  if (hlit + hdist > CODELEN_HEADER_MAX) return INFLATE_ERROR_HEADER_TOO_LONG;

  uint8_t codelen_lengths[19] = {};
  for (uint32_t i = 0; i < hclen; i++) {
    uint32_t v;
    if ((rc = read_bits(s, 3, v)) < 0) return rc;
    codelen_lengths[codelen_order[i]] = uint8_t(v);
  }
  rc = inflate_build_table(codelen_lengths, 19, s.codelen_templates, INFLATE_CODELEN_BITS,
                           s.codelen);
  if (rc < 0) return rc;

  uint32_t total = hlit + hdist;
  uint32_t i = 0;
  while (i < total) {
    uint32_t e;
    if ((rc = decode_slow(s, s.codelen, INFLATE_CODELEN_BITS, e)) < 0) return rc;
    uint32_t sym = inflate_entry_value(e);
    if (sym < 16) {
      s.lengths[i++] = uint8_t(sym);
      continue;
    }
    uint32_t repeat, value = 0;
    if (sym == 16) {
      if (i == 0) return INFLATE_ERROR_NO_PREVIOUS;
      value = s.lengths[i - 1];
      rc = read_bits(s, 2, repeat);
      repeat += 3;
    } else if (sym == 17) {
      rc = read_bits(s, 3, repeat);
      repeat += 3;
    } else {
      rc = read_bits(s, 7, repeat);
      repeat += 11;
    }
    if (rc < 0) return rc;
    if (i + repeat > total) return INFLATE_ERROR_REPEAT_OVERRUN;
    memset(s.lengths + i, value, repeat);
    i += repeat;
  }
  rc = inflate_build_table(s.lengths, hlit, s.litlen_templates, INFLATE_LITLEN_BITS, s.litlen);
  if (rc == 0)
    rc = inflate_build_table(s.lengths + hlit, hdist, s.dist_templates, INFLATE_DIST_BITS, s.dist);
  return rc;
}

void hand_back_leftover(inflate_state& s, inflate_leftover* leftover) {
  if (leftover == nullptr) return;
  drop_bits(s, s.bitcount & 7);
  uint32_t count = 0;
  uint32_t buffered = s.bitcount / 8 - std::min(s.overrun, s.bitcount / 8);
  for (uint32_t i = 0; i < buffered; i++) leftover->bytes[count++] = uint8_t(s.bitbuf >> (8 * i));
  uint32_t rest =
      std::min(uint32_t(s.in_end - s.in_next), uint32_t(sizeof leftover->bytes) - count);
  memcpy(leftover->bytes + count, s.in_next, rest);
  leftover->count = count + rest;
}

}  // namespace

int inflate_decompress(void* context, compress_read_callback read, compress_write_callback write,
                       inflate_leftover* leftover, bool large_window) {
  // About 210 KB: one per thread, kept, so that a small job costs no
  // allocation, no fresh pages and no zeroing of a window it never reads.
  // A callback that decodes again meanwhile gets a state of its own.
  thread_local std::unique_ptr<inflate_state> kept;
  thread_local bool kept_in_use = false;
  std::unique_ptr<inflate_state> own;
  std::unique_ptr<inflate_state>& state = kept_in_use ? own : kept;
  if (!state) {
    state = std::make_unique_for_overwrite<inflate_state>();
    state->out = std::make_unique_for_overwrite<uint8_t[]>(OUTPUT_SIZE);
    state->templates_kind = -1;
    state->fixed_tables = false;
  }
  inflate_state& s = *state;
  const bool using_kept = &state == &kept;
  if (using_kept) kept_in_use = true;
  struct release_kept {
    bool active;
    ~release_kept() {
      if (active) kept_in_use = false;
    }
  } release{using_kept};
  s.context = context;
  s.read = read;
  s.write = write;
  s.large_window = large_window;
  s.in_next = s.in_end = s.input;
  s.input_ended = false;
  s.bitbuf = 0;
  s.bitcount = 0;
  s.overrun = 0;
  s.window = large_window ? LARGE_WINDOW : 32768;
  s.out_pos = s.window;
  s.history_start = s.window;
  s.out_limit = s.window + OUTPUT_CHUNK;
  make_templates(s);  // also forgets fixed tables made for the other window

  for (;;) {
    uint32_t final, type;
    int rc = read_bits(s, 1, final);
    if (rc == 0) rc = read_bits(s, 2, type);
    if (rc < 0) return rc;
    switch (type) {
      case 0:
        rc = decode_stored(s);
        break;
      case 1:
        rc = build_fixed_tables(s);
        if (rc == 0) rc = decode_codes(s);
        break;
      case 2:
        rc = read_dynamic_header(s);
        if (rc == 0) rc = decode_codes(s);
        break;
      default:
        return INFLATE_ERROR_BLOCK_TYPE;
    }
    if (rc < 0) return rc;
    if (final) break;
  }
  int rc = flush_output(s, true);
  if (rc < 0) return rc;
  hand_back_leftover(s, leftover);
  return 0;
}
