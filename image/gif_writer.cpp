// GIF writer: one frame as GIF89a with a single global colour table, built
// while the pixels arrive (exact colours, or approximate matching for a
// 256-colour table) and written into its reserved place at the end; indices
// coded with the variable-width LZW of GIF over a child-sibling string tree.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>
#include <vector>

#include "core/cpu_features.h"

#include "image/writer_internal.h"

namespace {

constexpr uint16_t NONE = 0xFFFF;
constexpr uint32_t MAX_CODES = 4096;

int flush_sub_block(image_writer& w, gif_writer_state& s) {
  if (s.sub_block_count == 0) return 0;
  uint8_t count = s.sub_block_count;
  int status = writer_put(w, std::span<const uint8_t>(&count, 1));
  if (status == 0) status = writer_put(w, std::span<const uint8_t>(s.sub_block, count));
  s.sub_block_count = 0;
  return status;
}

int put_data_byte(image_writer& w, gif_writer_state& s, uint8_t byte) {
  s.sub_block[s.sub_block_count++] = byte;
  return s.sub_block_count == 255 ? flush_sub_block(w, s) : 0;
}

// Codes go in least significant bit first.
int write_code(image_writer& w, gif_writer_state& s, uint32_t code) {
  uint32_t bits = s.bit_byte | (code & ((1u << s.code_width) - 1)) << s.bit_count;
  uint32_t count = s.bit_count + s.code_width;
  for (; count >= 8; count -= 8, bits >>= 8) {
    int status = put_data_byte(w, s, uint8_t(bits));
    if (status < 0) {
      s.bit_byte = 0;
      s.bit_count = 0;
      return status;
    }
  }
  s.bit_byte = uint8_t(bits);
  s.bit_count = count;
  return 0;
}

uint32_t edge_slot(uint32_t key) { return (key * 2654435761u) >> 19; }

void reset_strings(gif_writer_state& s) {
  for (uint32_t i = 0; i < s.clear_code; i++) {
    s.strings[i] = {NONE, uint8_t(i), NONE, NONE};
  }
  std::memset(s.edges, 0, sizeof s.edges);
  s.next_code = s.end_code + 1;
  s.code_width = s.minimum_code_size + 1u;
}

// The first entry from first to count - 1 that matches the colour, or -1.
int first_match(const gif_writer_state& s, uint32_t first, uint32_t count, const uint8_t* p) {
  const __m128i r = _mm_set1_epi16(p[0]), g = _mm_set1_epi16(p[1]), b = _mm_set1_epi16(p[2]);
  const __m128i limit = _mm_set1_epi16(1001);
  for (uint32_t base = first & ~7u; base < count; base += 8) {
    __m128i er = _mm_load_si128(reinterpret_cast<const __m128i*>(s.red + base));
    __m128i eg = _mm_load_si128(reinterpret_cast<const __m128i*>(s.green + base));
    __m128i eb = _mm_load_si128(reinterpret_cast<const __m128i*>(s.blue + base));
    __m128i hit;
    if (s.approximate) {
      // |a - b| as max(a - b, b - a); 30 x 255 + 59 x 255 + 11 x 255 fits in 16 bits.
      __m128i dr = _mm_max_epi16(_mm_sub_epi16(er, r), _mm_sub_epi16(r, er));
      __m128i dg = _mm_max_epi16(_mm_sub_epi16(eg, g), _mm_sub_epi16(g, eg));
      __m128i db = _mm_max_epi16(_mm_sub_epi16(eb, b), _mm_sub_epi16(b, eb));
      __m128i d = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, _mm_set1_epi16(30)),
                                              _mm_mullo_epi16(dg, _mm_set1_epi16(59))),
                                _mm_mullo_epi16(db, _mm_set1_epi16(11)));
      hit = _mm_cmplt_epi16(d, limit);
    } else {
      hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi16(er, r), _mm_cmpeq_epi16(eg, g)),
                          _mm_cmpeq_epi16(eb, b));
    }
    // Two mask bits per 16-bit lane; lanes outside first .. count - 1 are dropped.
    uint32_t mask = uint32_t(_mm_movemask_epi8(hit));
    if (base < first) mask &= ~0u << (2 * (first - base));
    if (count - base < 8) mask &= (1u << (2 * (count - base))) - 1;
    if (mask != 0) return int(base + uint32_t(__builtin_ctz(mask)) / 2);
  }
  return -1;
}

// The same sixteen entries a step, on AVX2 processors.
__attribute__((target("avx2"))) int first_match_wide(const gif_writer_state& s, uint32_t first,
                                                     uint32_t count, const uint8_t* p) {
  const __m256i r = _mm256_set1_epi16(p[0]), g = _mm256_set1_epi16(p[1]), b = _mm256_set1_epi16(p[2]);
  const __m256i limit = _mm256_set1_epi16(1001);
  for (uint32_t base = first & ~15u; base < count; base += 16) {
    __m256i er = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.red + base));
    __m256i eg = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.green + base));
    __m256i eb = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.blue + base));
    __m256i hit;
    if (s.approximate) {
      __m256i dr = _mm256_abs_epi16(_mm256_sub_epi16(er, r));
      __m256i dg = _mm256_abs_epi16(_mm256_sub_epi16(eg, g));
      __m256i db = _mm256_abs_epi16(_mm256_sub_epi16(eb, b));
      __m256i d = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(dr, _mm256_set1_epi16(30)),
                                                    _mm256_mullo_epi16(dg, _mm256_set1_epi16(59))),
                                   _mm256_mullo_epi16(db, _mm256_set1_epi16(11)));
      hit = _mm256_cmpgt_epi16(limit, d);
    } else {
      hit = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi16(er, r), _mm256_cmpeq_epi16(eg, g)),
                             _mm256_cmpeq_epi16(eb, b));
    }
    uint32_t mask = uint32_t(_mm256_movemask_epi8(hit));
    if (base < first) mask &= ~0u << (2 * (first - base));
    if (count - base < 16) mask &= uint32_t((uint64_t(1) << (2 * (count - base))) - 1);
    if (mask != 0) return int(base + uint32_t(__builtin_ctz(mask)) / 2);
  }
  return -1;
}

// For large pictures with approximate matching, a coarse grid of colour
// cells lists for each cell, in palette order, the searched entries that
// come within the matching distance of the cell's box (nearest colour of
// the box). Any entry matching a colour of the cell is on its list, so the
// first match on the list is the first match of the whole palette; a cell
// whose list would overflow is searched whole. A cell holds its count and
// indices, then the listed entries' red, green and blue bytes in three runs
// of 32, so that sixteen entries are compared a step.
constexpr uint32_t GRID_CELLS = 16 * 32 * 8;  // R by 16, G by 8, B by 32
constexpr uint32_t GRID_LIST = 31;            // entries a cell may list
constexpr uint32_t GRID_STRIDE = 128;         // bytes a cell
constexpr uint32_t GRID_RED = 32, GRID_GREEN = 64, GRID_BLUE = 96;
constexpr uint32_t GRID_MIN_PIXELS = 65536;  // smaller pictures search the palette whole
constexpr uint8_t GRID_TOO_MANY = 0xFF;

uint32_t grid_cell(int r, int g, int b) { return uint32_t(r >> 4) << 8 | uint32_t(g >> 3) << 3 | uint32_t(b >> 5); }

// Enters a new palette entry into the lists of the cells it can match in.
void grid_add(std::vector<uint8_t>& grid, const uint8_t* e, uint32_t index) {
  static const int weight[3] = {30, 59, 11}, shift[3] = {4, 3, 5}, reach[3] = {33, 16, 90};
  int from[3], to[3];
  for (int c = 0; c < 3; c++) {
    from[c] = std::max(0, e[c] - reach[c]) >> shift[c];
    to[c] = std::min(255, e[c] + reach[c]) >> shift[c];
  }
  auto gap = [&](int c, int cell) {
    int lo = cell << shift[c], hi = lo + (1 << shift[c]) - 1;
    return weight[c] * (e[c] < lo ? lo - e[c] : e[c] > hi ? e[c] - hi : 0);
  };
  for (int r = from[0]; r <= to[0]; r++)
    for (int g = from[1]; g <= to[1]; g++)
      for (int b = from[2]; b <= to[2]; b++) {
        if (gap(0, r) + gap(1, g) + gap(2, b) >= 1001) continue;
        uint8_t* list = &grid[size_t(r << 8 | g << 3 | b) * GRID_STRIDE];
        if (list[0] == GRID_TOO_MANY) continue;
        if (list[0] == GRID_LIST) {
          list[0] = GRID_TOO_MANY;
          continue;
        }
        uint8_t n = list[0]++;
        list[1 + n] = uint8_t(index);
        list[GRID_RED + n] = e[0];
        list[GRID_GREEN + n] = e[1];
        list[GRID_BLUE + n] = e[2];
      }
}

// The first entry on a cell's list within the matching distance of p, or -1.
int first_listed_match(const uint8_t* list, const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(1001);
  const __m128i r = _mm_set1_epi8(char(p[0])), g = _mm_set1_epi8(char(p[1])),
                b = _mm_set1_epi8(char(p[2]));
  // 30 |dR| + 59 |dG| + 11 |dB| of eight entries, each |d| a byte.
  auto distance = [&](__m128i dr, __m128i dg, __m128i db) {
    return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, _mm_set1_epi16(30)),
                                       _mm_mullo_epi16(dg, _mm_set1_epi16(59))),
                         _mm_mullo_epi16(db, _mm_set1_epi16(11)));
  };
  auto gap = [](__m128i a, __m128i c) {
    return _mm_or_si128(_mm_subs_epu8(a, c), _mm_subs_epu8(c, a));
  };
  uint32_t count = list[0];
  for (uint32_t base = 0; base < count; base += 16) {
    __m128i dr = gap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + GRID_RED + base)), r);
    __m128i dg =
        gap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + GRID_GREEN + base)), g);
    __m128i db = gap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + GRID_BLUE + base)), b);
    __m128i low = _mm_cmplt_epi16(distance(_mm_unpacklo_epi8(dr, zero), _mm_unpacklo_epi8(dg, zero),
                                           _mm_unpacklo_epi8(db, zero)),
                                  limit);
    __m128i high =
        _mm_cmplt_epi16(distance(_mm_unpackhi_epi8(dr, zero), _mm_unpackhi_epi8(dg, zero),
                                 _mm_unpackhi_epi8(db, zero)),
                        limit);
    uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    if (count - base < 16) mask &= (1u << (count - base)) - 1;
    if (mask != 0) return list[1 + base + uint32_t(__builtin_ctz(mask))];
  }
  return -1;
}

int palette_index(writer_state& state, gif_writer_state& s, const uint8_t* p) {
  if (s.transparency && p[3] != 255) return 0;
  uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  uint32_t slot = ((colour + 1) * 2654435761u) >> 18;
  std::vector<uint8_t>& grid = state.gif_grid;
  // The colour cache only where there is no grid: a photo's colours hit it
  // about one time in three, and the missed branch and load cost more than
  // a look at a cell's list. Either way the first matching entry comes out.
  if (grid.empty() && (s.cache[slot] & 0xFFFFFF) == colour && s.cache[slot] != 0xFFFFFFFFu) {
    return int(s.cache[slot] >> 24);
  }
  uint32_t first = s.transparency ? 1 : 0;
  if (grid.empty() && s.approximate && s.pixel_count >= GRID_MIN_PIXELS) {
    grid.assign(size_t(GRID_CELLS) * GRID_STRIDE, 0);
    for (uint32_t i = first; i < s.colours_used; i++) grid_add(grid, s.palette[i], i);
  }
  int index = -1;
  const uint8_t* list =
      grid.empty() ? nullptr : &grid[size_t(grid_cell(p[0], p[1], p[2])) * GRID_STRIDE];
  if (list && list[0] != GRID_TOO_MANY) {
    index = first_listed_match(list, p);
  } else {
    static const bool wide = cpu_has(cpu_feature::avx2);
    index = wide ? first_match_wide(s, first, s.colours_used, p)
                 : first_match(s, first, s.colours_used, p);
  }
  if (index < 0) {
    if (s.colours_used < s.palette_size) {
      std::memcpy(s.palette[s.colours_used], p, 3);
      s.red[s.colours_used] = p[0];
      s.green[s.colours_used] = p[1];
      s.blue[s.colours_used] = p[2];
      if (!grid.empty()) grid_add(grid, p, s.colours_used);
      index = int(s.colours_used++);
    } else {
      index = int(s.palette_size - 1);
    }
  }
  if (grid.empty()) s.cache[slot] = colour | uint32_t(index) << 24;
  return index;
}

int lzw_step(image_writer& w, gif_writer_state& s, uint8_t k) {
  if (s.current == NONE) {
    s.current = k;
    return 0;
  }
  uint32_t key = (uint32_t(s.current) << 8 | k) + 1;
  uint32_t slot = edge_slot(key);
  for (; s.edges[slot] != 0; slot = (slot + 1) & 8191) {
    if (s.edges[slot] >> 12 == key) {
      s.current = uint16_t(s.edges[slot] & 0xFFF);
      return 0;
    }
  }
  uint16_t code = uint16_t(s.next_code++);
  s.strings[code] = {s.current, k, NONE, s.strings[s.current].first_child};
  s.strings[s.current].first_child = code;
  s.edges[slot] = key << 12 | code;
  int status = write_code(w, s, s.current);
  if (status < 0) return status;
  s.current = k;
  if ((1u << s.code_width) < s.next_code && s.code_width < 12) s.code_width++;
  if (s.next_code == MAX_CODES) {
    status = write_code(w, s, s.clear_code);
    reset_strings(s);
  }
  return status;
}

int finish_frame(image_writer& w, gif_writer_state& s) {
  int status = 0;
  if (s.current != NONE) status = write_code(w, s, s.current);
  if (status == 0) status = write_code(w, s, s.end_code);
  if (status == 0 && s.bit_count > 0) status = put_data_byte(w, s, s.bit_byte);
  if (status == 0) status = flush_sub_block(w, s);
  static const uint8_t end[2] = {0x00, 0x3B};
  if (status == 0) status = writer_put(w, end);
  if (status < 0) return status;
  if (memory_stream_seek(*w.output, s.palette_position, 0) < 0) return WRITER_FAILED;
  status = writer_put(w, std::span<const uint8_t>(&s.palette[0][0], 3 * s.palette_size));
  if (status < 0) return status;
  w.state->frame_flag = 0;
  return 0;
}

}  // namespace

int gif_writer_create(image_writer& w, const image_write_options& options) {
  if (uint16_t(w.width) == 0) return WRITER_BAD_WIDTH;
  if (uint16_t(w.height) == 0) return WRITER_BAD_HEIGHT;
  if (options.colours == 1 || options.colours > 256) return WRITER_BAD_COLOURS;
  w.state->gif = std::make_unique<gif_writer_state>();
  gif_writer_state& s = *w.state->gif;
  std::memset(&s, 0, sizeof s);
  std::memset(s.cache, 0xFF, sizeof s.cache);
  s.approximate = options.colours == 0;
  std::memcpy(s.background, options.background, 3);
  s.width = uint16_t(w.width);
  s.height = uint16_t(w.height);
  s.transparency = options.alpha_mode != 0;
  if (s.approximate) {
    s.bits = 8;
  } else {
    uint32_t wanted = s.transparency && options.colours == 2 ? 3 : options.colours;
    s.bits = 1;
    while ((1u << s.bits) < wanted && s.bits < 8) s.bits++;
  }
  s.palette_size = 1u << s.bits;
  s.pixel_count = s.width * s.height;
  s.minimum_code_size = s.bits < 2 ? 2 : s.bits;
  s.clear_code = 1u << s.minimum_code_size;
  s.end_code = s.clear_code + 1;
  s.current = NONE;

  uint8_t head[13] = {'G', 'I', 'F', '8', '9', 'a'};
  head[6] = uint8_t(s.width), head[7] = uint8_t(s.width >> 8);
  head[8] = uint8_t(s.height), head[9] = uint8_t(s.height >> 8);
  head[10] = uint8_t(0x80 | (s.bits - 1) << 4 | (s.bits - 1));
  int status = writer_put(w, head);
  if (status < 0) return status;
  s.palette_position = w.output->position;
  std::vector<uint8_t> zeros(3 * s.palette_size, 0);
  status = writer_put(w, zeros);
  if (status < 0) return status;
  if (s.transparency) {
    std::memcpy(s.palette[0], s.background, 3);
    s.red[0] = s.background[0];
    s.green[0] = s.background[1];
    s.blue[0] = s.background[2];
    s.colours_used = 1;
    static const uint8_t control[8] = {0x21, 0xF9, 0x04, 0x01, 0, 0, 0, 0};
    status = writer_put(w, control);
    if (status < 0) return status;
  }
  uint8_t descriptor[11] = {0x2C, 0, 0, 0, 0};
  descriptor[5] = uint8_t(s.width), descriptor[6] = uint8_t(s.width >> 8);
  descriptor[7] = uint8_t(s.height), descriptor[8] = uint8_t(s.height >> 8);
  descriptor[10] = s.minimum_code_size;  // byte 9 (packed) stays 0
  status = writer_put(w, descriptor);
  if (status < 0) return status;
  reset_strings(s);
  return write_code(w, s, s.clear_code);
}

int gif_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  gif_writer_state& s = *w.state->gif;
  if (pixels.size() % 4 != 0) return WRITER_BAD_SLICE;
  if (pixels.size() / 4 > s.pixel_count - s.pixels_written) return WRITER_TOO_MANY_PIXELS;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    int status = lzw_step(w, s, uint8_t(palette_index(*w.state, s, &pixels[i])));
    if (status < 0) return status;
    if (++s.pixels_written == s.pixel_count) return finish_frame(w, s);
  }
  return 0;
}
