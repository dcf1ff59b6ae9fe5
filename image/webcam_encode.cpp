// Webcam picture encoder: pixels to quantised coefficients in a scratch
// state, then the picture coded against the peer's reference, which is left
// as the receiver will hold it.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/cpu_features.h"
#include "core/trace.h"
#include "image/webcam_codec.h"
#include "image/webcam_wide.h"

namespace {

// Nine per-byte tables; a sample is the sum of three >> 16, centred on 0.
struct rgb_to_ycc_tables {
  int32_t y_r[256], y_g[256], y_b[256];
  int32_t cr_r[256], cr_g[256], cr_b[256];
  int32_t cb_r[256], cb_g[256], cb_b[256];
};
rgb_to_ycc_tables ycc;
std::once_flag ycc_built;

void build_rgb_to_ycc_tables() {
  std::call_once(ycc_built, [] {
    for (int32_t v = 0; v < 256; v++) {
      ycc.y_r[v] = 19595 * v;
      ycc.y_g[v] = 38470 * v;
      ycc.y_b[v] = 7471 * v + 32768 - 128 * 65536;
      ycc.cr_r[v] = 32768 * v + 32767;
      ycc.cr_g[v] = -27439 * v;
      ycc.cr_b[v] = -5329 * v;
      ycc.cb_r[v] = -11059 * v;
      ycc.cb_g[v] = -21709 * v;
      ycc.cb_b[v] = 32768 * v + 32767;
    }
  });
}

inline int32_t sample_of(const int32_t* tr, const int32_t* tg, const int32_t* tb,
                         const uint8_t* p) {
  return (tr[p[0]] + tg[p[1]] + tb[p[2]]) >> 16;
}

// One block of each chroma plane: 8 x 8 cells of 2 x 2 pixels each averaged.
// Past the right edge a pixel repeats the sample converted last; past the
// bottom the last row.
void chroma_block_from_pixels(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                              uint32_t bx, uint32_t by, int32_t last[2], dct_block& cr,
                              dct_block& cb) {
  for (uint32_t cy = 0; cy < 8; cy++) {
    const uint8_t* rows[2];
    for (uint32_t r = 0; r < 2; r++) {
      uint32_t y = std::min(by * 16 + cy * 2 + r, height - 1);
      rows[r] = &rgba[size_t(y) * width * 4];
    }
    for (uint32_t cx = 0; cx < 8; cx++) {
      int16_t sum_cr = 0, sum_cb = 0;
      for (uint32_t k = 0; k < 4; k++) {
        uint32_t x = bx * 16 + cx * 2 + (k & 1);
        if (x < width) {
          const uint8_t* p = rows[k >> 1] + size_t(x) * 4;
          last[0] = sample_of(ycc.cr_r, ycc.cr_g, ycc.cr_b, p);
          last[1] = sample_of(ycc.cb_r, ycc.cb_g, ycc.cb_b, p);
        }
        sum_cr = int16_t(sum_cr + last[0]);
        sum_cb = int16_t(sum_cb + last[1]);
      }
      cr.c[cy * 8 + cx] = int16_t(sum_cr >> 2);
      cb.c[cy * 8 + cx] = int16_t(sum_cb >> 2);
    }
  }
}

int bit_length(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

struct symbol_statistics {
  int64_t dc[16];
  int64_t ac[256];
  int64_t extra_bits;
};

int gather_statistics_zero_matrices(symbol_statistics& s, int32_t run) {
  if (run < 1 || run > DCT_MAX_SKIP_RUN) return HUFF_ENCODE_SKIP_RUN_COUNT;
  int n = bit_length(uint32_t(run));
  s.dc[15]++;
  s.dc[n]++;
  s.extra_bits += n;
  return 0;
}

int gather_dct_coef_statistics(symbol_statistics& s, const dct_block& block) {
  int size = bit_length(uint32_t(std::abs(int32_t(block.c[0]))));
  if (size > 11) return HUFF_ENCODE_DC_SIZE_COUNT;
  s.dc[size]++;
  s.extra_bits += size;
  int run = 0;
  for (int k = 1; k < 64; k++) {
    int32_t v = block.c[dct_zigzag[k]];
    if (v == 0) {
      run++;
      continue;
    }
    for (; run >= 16; run -= 16) s.ac[0xF0]++;
    size = bit_length(uint32_t(std::abs(v)));
    if (size > 11) return HUFF_ENCODE_AC_SIZE_COUNT;
    s.ac[(run << 4) + size]++;
    s.extra_bits += size;
    run = 0;
  }
  if (run > 0) s.ac[0]++;
  return 0;
}

struct huff_encoding_table {
  uint16_t code[256];
  uint8_t length[256];  // 0: the symbol has no code
};

int create_huff_encoding_table(huff_encoding_table& table, uint32_t symbol_count,
                               const huff_table_spec& spec) {
  uint8_t lengths[256];
  uint16_t codes[256];
  uint32_t count;
  int status =
      make_canonical_huff_codes(spec, symbol_count, HUFF_TABLE_SPEC_SYMBOL, lengths, codes, count);
  if (status < 0) return status;
  std::memset(&table, 0, sizeof table);
  for (uint32_t i = 0; i < count; i++) {
    table.code[spec.symbols[i]] = codes[i];
    table.length[spec.symbols[i]] = lengths[i];
  }
  return 0;
}

uint32_t spec_symbol_count(const huff_table_spec& spec) {
  uint32_t n = 0;
  for (int l = 0; l < 16; l++) n += spec.counts[l];
  return n;
}

struct dct_bit_writer {
  byte_chunk_list* list;
  uint32_t buffer;
  int bit_count;
};

void bit_writer_init(dct_bit_writer& writer, byte_chunk_list& list) {
  list.chunks.clear();
  writer = {&list, 0, 0};
}

void put_byte(dct_bit_writer& writer, uint8_t byte) {
  std::vector<byte_chunk>& chunks = writer.list->chunks;
  if (chunks.empty() || chunks.back().length == int32_t(BYTE_CHUNK_SIZE)) {
    chunks.push_back({0, std::vector<uint8_t>(BYTE_CHUNK_SIZE)});
  }
  byte_chunk& c = chunks.back();
  c.bytes[c.length++] = byte;
}

int write_bits(dct_bit_writer& writer, uint32_t value, int n) {
  if (n < 1 || n > 16) return HUFF_WRITE_BAD_COUNT;
  writer.buffer = writer.buffer << n | (value & ((1u << n) - 1));
  writer.bit_count += n;
  while (writer.bit_count >= 8) {
    put_byte(writer, uint8_t(writer.buffer >> (writer.bit_count - 8)));
    writer.bit_count -= 8;
  }
  writer.buffer &= (1u << writer.bit_count) - 1;
  return 0;
}

void flush_bits(dct_bit_writer& writer) {
  if (writer.bit_count > 0) {
    put_byte(writer, uint8_t(writer.buffer << (8 - writer.bit_count)));
    writer.bit_count = 0;
    writer.buffer = 0;
  }
}

int emit_huff_code(dct_bit_writer& writer, const huff_encoding_table& table, int symbol) {
  return write_bits(writer, table.code[symbol], table.length[symbol]);
}

int send_huff_table(dct_bit_writer& writer, const huff_table_spec& spec, int width) {
  for (int l = 0; l < 16; l++) {
    int status = write_bits(writer, spec.counts[l], width);
    if (status < 0) return status;
  }
  uint32_t n = spec_symbol_count(spec);
  for (uint32_t i = 0; i < n; i++) {
    int status = write_bits(writer, spec.symbols[i], width);
    if (status < 0) return status;
  }
  return 0;
}

int huff_encode_zero_matrices(const huff_encoding_table& dc, int32_t run, dct_bit_writer& writer) {
  if (run < 1 || run > DCT_MAX_SKIP_RUN) return HUFF_WRITE_SKIP_RUN;
  int n = bit_length(uint32_t(run));
  int status = emit_huff_code(writer, dc, 15);
  if (status == 0) status = emit_huff_code(writer, dc, n);
  if (status == 0) status = write_bits(writer, uint32_t(run), n);
  return status;
}

// Writes a value of its size: the value, or value - 1 when negative, in size bits.
int write_value(dct_bit_writer& writer, int32_t v, int size) {
  return write_bits(writer, uint32_t(v < 0 ? v - 1 : v), size);
}

int huff_encode_dct_coef(const huff_encoding_table& ac, const huff_encoding_table& dc,
                         const dct_block& block, dct_bit_writer& writer) {
  int32_t v = block.c[0];
  int size = bit_length(uint32_t(std::abs(v)));
  if (size > 11) return HUFF_WRITE_DC_SIZE;
  int status = emit_huff_code(writer, dc, size);
  if (status == 0 && size > 0) status = write_value(writer, v, size);
  if (status < 0) return status;
  int run = 0;
  for (int k = 1; k < 64; k++) {
    v = block.c[dct_zigzag[k]];
    if (v == 0) {
      run++;
      continue;
    }
    for (; run >= 16; run -= 16) {
      status = emit_huff_code(writer, ac, 0xF0);
      if (status < 0) return status;
    }
    size = bit_length(uint32_t(std::abs(v)));
    if (size > 11) return HUFF_WRITE_AC_SIZE;
    status = emit_huff_code(writer, ac, (run << 4) + size);
    if (status == 0) status = write_value(writer, v, size);
    if (status < 0) return status;
    run = 0;
  }
  return run > 0 ? emit_huff_code(writer, ac, 0) : 0;
}

dct_block block_difference(const dct_block& a, const dct_block& b) {
  dct_block d;
  for (int i = 0; i < 64; i++) d.c[i] = int16_t(uint16_t(a.c[i] - b.c[i]));
  return d;
}

// Everything the writing walk needs of one coded plane.
struct plane_plan {
  uint32_t method;
  huff_table_spec dc_spec, ac_spec;
  huff_encoding_table dc_table, ac_table;
};

int64_t estimate_coded_bits(const symbol_statistics& s, const huff_table_spec& dc_spec,
                            const huff_table_spec& ac_spec, const huff_encoding_table& dc,
                            const huff_encoding_table& ac) {
  int64_t bits = s.extra_bits + 64 + 4 * int64_t(spec_symbol_count(dc_spec)) + 128 +
                 8 * int64_t(spec_symbol_count(ac_spec));
  for (int i = 0; i < 16; i++) bits += int64_t(dc.length[i]) * s.dc[i];
  for (int i = 0; i < 256; i++) bits += int64_t(ac.length[i]) * s.ac[i];
  return bits;
}

// Counts both variants over the plane: whole blocks (0) and differences (1).
int gather_plane_statistics(int p, const dct_plane& scratch, const dct_plane& reference,
                            std::span<const int8_t> map, symbol_statistics stats[2]) {
  std::memset(stats, 0, 2 * sizeof(symbol_statistics));
  size_t n = map.size();
  for (size_t i = 0; i < n;) {
    if (map[i] < 0) {
      size_t j = i;
      while (j < n && map[j] < 0) j++;
      // A run longer than one skip code holds goes out as several.
      for (; i < j; i += std::min<size_t>(j - i, DCT_MAX_SKIP_RUN)) {
        int32_t run = int32_t(std::min<size_t>(j - i, DCT_MAX_SKIP_RUN));
        for (int v = 0; v < 2; v++) {
          int status = gather_statistics_zero_matrices(stats[v], run);
          if (status < 0) {
            trace_printf("error: gather_statistics_zero_matrices (plane %d)(0) returned %d\n", p,
                         status);
            return status;
          }
        }
      }
      continue;
    }
    int status = gather_dct_coef_statistics(stats[0], scratch.blocks[i]);
    if (status < 0) {
      trace_printf("error: gather_dct_coef_statistics (plane %d)(0) returned %d\n", p, status);
      return status;
    }
    status = gather_dct_coef_statistics(stats[1],
                                        block_difference(scratch.blocks[i], reference.blocks[i]));
    if (status < 0) {
      trace_printf("error: gather_dct_coef_statistics (plane %d)(1) returned %d\n", p, status);
      return status;
    }
    i++;
  }
  return 0;
}

int plan_plane(int p, const symbol_statistics stats[2], plane_plan& plan) {
  int64_t best = 0;
  for (uint32_t v = 0; v < 2; v++) {
    plane_plan candidate;
    make_optimal_huff_spec(candidate.dc_spec, stats[v].dc, 16);
    make_optimal_huff_spec(candidate.ac_spec, stats[v].ac, 256);
    int status = create_huff_encoding_table(candidate.dc_table, 16, candidate.dc_spec);
    if (status < 0) {
      trace_printf("error: create_huff_encoding_table(plane %d) dc returned %d\n", p, status);
      return status;
    }
    status = create_huff_encoding_table(candidate.ac_table, 256, candidate.ac_spec);
    if (status < 0) {
      trace_printf("error: create_huff_encoding_table(plane %d) ac returned %d\n", p, status);
      return status;
    }
    int64_t estimate = estimate_coded_bits(stats[v], candidate.dc_spec, candidate.ac_spec,
                                           candidate.dc_table, candidate.ac_table);
    // Differences win only when strictly smaller.
    if (v == 0 || estimate < best) {
      best = estimate;
      candidate.method = v + 1;
      plan = candidate;
    }
  }
  return 0;
}

int write_plane_blocks(int p, const plane_plan& plan, const dct_plane& scratch,
                       dct_plane& reference, std::span<const int8_t> map, dct_bit_writer& writer) {
  size_t n = map.size();
  for (size_t i = 0; i < n;) {
    if (map[i] < 0) {
      size_t j = i;
      while (j < n && map[j] < 0) j++;
      for (; i < j; i += std::min<size_t>(j - i, DCT_MAX_SKIP_RUN)) {
        int status = huff_encode_zero_matrices(
            plan.dc_table, int32_t(std::min<size_t>(j - i, DCT_MAX_SKIP_RUN)), writer);
        if (status < 0) {
          trace_printf("error: huff_encode_zero_matrices (plane %d) returned %d\n", p, status);
          return status;
        }
      }
      continue;
    }
    dct_block coded = plan.method == 1 ? scratch.blocks[i]
                                       : block_difference(scratch.blocks[i], reference.blocks[i]);
    int status = huff_encode_dct_coef(plan.ac_table, plan.dc_table, coded, writer);
    if (status < 0) {
      trace_printf("error: huff_encode_dct_coef (plane %d) returned %d\n", p, status);
      return status;
    }
    reference.blocks[i] = scratch.blocks[i];
    i++;
  }
  return 0;
}

int encode_picture(const dct_codec_state& scratch, dct_codec_state& reference,
                   int32_t luma_threshold, int32_t chroma_threshold, dct_bit_writer& writer) {
  if (scratch.planes.size() != 3) return HUFF_ENCODE_PLANE_MISMATCH;
  if (dct_codec_state_empty(reference) || reference.width != scratch.width ||
      reference.height != scratch.height || reference.quality != scratch.quality) {
    int status = dct_codec_state_init(reference, scratch.width, scratch.height, scratch.quality);
    if (status < 0) return status;
  } else {
    for (int p = 0; p < 3; p++) {
      if (reference.planes[p].blocks.size() != scratch.planes[p].blocks.size()) {
        trace_printf("error: huff_encode_dct_image (plane %d) : mismatching plane count\n", p);
        return HUFF_ENCODE_PLANE_MISMATCH;
      }
    }
  }
  std::vector<int8_t> maps[3];
  plane_plan plans[3];
  const bool lanes = cpu_has(cpu_feature::avx2);
  for (int p = 0; p < 3; p++) {
    const dct_plane& s = scratch.planes[p];
    const dct_plane& r = reference.planes[p];
    int32_t threshold = p == 0 ? luma_threshold : chroma_threshold;
    maps[p].resize(s.blocks.size());
    for (size_t i = 0; i < s.blocks.size(); i++) {
      int64_t d = lanes ? block_distance_avx2(s.blocks[i], r.blocks[i]) : -1;
      if (d < 0) {
        d = 0;
        for (int k = 0; k < 64; k++) {
          int64_t e = int64_t(s.blocks[i].c[k]) - r.blocks[i].c[k];
          d += e * e;
        }
      }
      maps[p][i] = d == 0 && threshold > 0 ? int8_t(-99)
                                           : int8_t(std::clamp<int64_t>(d - threshold, -98, 98));
    }
    fill_change_map_holes(maps[p], s.block_columns, s.block_rows);
    plans[p].method = 0;
    if (std::none_of(maps[p].begin(), maps[p].end(), [](int8_t e) { return e >= 0; })) continue;
    symbol_statistics stats[2];
    int status = gather_plane_statistics(p, s, r, maps[p], stats);
    if (status == 0) status = plan_plane(p, stats, plans[p]);
    if (status < 0) return status;
  }
  int status = write_bits(writer, scratch.width, 13);
  if (status == 0) status = write_bits(writer, scratch.height, 13);
  if (status == 0) status = write_bits(writer, scratch.quality, 7);
  for (int p = 0; p < 3 && status == 0; p++) {
    status = write_bits(writer, plans[p].method, 2);
    if (status == 0 && plans[p].method != 0) {
      status = send_huff_table(writer, plans[p].dc_spec, 4);
      if (status == 0) status = send_huff_table(writer, plans[p].ac_spec, 8);
    }
  }
  if (status < 0) return status;
  for (int p = 0; p < 3; p++) {
    if (plans[p].method == 0) continue;
    status =
        write_plane_blocks(p, plans[p], scratch.planes[p], reference.planes[p], maps[p], writer);
    if (status < 0) return status;
  }
  flush_bits(writer);
  return 0;
}

}  // namespace

int rgba_to_dct_planes(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                       dct_codec_state& scratch) {
  int status = dct_codec_state_init(scratch, width, height, 0);
  if (status < 0) return status;
  if (width == 0 || height == 0) return 0;
  build_rgb_to_ycc_tables();
  const bool lanes = cpu_has(cpu_feature::avx2);
  const size_t stride = size_t(width) * 4;
  dct_plane& py = scratch.planes[0];
  for (uint32_t by = 0; by < py.block_rows; by++) {
    for (uint32_t bx = 0; bx < py.block_columns; bx++) {
      dct_block& b = py.blocks[by * py.block_columns + bx];
      if (lanes && bx * 8 + 8 <= width && by * 8 + 8 <= height) {
        luma_block_avx2(&rgba[(size_t(by) * 8 * width + bx * 8) * 4], stride, b);
        continue;
      }
      for (uint32_t j = 0; j < 8; j++) {
        uint32_t y = std::min(by * 8 + j, height - 1);
        for (uint32_t i = 0; i < 8; i++) {
          uint32_t x = std::min(bx * 8 + i, width - 1);
          b.c[j * 8 + i] =
              int16_t(sample_of(ycc.y_r, ycc.y_g, ycc.y_b, &rgba[(size_t(y) * width + x) * 4]));
        }
      }
    }
  }
  int32_t last[2] = {0, 0};
  dct_plane& pcr = scratch.planes[1];
  dct_plane& pcb = scratch.planes[2];
  for (uint32_t by = 0; by < pcr.block_rows; by++) {
    for (uint32_t bx = 0; bx < pcr.block_columns; bx++) {
      size_t i = by * pcr.block_columns + bx;
      if (lanes && bx * 16 + 16 <= width && by * 16 + 16 <= height) {
        const uint8_t* area = &rgba[(size_t(by) * 16 * width + bx * 16) * 4];
        chroma_blocks_avx2(area, stride, pcr.blocks[i], pcb.blocks[i]);
        // The last sample converted: the area's bottom right pixel.
        const uint8_t* p = area + 15 * stride + 15 * 4;
        last[0] = sample_of(ycc.cr_r, ycc.cr_g, ycc.cr_b, p);
        last[1] = sample_of(ycc.cb_r, ycc.cb_g, ycc.cb_b, p);
        continue;
      }
      chroma_block_from_pixels(rgba, width, height, bx, by, last, pcr.blocks[i], pcb.blocks[i]);
    }
  }
  for (dct_plane& plane : scratch.planes) {
    for (dct_block& b : plane.blocks) forward_dct_islow(b);
  }
  return 0;
}

void quantize_dct_planes(int32_t quality, dct_codec_state& scratch) {
  uint32_t q = uint32_t(std::clamp(quality, 0, int32_t(DCT_MAX_QUALITY)));
  scratch.quality = q;
  uint16_t tables[2][64];
  build_quant_tables(q, tables);
  // Division by d as a multiplication by ceil(2^40 / d): exact for the
  // numerators here (below 2^18 against 2^40 / d >= 2^22).
  uint32_t half[2][64];
  uint64_t reciprocal[2][64];
  for (int t = 0; t < 2; t++) {
    for (int i = 0; i < 64; i++) {
      uint64_t d = 8 * uint64_t(tables[t][i]);
      half[t][i] = uint32_t(d >> 1);
      reciprocal[t][i] = ((uint64_t(1) << 40) + d - 1) / d;
    }
  }
  // The lanes' division is exact for divisors up to 2^15 (see quantize_block_avx2).
  bool lanes = cpu_has(cpu_feature::avx2);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i++) lanes = lanes && tables[t][i] <= 4096;
  uint32_t multiplier[2][64];
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i++) {
      uint64_t d = 8 * uint64_t(tables[t][i]);
      multiplier[t][i] = uint32_t(((uint64_t(1) << 32) + d - 1) / d);
    }
  for (size_t p = 0; p < scratch.planes.size(); p++) {
    int t = p == 0 ? 0 : 1;
    for (dct_block& b : scratch.planes[p].blocks) {
      if (lanes) {
        quantize_block_avx2(b, half[t], multiplier[t]);
        continue;
      }
      for (int i = 0; i < 64; i++) {
        int32_t c = b.c[i];
        uint64_t n = uint64_t(c >= 0 ? c : -c) + half[t][i];
        int32_t q = int32_t((n * reciprocal[t][i]) >> 40);
        b.c[i] = int16_t(c >= 0 ? q : -q);
      }
    }
  }
}

int huff_encode_dct_image(const dct_codec_state& scratch, dct_codec_state& reference,
                          int32_t luma_threshold, int32_t chroma_threshold,
                          byte_chunk_list& picture) {
  dct_bit_writer writer;
  bit_writer_init(writer, picture);
  int status = encode_picture(scratch, reference, luma_threshold, chroma_threshold, writer);
  if (status < 0) free_chunk_list(picture);
  return status;
}

void fill_change_map_holes(std::span<int8_t> map, uint32_t columns, uint32_t rows) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t y = 0; y < rows; y++) {
      for (uint32_t x = 0; x < columns; x++) {
        int8_t& e = map[size_t(y) * columns + x];
        if (e >= 0 || e == -99) continue;
        int sent = 0;
        for (int dy = -1; dy <= 1; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= columns || ny >= rows) continue;
            if (map[size_t(ny) * columns + size_t(nx)] >= 0) sent++;
          }
        }
        if (sent >= 5) {
          e = 77;
          changed = true;
        }
      }
    }
  }
}

void make_optimal_huff_spec(huff_table_spec& spec, const int64_t* frequencies,
                            uint32_t symbol_count) {
  int64_t freq[256];
  int code_size[256] = {};
  int others[256];
  std::copy(frequencies, frequencies + symbol_count, freq);
  std::fill(others, others + symbol_count, -1);
  int used = 0;
  for (uint32_t i = 0; i < symbol_count; i++) used += freq[i] != 0;
  for (uint32_t i = 0; i < symbol_count && used < 2; i++) {
    if (freq[i] == 0) {
      freq[i] = 1;
      used++;
    }
  }
  // The two smallest frequencies, ties to the higher symbol, come off a heap
  // ordered by frequency and then by falling symbol number.
  auto later = [](const std::pair<int64_t, int>& a, const std::pair<int64_t, int>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::pair<int64_t, int> heap[256];
  int heap_size = 0;
  for (uint32_t i = 0; i < symbol_count; i++) {
    if (freq[i] != 0) heap[heap_size++] = {freq[i], int(i)};
  }
  std::make_heap(heap, heap + heap_size, later);
  while (heap_size >= 2) {
    std::pop_heap(heap, heap + heap_size--, later);
    std::pop_heap(heap, heap + heap_size--, later);
    std::pair<int64_t, int> first = heap[heap_size + 1], second = heap[heap_size];
    int c1 = first.second, c2 = second.second;
    heap[heap_size++] = {first.first + second.first, c1};
    std::push_heap(heap, heap + heap_size, later);
    code_size[c1]++;
    while (others[c1] >= 0) {
      c1 = others[c1];
      code_size[c1]++;
    }
    others[c1] = c2;
    code_size[c2]++;
    while (others[c2] >= 0) {
      c2 = others[c2];
      code_size[c2]++;
    }
  }
  // A tree over 256 symbols is at most 255 deep (practical frequencies stay below 32).
  int bits[257] = {};
  for (uint32_t i = 0; i < symbol_count; i++) {
    if (code_size[i] > 0) bits[code_size[i]]++;
  }
  // Codes longer than 16 bits move up the tree as in JPEG.
  for (int i = 256; i > 16; i--) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) j--;
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  }
  std::memset(&spec, 0, sizeof spec);
  for (int l = 1; l <= 16; l++) spec.counts[l - 1] = uint8_t(bits[l]);
  // Symbols by code length, by symbol number within a length.
  int p = 0;
  for (uint32_t s = 0; s < symbol_count; s++) {
    if (code_size[s] > 0) spec.symbols[p++] = uint8_t(s);
  }
  std::stable_sort(spec.symbols, spec.symbols + p,
                   [&](uint8_t a, uint8_t b) { return code_size[a] < code_size[b]; });
}

int pixel_image_to_dct_planes(const pixel_image& image, dct_codec_state& scratch) {
  return rgba_to_dct_planes(std::span<const uint8_t>(image.data(), image.byte_count()), image.width,
                            image.height, scratch);
}
