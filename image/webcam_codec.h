// The webcam picture codec: our own DCT and Huffman coding of camera frames
// with conditional replenishment. Sender and receiver each keep a reference
// state per peer holding the quantised coefficients of the last picture; a
// picture codes only the blocks that changed, whole or as differences, with
// Huffman tables optimised for that picture and sent inside it.
//
// Picture bit stream (most significant bit first; the reader gives zero bits
// past the end):
//   width 13 bits, height 13 bits, quality 7 bits;
//   per plane Y, Cr, Cb: method 2 bits (0 unchanged, 1 replace, 2 add,
//     3 invalid) and, unless 0, the DC table (4-bit counts and symbols) and
//     the AC table (8-bit counts and symbols), each 16 counts for the code
//     lengths 1 .. 16 then the symbols;
//   per coded plane, codes covering its blocks in row-major order:
//     skip    DC code 15, DC code n (0 .. 15), n bits run r: r blocks keep
//             their reference (r = 0 is one all-zero coded block);
//     block   DC code s (0 .. 11) + s bits, then AC codes in zigzag order
//             (run << 4 | size, 0xF0 sixteen zeros, 0x00 end of block).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/pixel_image.h"

// Result codes.
// clang-format off
enum : int {
  DCT_STATE_BAD_SIZE = -1,           // width or height above 4096, or quality outside 0 .. 100
  HUFF_ENCODE_SKIP_RUN_COUNT = -1002, // skip run outside 1 .. 32767 while counting
  HUFF_ENCODE_DC_SIZE_COUNT = -1000,  // DC size above 11 while counting
  HUFF_ENCODE_AC_SIZE_COUNT = -1001,  // AC size above 11 while counting
  HUFF_TABLE_TOO_MANY = -1003,        // more symbols than the table allows
  HUFF_TABLE_CODE_OVERFLOW = -1004,   // a code does not fit its length
  HUFF_TABLE_BAD_SYMBOL = -1005,      // a symbol not below the table's limit (decoding)
  HUFF_TABLE_REPEATED_SYMBOL = -1006, // the same symbol twice
  HUFF_TABLE_SPEC_SYMBOL = -1007,     // a spec symbol not below the symbol count (encoding)
  HUFF_WRITE_BAD_COUNT = -1009,       // bit count outside 1 .. 16, or a symbol without a code
  HUFF_WRITE_DC_SIZE = -1010,
  HUFF_WRITE_AC_SIZE = -1011,
  HUFF_WRITE_SKIP_RUN = -1012,
  HUFF_RECEIVE_TOO_MANY = -1013,      // received counts add up past 16 (DC) or 256 (AC)
  HUFF_DECODE_SKIP_LENGTH = -1014,
  HUFF_DECODE_DC_SIZE = -1015,
  HUFF_DECODE_AC_SIZE = -1016,
  HUFF_DECODE_RUN_PAST_END = -1017,
  HUFF_DECODE_ZRL_PAST_END = -1018,
  HUFF_DECODE_BAD_AC_SYMBOL = -1019,
  DCT_PICTURE_BAD_HEADER = -2002,     // width or height above 4096, or quality above 100
  DCT_PICTURE_SIZE_REFUSED = -2003,   // not the width and height the receiver expects
  HUFF_ENCODE_PLANE_MISMATCH = -5002,
  DCT_PICTURE_BAD_METHOD = -6003,
};
// clang-format on

constexpr uint32_t DCT_MAX_SIDE = 4096;
constexpr uint32_t DCT_MAX_QUALITY = 100;
constexpr uint32_t BYTE_CHUNK_SIZE = 32768;
constexpr int32_t DCT_MAX_SKIP_RUN = 32767;

// 64 quantised (or dequantised, or sample) values in natural row-major order.
struct dct_block {
  int16_t c[64];
};

struct dct_plane {
  uint32_t block_columns = 0;
  uint32_t block_rows = 0;
  std::vector<dct_block> blocks;  // block_columns x block_rows, row-major
};

// The reference state of one peer. planes is empty or holds Y, Cr, Cb.
struct dct_codec_state {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t quality = 0;
  std::vector<dct_plane> planes;
};

// A coded picture in memory: chunks read in order, each up to its length.
struct byte_chunk {
  int32_t length = 0;
  std::vector<uint8_t> bytes;  // BYTE_CHUNK_SIZE bytes when written by the encoder
};
struct byte_chunk_list {
  std::vector<byte_chunk> chunks;
};

// One Huffman table as sent: counts per code length 1 .. 16, then symbols.
struct huff_table_spec {
  uint8_t counts[16];
  uint8_t symbols[256];
};

// Zigzag position to natural position; 16 extra entries of 63 past the end.
extern const uint8_t dct_zigzag[80];

// True when the state holds no planes.
bool dct_codec_state_empty(const dct_codec_state& state);
// Clears the state and allocates its three planes with zero coefficients;
// DCT_STATE_BAD_SIZE (state left empty) for a side above 4096 or a quality above 100.
[[nodiscard]] int dct_codec_state_init(dct_codec_state& state, uint32_t width, uint32_t height,
                                       uint32_t quality);
void huff_release_codec_state(dct_codec_state& state);
// Deep copy (an empty state gives an empty copy); 0.
int clone_dct_codec_state(dct_codec_state& copy, const dct_codec_state& state);
void free_chunk_list(byte_chunk_list& list);
// The concatenated bytes of the chunks.
std::vector<uint8_t> chunk_list_bytes(const byte_chunk_list& list);
// A list holding the bytes in one chunk.
byte_chunk_list chunk_list_from_bytes(std::span<const uint8_t> bytes);

// Quantisation tables for a quality 0 .. 100: table 0 luminance, 1 chrominance, natural order.
void build_quant_tables(uint32_t quality, uint16_t tables[2][64]);

// Canonical codes (as JPEG) of a spec with a symbol limit of 16 or 256:
// lengths and codes in spec order. 0 or a HUFF_TABLE_ code; bad_symbol is
// the code for a symbol at or past the limit.
int make_canonical_huff_codes(const huff_table_spec& spec, uint32_t symbol_limit, int bad_symbol,
                              uint8_t lengths[256], uint16_t codes[256], uint32_t& count);

// Decoder. Reads a picture into the peer's state (reset first when the
// picture's size or quality differ from it); changed_percent is the share of
// blocks coded. 0 or a negative code (see the enum).
[[nodiscard]] int huff_decode_dct_image(const byte_chunk_list& picture, dct_codec_state& state,
                                        int32_t& changed_percent);
// The same for a receiver that knows the size its peer sends: a picture of
// any other width or height gives DCT_PICTURE_SIZE_REFUSED before anything
// is allocated and leaves the state untouched.
[[nodiscard]] int huff_decode_dct_image_sized(const byte_chunk_list& picture,
                                              dct_codec_state& state, uint32_t width,
                                              uint32_t height, int32_t& changed_percent);
// Multiplies every coefficient by its table entry for the state's quality (low 16 bits kept).
void dequantize_dct_planes(dct_codec_state& state);
// The accurate integer inverse DCT of one dequantised block, to samples 0 .. 255.
void inverse_dct_islow(dct_block& block);
// Inverse-transforms every block in place and converts to width x height
// R, G, B, A pixels (rows top first). 0.
int dct_planes_to_rgba(std::vector<uint8_t>& rgba, dct_codec_state& state);

// dct_planes_to_rgba into a new pixel image of the state's size.
int dct_planes_to_pixels(pixel_image& out, dct_codec_state& state);

// Encoder. Fills a scratch state (quality 0) with the forward DCT of the
// pixels, width x height R, G, B, A bytes. 0 or DCT_STATE_BAD_SIZE.
[[nodiscard]] int rgba_to_dct_planes(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                     dct_codec_state& scratch);
// rgba_to_dct_planes from a pixel image.
[[nodiscard]] int pixel_image_to_dct_planes(const pixel_image& image, dct_codec_state& scratch);
// The accurate integer forward DCT of one block of centred samples (8 times the coefficients).
void forward_dct_islow(dct_block& block);
// The two transforms with every product in 64 bits, whatever the values: the
// plain path of the ones above.
void forward_dct_wide(dct_block& block);
void inverse_dct_wide(dct_block& block);
// The AVX2 path (callers check cpu_has first): false, with the block
// untouched, when the block's values are too large for 32-bit lanes.
bool forward_dct_islow_avx2(dct_block& block);
bool inverse_dct_islow_avx2(dct_block& block);
// The two transforms with every product in 64 bits, whatever the values: the
// path the ones above take for blocks too large for 32-bit lanes (and the
// reference their tests hold them to).
void forward_dct_wide(dct_block& block);
void inverse_dct_wide(dct_block& block);
// Clamps the quality to 0 .. 100, stores it and quantises every coefficient.
void quantize_dct_planes(int32_t quality, dct_codec_state& scratch);
// Codes the scratch picture against the reference, which afterwards holds
// what the receiver will hold. 0 or a negative code (picture then empty).
[[nodiscard]] int huff_encode_dct_image(const dct_codec_state& scratch, dct_codec_state& reference,
                                        int32_t luma_threshold, int32_t chroma_threshold,
                                        byte_chunk_list& picture);
// Marks as changed (77) every skipped, not identical block with at least 5
// changed neighbours, scanning again until nothing changes.
void fill_change_map_holes(std::span<int8_t> map, uint32_t columns, uint32_t rows);
// The optimal code lengths of JPEG for the frequencies (16 or 256 symbols),
// without the reserved all-ones code point.
void make_optimal_huff_spec(huff_table_spec& spec, const int64_t* frequencies,
                            uint32_t symbol_count);
