// Webcam picture decoder: bit stream to quantised coefficients in the peer's
// reference state, and a display copy of that state to pixels.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/cpu_features.h"
#include "core/trace.h"
#include "image/webcam_codec.h"
#include "image/webcam_wide.h"

namespace {

// Bits from the chunks, most significant first; zero bits past the end.
struct bit_reader {
  const byte_chunk_list* list;
  size_t chunk;
  size_t offset;
  uint64_t buffer;  // the next bit_count bits, right-aligned
  int bit_count;
};

void bit_reader_init(bit_reader& reader, const byte_chunk_list& list) {
  reader = {&list, 0, 0, 0, 0};
}

uint8_t next_byte(bit_reader& reader) {
  const std::vector<byte_chunk>& chunks = reader.list->chunks;
  while (reader.chunk < chunks.size()) {
    const byte_chunk& c = chunks[reader.chunk];
    size_t length = std::min<size_t>(std::max(c.length, 0), c.bytes.size());
    if (reader.offset < length) return c.bytes[reader.offset++];
    reader.chunk++;
    reader.offset = 0;
  }
  return 0;
}

void fill_bits(bit_reader& reader, int wanted) {
  while (reader.bit_count < wanted) {
    reader.buffer = reader.buffer << 8 | next_byte(reader);
    reader.bit_count += 8;
  }
}

uint32_t peek_bits(bit_reader& reader, int n) {
  fill_bits(reader, n);
  return uint32_t(reader.buffer >> (reader.bit_count - n)) & ((1u << n) - 1);
}

uint32_t read_bits(bit_reader& reader, int n) {
  if (n == 0) return 0;
  uint32_t v = peek_bits(reader, n);
  reader.bit_count -= n;
  return v;
}

// Received v of size s stands for v when its top bit is set, else v - 2^s + 1.
inline int32_t huff_extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? int32_t(v) - (1 << s) + 1 : int32_t(v);
}

int receive_huff_table(bit_reader& reader, uint32_t limit, huff_table_spec& spec) {
  int width = limit <= 16 ? 4 : 8;
  uint32_t total = 0;
  for (int l = 0; l < 16; l++) {
    spec.counts[l] = uint8_t(read_bits(reader, width));
    total += spec.counts[l];
  }
  if (total > limit) return HUFF_RECEIVE_TOO_MANY;
  for (uint32_t i = 0; i < total; i++) spec.symbols[i] = uint8_t(read_bits(reader, width));
  return 0;
}

struct huff_decoding_table {
  uint32_t count;
  uint8_t lengths[256];
  uint16_t codes[256];
  uint8_t symbols[256];
  int16_t lookahead[256];  // 8-bit prefix -> index of the code of length <= 8 it starts with, or -1
  uint32_t first_long;     // index of the first code longer than 8 bits
};

int create_huff_decoding_table(const huff_table_spec& spec, uint32_t limit,
                               huff_decoding_table& table) {
  int status = make_canonical_huff_codes(spec, limit, HUFF_TABLE_BAD_SYMBOL, table.lengths,
                                         table.codes, table.count);
  if (status < 0) return status;
  std::memcpy(table.symbols, spec.symbols, table.count);
  std::fill(std::begin(table.lookahead), std::end(table.lookahead), int16_t(-1));
  table.first_long = table.count;
  for (uint32_t i = 0; i < table.count; i++) {
    int l = table.lengths[i];
    if (l > 8) {
      table.first_long = std::min(table.first_long, i);
      continue;
    }
    uint32_t first = uint32_t(table.codes[i]) << (8 - l);
    for (uint32_t k = 0; k < (1u << (8 - l)); k++) table.lookahead[first + k] = int16_t(i);
  }
  return 0;
}

// An unmatched code word decodes as symbol 0 and consumes nothing.
uint8_t huff_decode_symbol(bit_reader& reader, const huff_decoding_table& table) {
  fill_bits(reader, 16);
  int16_t hit = table.lookahead[peek_bits(reader, 8)];
  if (hit >= 0) {
    reader.bit_count -= table.lengths[hit];
    return table.symbols[hit];
  }
  for (uint32_t i = table.first_long; i < table.count; i++) {
    int l = table.lengths[i];
    if (peek_bits(reader, l) == table.codes[i]) {
      reader.bit_count -= l;
      return table.symbols[i];
    }
  }
  return 0;
}

int huff_decode_dct_coef(bit_reader& reader, dct_block& block, const huff_decoding_table& dc,
                         const huff_decoding_table& ac, uint32_t& skip) {
  block = dct_block{};
  skip = 0;
  int s = huff_decode_symbol(reader, dc);
  if (s == 15) {
    int n = huff_decode_symbol(reader, dc);
    if (n > 15) return HUFF_DECODE_SKIP_LENGTH;
    skip = read_bits(reader, n);
    return 0;
  }
  if (s > 11) return HUFF_DECODE_DC_SIZE;
  block.c[0] = s > 0 ? int16_t(huff_extend(read_bits(reader, s), s)) : 0;
  int k = 1;
  while (k < 64) {
    int rs = huff_decode_symbol(reader, ac);
    int r = rs >> 4;
    s = rs & 15;
    if (s > 0) {
      if (s > 11) return HUFF_DECODE_AC_SIZE;
      int32_t v = huff_extend(read_bits(reader, s), s);
      k += r;
      if (k > 64) return HUFF_DECODE_RUN_PAST_END;
      block.c[dct_zigzag[k]] = int16_t(v);
      k++;
    } else if (rs == 0xF0) {
      k += 16;
      if (k > 64) return HUFF_DECODE_ZRL_PAST_END;
    } else if (rs == 0) {
      break;
    } else {
      return HUFF_DECODE_BAD_AC_SYMBOL;
    }
  }
  return 0;
}

struct picture_header {
  uint32_t width, height, quality;
};

int read_picture_header(bit_reader& reader, picture_header& header) {
  header.width = read_bits(reader, 13);
  header.height = read_bits(reader, 13);
  header.quality = read_bits(reader, 7);
  if (header.width > DCT_MAX_SIDE || header.height > DCT_MAX_SIDE ||
      header.quality > DCT_MAX_QUALITY) {
    return DCT_PICTURE_BAD_HEADER;
  }
  return 0;
}

int decode_planes(bit_reader& reader, const picture_header& header, dct_codec_state& state,
                  int32_t& changed_percent) {
  if (dct_codec_state_empty(state) || state.width != header.width ||
      state.height != header.height || state.quality != header.quality) {
    int status = dct_codec_state_init(state, header.width, header.height, header.quality);
    if (status < 0) return status;
  }
  uint32_t method[3];
  huff_table_spec specs[3][2];
  for (int p = 0; p < 3; p++) {
    method[p] = read_bits(reader, 2);
    if (method[p] == 3) {
      trace_printf("error: huff_decode_dct_image (plane %d) : bad method\n", p);
      return DCT_PICTURE_BAD_METHOD;
    }
    if (method[p] == 0) continue;
    int status = receive_huff_table(reader, 16, specs[p][0]);
    if (status < 0) {
      trace_printf("error: receive_huff_table(dc, plane %d) returned %d\n", p, status);
      return status;
    }
    status = receive_huff_table(reader, 256, specs[p][1]);
    if (status < 0) {
      trace_printf("error: receive_huff_table(ac, plane %d) returned %d\n", p, status);
      return status;
    }
  }
  huff_decoding_table tables[3][2];
  for (int p = 0; p < 3; p++) {
    if (method[p] == 0) continue;
    for (int t = 0; t < 2; t++) {
      int status = create_huff_decoding_table(specs[p][t], t == 0 ? 16 : 256, tables[p][t]);
      if (status < 0) {
        trace_printf("error: create_huff_decoding_table(plane %d) returned %d\n", p, status);
        return status;
      }
    }
  }
  uint64_t total = 0;
  uint64_t coded = 0;
  for (int p = 0; p < 3; p++) {
    if (method[p] == 0) continue;
    std::vector<dct_block>& blocks = state.planes[p].blocks;
    total += blocks.size();
    size_t i = 0;
    while (i < blocks.size()) {
      dct_block block;
      uint32_t skip;
      int status = huff_decode_dct_coef(reader, block, tables[p][0], tables[p][1], skip);
      if (status < 0) {
        trace_printf("error: huff_decode_dct_coef (plane %d) returned %d\n", p, status);
        return status;
      }
      if (skip > 0) {
        i += skip;
        continue;
      }
      coded++;
      if (method[p] == 1) {
        blocks[i] = block;
      } else {
        for (int k = 0; k < 64; k++)
          blocks[i].c[k] = int16_t(uint16_t(blocks[i].c[k] + block.c[k]));
      }
      i++;
    }
  }
  changed_percent = total == 0 ? 0 : int32_t(coded * 100 / total);
  return 0;
}

// Per-value colour tables, built once; a racing second build writes the same values.
struct ycc_to_rgb_tables {
  int32_t cr_r[256], cb_b[256], cr_g[256], cb_g[256];
};
ycc_to_rgb_tables ycc_tables;
std::once_flag ycc_tables_built;

void build_ycc_to_rgb_tables() {
  std::call_once(ycc_tables_built, [] {
    for (int i = 0; i < 256; i++) {
      int32_t c = i - 128;
      ycc_tables.cr_r[i] = (91881 * c + 32768) >> 16;
      ycc_tables.cb_b[i] = (116130 * c + 32768) >> 16;
      ycc_tables.cr_g[i] = -46802 * c;
      ycc_tables.cb_g[i] = -22554 * c + 32768;
    }
  });
}

}  // namespace

int huff_decode_dct_image(const byte_chunk_list& picture, dct_codec_state& state,
                          int32_t& changed_percent) {
  changed_percent = 0;
  bit_reader reader;
  bit_reader_init(reader, picture);
  picture_header header;
  int status = read_picture_header(reader, header);
  if (status < 0) return status;
  return decode_planes(reader, header, state, changed_percent);
}

int huff_decode_dct_image_sized(const byte_chunk_list& picture, dct_codec_state& state,
                                uint32_t width, uint32_t height, int32_t& changed_percent) {
  changed_percent = 0;
  bit_reader reader;
  bit_reader_init(reader, picture);
  picture_header header;
  int status = read_picture_header(reader, header);
  if (status < 0) return status;
  if (header.width != width || header.height != height) return DCT_PICTURE_SIZE_REFUSED;
  return decode_planes(reader, header, state, changed_percent);
}

void dequantize_dct_planes(dct_codec_state& state) {
  uint16_t tables[2][64];
  build_quant_tables(state.quality, tables);
  const bool lanes = cpu_has(cpu_feature::avx2);
  for (size_t p = 0; p < state.planes.size(); p++) {
    const uint16_t* q = tables[p == 0 ? 0 : 1];
    for (dct_block& b : state.planes[p].blocks) {
      if (lanes) {
        dequantize_block_avx2(b, q);
        continue;
      }
      for (int i = 0; i < 64; i++) b.c[i] = int16_t(uint16_t(int32_t(b.c[i]) * q[i]));
    }
  }
}

int dct_planes_to_rgba(std::vector<uint8_t>& rgba, dct_codec_state& state) {
  rgba.clear();
  if (dct_codec_state_empty(state)) return 0;
  for (dct_plane& plane : state.planes) {
    for (dct_block& b : plane.blocks) inverse_dct_islow(b);
  }
  build_ycc_to_rgb_tables();
  uint32_t w = state.width, h = state.height;
  rgba.resize(size_t(w) * h * 4);
  const dct_plane& py = state.planes[0];
  const dct_plane& pcr = state.planes[1];
  const dct_plane& pcb = state.planes[2];
  uint8_t* out = rgba.data();
  const bool lanes = cpu_has(cpu_feature::avx2);
  for (uint32_t y = 0; y < h; y++) {
    const dct_block* y_row = &py.blocks[(y >> 3) * py.block_columns];
    const dct_block* cr_row = &pcr.blocks[(y >> 4) * pcr.block_columns];
    const dct_block* cb_row = &pcb.blocks[(y >> 4) * pcb.block_columns];
    const int y_line = (y & 7) * 8, c_line = ((y & 15) >> 1) * 8;
    uint32_t x = 0;
    if (lanes) {
      for (; x + 8 <= w; x += 8, out += 32) {
        int sample = c_line + ((x & 15) >> 1);
        ycc_to_rgba_avx2(y_row[x >> 3].c + y_line, cr_row[x >> 4].c + sample,
                         cb_row[x >> 4].c + sample, out);
      }
    }
    for (; x < w; x++) {
      int32_t Y = y_row[x >> 3].c[y_line + (x & 7)];
      int sample = c_line + ((x & 15) >> 1);
      int32_t cr = cr_row[x >> 4].c[sample];
      int32_t cb = cb_row[x >> 4].c[sample];
      int32_t r = Y + ycc_tables.cr_r[cr];
      int32_t g = Y + ((ycc_tables.cr_g[cr] + ycc_tables.cb_g[cb]) >> 16);
      int32_t b = Y + ycc_tables.cb_b[cb];
      out[0] = uint8_t(std::clamp(r, 0, 255));
      out[1] = uint8_t(std::clamp(g, 0, 255));
      out[2] = uint8_t(std::clamp(b, 0, 255));
      out[3] = 255;
      out += 4;
    }
  }
  return 0;
}

int dct_planes_to_pixels(pixel_image& out, dct_codec_state& state) {
  std::vector<uint8_t> rgba;
  dct_planes_to_rgba(rgba, state);
  allocate_pixel_image(out, state.width, state.height);
  if (!out.empty()) std::memcpy(out.data(), rgba.data(), rgba.size());
  return 0;
}
