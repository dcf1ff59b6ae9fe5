// The compressor: LZ77 over a 64 KB window (32 KB of history below the data
// being parsed), hash chains of three-byte prefixes, one-step lazy matching,
// then each window's worth of symbols written as one block.
#include <algorithm>
#include <memory>

#include "core/little_endian.h"
#include "net/compress/deflate_internal.h"

namespace {

constexpr uint32_t HISTORY = 32768;
constexpr uint32_t WINDOW = 2 * HISTORY;
constexpr uint32_t PARSE_LIMIT = WINDOW - 256;  // leaves lookahead for the last matches of a block
constexpr uint32_t WINDOW_SLACK = 512;          // word compares and the hash read past the data end
constexpr uint32_t HASH_BITS = 15;
constexpr uint32_t CHAIN_MASK = HISTORY - 1;
constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t MAX_MATCH = 258;
constexpr uint32_t MAX_READ = 32768;
// The largest block: a whole window's parse plus a final match's overrun.
constexpr uint32_t MAX_BLOCK_SYMBOLS = PARSE_LIMIT - (HISTORY - MAX_MATCH) + MAX_MATCH;

// Search effort: chain steps, the length past which the chain is cut to a
// quarter, the length that ends a search, and the length past which the next
// position is not tried for a longer match.
constexpr uint32_t MAX_CHAIN = 128;
constexpr uint32_t GOOD_LENGTH = 8;
constexpr uint32_t NICE_LENGTH = 128;
constexpr uint32_t MAX_LAZY = 16;
// A three-byte match further back than this costs more than its literals.
constexpr uint32_t TOO_FAR = 4096;

// Position 0 of the window doubles as "no position": the first data starts
// at HISTORY, and after a slide the lost candidate is one byte 32 KB back.
struct deflate_state {
  uint8_t window[WINDOW + WINDOW_SLACK];
  uint16_t head[1 << HASH_BITS];
  uint16_t prev[HISTORY];
  deflate_symbol symbols[MAX_BLOCK_SYMBOLS];
  deflate_block block;
  deflate_bit_writer writer;
};

inline uint32_t hash3(const uint8_t* p) {
  return ((load_u32(p) << 8) * 2654435761u) >> (32 - HASH_BITS);
}

inline void insert(deflate_state& s, uint32_t pos) {
  uint32_t h = hash3(s.window + pos);
  s.prev[pos & CHAIN_MASK] = s.head[h];
  s.head[h] = uint16_t(pos);
}

// Length of the common prefix of a and b, at most max_len. Reads up to 7
// bytes past max_len, which the window slack allows.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
  uint32_t n = 0;
  while (n < max_len) {
    uint64_t x = load_u64(a + n) ^ load_u64(b + n);
    if (x != 0) {
      n += uint32_t(__builtin_ctzll(x)) >> 3;
      break;
    }
    n += 8;
  }
  return std::min(n, max_len);
}

// Walks the chain from cand for a match longer than best. Returns the best
// length, with its distance in dist when it improved.
uint32_t longest_match(const deflate_state& s, uint32_t cur, uint32_t cand, uint32_t best,
                       uint32_t max_len, uint32_t& dist) {
  const uint8_t* scan = s.window + cur;
  uint32_t chain = best >= GOOD_LENGTH ? MAX_CHAIN / 4 : MAX_CHAIN;
  uint32_t nice = std::min(NICE_LENGTH, max_len);
  int lowest = int(cur) - int(HISTORY);  // candidates must be closer than 32 KB
  // Only a candidate that agrees with scan on all of [0, best] can do
  // better, so any of those bytes may reject it: the four ending at best
  // (once best reaches 3) and the first two, each group in one load.
  for (;;) {
    const uint8_t* m = s.window + cand;
    const bool ends_agree = best >= 3 ? load_u32(m + best - 3) == load_u32(scan + best - 3)
                                      : m[best] == scan[best] && m[best - 1] == scan[best - 1];
    if (ends_agree && load_u16(m) == load_u16(scan)) {
      uint32_t len = match_length(scan, m, max_len);
      if (len > best) {
        best = len;
        dist = cur - cand;
        if (len >= nice) break;
      }
    }
    cand = s.prev[cand & CHAIN_MASK];
    if (cand == 0 || int(cand) <= lowest || --chain == 0) break;
  }
  return best;
}

inline void emit_literal(deflate_block& b, deflate_symbol* symbols, uint8_t byte) {
  symbols[b.symbol_count++] = {0, byte};
  b.litlen_counts[byte]++;
}

inline void emit_match(deflate_block& b, deflate_symbol* symbols, uint32_t length,
                       uint32_t distance) {
  symbols[b.symbol_count++] = {uint16_t(distance), uint16_t(length)};
  b.litlen_counts[257 + deflate_length_code[length - MIN_MATCH]]++;
  b.dist_counts[deflate_dist_code(distance)]++;
}

// Parses [pos, limit) into s.symbols; a final match may run past limit but
// never past data_end. Returns the position after the last symbol.
uint32_t parse_block(deflate_state& s, uint32_t pos, uint32_t limit, uint32_t data_end) {
  deflate_block& b = s.block;
  uint32_t prev_len = MIN_MATCH - 1, prev_dist = 0;
  bool pending = false;  // the byte before pos is parsed but not yet emitted
  while (pos < limit) {
    uint32_t max_len = std::min(MAX_MATCH, data_end - pos);
    uint32_t h = hash3(s.window + pos);
    uint32_t cand = s.head[h];
    s.prev[pos & CHAIN_MASK] = uint16_t(cand);
    s.head[h] = uint16_t(pos);

    uint32_t cur_len = MIN_MATCH - 1, cur_dist = 0;
    if (cand != 0 && int(cand) > int(pos) - int(HISTORY) && prev_len < MAX_LAZY &&
        max_len >= MIN_MATCH) {
      cur_len = longest_match(s, pos, cand, std::max(prev_len, MIN_MATCH - 1), max_len, cur_dist);
      if (cur_len <= prev_len) cur_len = MIN_MATCH - 1;
      if (cur_len == MIN_MATCH && cur_dist > TOO_FAR) cur_len = MIN_MATCH - 1;
    }
    if (prev_len >= MIN_MATCH && cur_len <= prev_len) {
      // The match found one byte back is at least as good: take it.
      emit_match(b, s.symbols, prev_len, prev_dist);
      uint32_t end = pos - 1 + prev_len;
      for (uint32_t q = pos + 1; q < end; q++) insert(s, q);
      pos = end;
      pending = false;
      prev_len = MIN_MATCH - 1;
    } else {
      if (pending) emit_literal(b, s.symbols, s.window[pos - 1]);
      pending = true;
      prev_len = cur_len;
      prev_dist = cur_dist;
      pos++;
    }
  }
  if (pending) {
    if (prev_len >= MIN_MATCH) {
      emit_match(b, s.symbols, prev_len, prev_dist);
      uint32_t end = pos - 1 + prev_len;
      for (uint32_t q = pos; q < end; q++) insert(s, q);
      pos = end;
    } else {
      emit_literal(b, s.symbols, s.window[pos - 1]);
    }
  }
  return pos;
}

// Moves the upper half of the window down and every chain position with it.
void slide_window(deflate_state& s) {
  memcpy(s.window, s.window + HISTORY, HISTORY);
  for (uint16_t& h : s.head) h = h >= HISTORY ? uint16_t(h - HISTORY) : 0;
  for (uint16_t& p : s.prev) p = p >= HISTORY ? uint16_t(p - HISTORY) : 0;
}

}  // namespace

int deflate_compress(void* context, compress_read_callback read, compress_write_callback write) {
  // About 330 KB: one per thread, kept, so that a small job costs no
  // allocation and no fresh pages.
  thread_local std::unique_ptr<deflate_state> state;
  if (!state) state = std::make_unique_for_overwrite<deflate_state>();
  deflate_state& s = *state;
  // The window needs no clearing: chains hold only positions filled in this
  // call, and the few bytes read past the data end are zeroed after each fill.
  memset(s.head, 0, sizeof s.head);
  s.writer.count = 0;
  s.writer.bits = 0;
  s.writer.bit_count = 0;
  s.writer.write = write;
  s.writer.status = 0;

  uint32_t pos = HISTORY, data_end = HISTORY;
  bool ended = false;
  for (;;) {
    while (!ended && data_end < WINDOW) {
      uint32_t want = std::min(WINDOW - data_end, MAX_READ);
      int got = read(context, std::span<uint8_t>(s.window + data_end, want));
      if (got < 0 || uint32_t(got) > want) return DEFLATE_ERROR_READ;
      if (got == 0) ended = true;
      data_end += uint32_t(got);
    }
    memset(s.window + data_end, 0, 8);
    uint32_t limit = std::min(data_end, PARSE_LIMIT);
    deflate_block& b = s.block;
    b.symbols = s.symbols;
    b.symbol_count = 0;
    memset(b.litlen_counts, 0, sizeof b.litlen_counts);
    memset(b.dist_counts, 0, sizeof b.dist_counts);
    uint32_t start = pos;
    pos = parse_block(s, pos, limit, data_end);
    b.bytes = s.window + start;
    b.byte_count = pos - start;
    bool final = ended && limit == data_end;
    if (deflate_write_block(b, final, s.writer, context) < 0) return DEFLATE_ERROR_WRITE;
    if (final) return deflate_finish_writer(s.writer, context);
    // Not final means the window was full: keep the upper half as history.
    slide_window(s);
    pos -= HISTORY;
    data_end -= HISTORY;
  }
}
