// The webcam codec's shared pieces: the reference state and its planes, the
// chunk list that carries a picture, the zigzag order, the quantisation
// tables and the canonical Huffman codes both directions build.
#include <algorithm>

#include "image/webcam_codec.h"

const uint8_t dct_zigzag[80] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                                63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

// The standard luminance and chrominance tables, natural order.
const uint16_t base_luminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
const uint16_t base_chrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

}  // namespace

bool dct_codec_state_empty(const dct_codec_state& state) {
  return state.planes.empty() || state.width == 0 || state.height == 0;
}

int dct_codec_state_init(dct_codec_state& state, uint32_t width, uint32_t height,
                         uint32_t quality) {
  huff_release_codec_state(state);
  if (width > DCT_MAX_SIDE || height > DCT_MAX_SIDE || quality > DCT_MAX_QUALITY) {
    return DCT_STATE_BAD_SIZE;
  }
  state.width = width;
  state.height = height;
  state.quality = quality;
  state.planes.resize(3);
  for (int p = 0; p < 3; p++) {
    uint32_t side = p == 0 ? 8 : 16;
    dct_plane& plane = state.planes[p];
    plane.block_columns = (width + side - 1) / side;
    plane.block_rows = (height + side - 1) / side;
    plane.blocks.assign(size_t(plane.block_columns) * plane.block_rows, dct_block{});
  }
  return 0;
}

void huff_release_codec_state(dct_codec_state& state) { state = dct_codec_state{}; }

int clone_dct_codec_state(dct_codec_state& copy, const dct_codec_state& state) {
  copy = state;
  return 0;
}

void free_chunk_list(byte_chunk_list& list) { list.chunks.clear(); }

std::vector<uint8_t> chunk_list_bytes(const byte_chunk_list& list) {
  std::vector<uint8_t> out;
  for (const byte_chunk& chunk : list.chunks) {
    size_t n = std::min<size_t>(std::max(chunk.length, 0), chunk.bytes.size());
    out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.begin() + n);
  }
  return out;
}

byte_chunk_list chunk_list_from_bytes(std::span<const uint8_t> bytes) {
  byte_chunk_list list;
  list.chunks.push_back({int32_t(bytes.size()), {bytes.begin(), bytes.end()}});
  return list;
}

void build_quant_tables(uint32_t quality, uint16_t tables[2][64]) {
  int32_t scale = 200 - 2 * int32_t(std::min(quality, DCT_MAX_QUALITY));
  for (int i = 0; i < 64; i++) {
    for (int t = 0; t < 2; t++) {
      int32_t base = t == 0 ? base_luminance[i] : base_chrominance[i];
      int32_t v = (base * scale + 50) / 100;
      tables[t][i] = uint16_t(std::clamp(v, 1, 32767));
    }
  }
}

int make_canonical_huff_codes(const huff_table_spec& spec, uint32_t symbol_limit, int bad_symbol,
                              uint8_t lengths[256], uint16_t codes[256], uint32_t& count) {
  count = 0;
  uint32_t total = 0;
  for (int l = 0; l < 16; l++) total += spec.counts[l];
  if (total > symbol_limit) return HUFF_TABLE_TOO_MANY;
  // Codes of each length follow on consecutively; the next length doubles.
  // The last code of a length may be all one bits (no code point is reserved).
  uint32_t code = 0;
  for (int l = 1; l <= 16; l++) {
    for (int k = 0; k < spec.counts[l - 1]; k++) {
      lengths[count] = uint8_t(l);
      codes[count] = uint16_t(code);
      count++;
      code++;
    }
    if (code > (1u << l)) return HUFF_TABLE_CODE_OVERFLOW;
    code <<= 1;
  }
  bool seen[256] = {};
  for (uint32_t i = 0; i < count; i++) {
    if (spec.symbols[i] >= symbol_limit) return bad_symbol;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (seen[spec.symbols[i]]) return HUFF_TABLE_REPEATED_SYMBOL;
    seen[spec.symbols[i]] = true;
  }
  return 0;
}
