// TIFF reader (codec kind 2): the first directory of a single-image bilevel
// TIFF coded with the fax codings (compression 2 modified Huffman, 3 T.4
// one-dimensional, 4 T.6), either byte order and either fill order. Each row
// is decoded into its changing elements, then handed out as runs of white
// and black pixels, so a caller may take the image in parts of any size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/fax_codes.h"
#include "image/readers.h"

namespace {

// clang-format off
enum : int {
  TIFF_BAD_CODE = -10,  // invalid code, a run past the width, a changing element that does not advance
  TIFF_BITS_TYPE = -11,
  TIFF_BITS_COUNT = -12,
  TIFF_COMPRESSION_TYPE = -13,
  TIFF_PHOTOMETRIC_TYPE = -14,
  TIFF_FILL_ORDER_TYPE = -15,
  TIFF_STRIP_OFFSETS_TYPE = -16,
  TIFF_STRIP_OFFSETS_TWICE = -17,
  TIFF_TOO_MANY_STRIPS = -18,
  TIFF_SAMPLES_TYPE = -19,
  TIFF_SAMPLES_VALUE = -20,
  TIFF_ROWS_PER_STRIP_TYPE = -21,
  TIFF_BYTE_COUNTS_TYPE = -22,
  TIFF_BYTE_COUNTS_TWICE = -23,
  TIFF_BYTE_COUNTS_COUNT = -24,
  TIFF_PLANAR_TYPE = -25,
  TIFF_T4_TYPE = -26,
  TIFF_T6_TYPE = -27,
  TIFF_PREDICTOR_TYPE = -28,
  TIFF_COLOUR_MAP_TYPE = -29,
  TIFF_COLOUR_MAP_TWICE = -30,
  TIFF_COLOUR_MAP_COUNT = -31,
  TIFF_COLOUR_MAP_TOO_LONG = -32,
  TIFF_TOO_WIDE = -33,
  TIFF_MISSING_FIELDS = -34,
  TIFF_NOT_BILEVEL = -35,
  TIFF_NOT_CONTIGUOUS = -36,
  TIFF_BAD_COMPRESSION = -37,
  TIFF_BAD_OPTIONS = -38,
  TIFF_BAD_FILL_ORDER = -39,
};
// clang-format on

enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, DOUBLE = 12 };

uint32_t type_size(uint16_t type) {
  static const uint8_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type <= 12 ? sizes[type] : 0;
}

struct tiff_reader final : codec_state {
  tiff_reader() : codec_state(CODEC_TIFF_READER) {}

  bool big_endian = false;
  uint32_t width = 0, height = 0;
  uint16_t samples_per_pixel = 1, bits_per_sample = 1, compression = 1;
  uint32_t t4_options = 0, t6_options = 0;
  uint16_t predictor = 1, fill_order = 1, photometric = 1, planar = 1;
  uint32_t rows_per_strip = 0xFFFFFFFF;
  std::vector<uint32_t> strip_offsets, strip_byte_counts;
  bool have_offsets = false, have_byte_counts = false, have_colour_map = false;
  uint32_t x_resolution = 0, y_resolution = 0;
  // Strip data and the bit reader over it.
  std::vector<uint8_t> buffer;
  uint32_t buffer_len = 0, buffer_pos = 0;
  uint64_t strip_left = 0;  // bytes of the strip not yet read (when the byte counts are known)
  uint32_t bit_byte = 0, bits_left = 0;
  uint32_t strip = 0, strip_rows = 0, strip_row = 0;
  bool strip_open = false;
  uint32_t rows_done = 0;
  // Changing elements: column of each colour change, the first to black.
  std::vector<uint32_t> reference, coding;
  uint32_t reference_count = 0, coding_count = 0;
  // Handing out the current row.
  uint32_t out_column = 0, out_change = 0;
  bool row_ready = false;

  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = width;
    h = height;
  }
  int finish(image_stream&) override { return 0; }
  void info(image_info& out) const override {
    out.x_resolution = x_resolution;
    out.y_resolution = y_resolution;
  }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int fill(std::span<uint8_t> pixels, image_stream& stream);
  int open(image_stream& stream);

  uint16_t u16(const uint8_t* p) const { return big_endian ? load_u16_be(p) : load_u16(p); }
  uint32_t u32(const uint8_t* p) const { return big_endian ? load_u32_be(p) : load_u32(p); }
  int read_values(image_stream& stream, uint16_t type, uint32_t count, const uint8_t* field,
                  std::vector<uint32_t>& out);
  int read_rational(image_stream& stream, const uint8_t* field, uint32_t& out);
  int next_bit(image_stream& stream);
  int read_run(image_stream& stream, int colour, uint32_t& run);
  int start_strip(image_stream& stream);
  int decode_row(image_stream& stream);
  int decode_row_1d(image_stream& stream);
  int decode_row_2d(image_stream& stream);
};

int tiff_reader::read_values(image_stream& stream, uint16_t type, uint32_t count,
                             const uint8_t* field, std::vector<uint32_t>& out) {
  uint32_t size = type_size(type);
  out.assign(count, 0);
  std::vector<uint8_t> raw;
  const uint8_t* p = field;
  if (uint64_t(count) * size > 4) {
    raw.resize(size_t(count) * size);
    if (image_stream_seek(stream, u32(field), 0) < 0) return IMAGE_DATA_ENDED;
    if (!image_stream_read_exact(stream, raw)) return IMAGE_DATA_ENDED;
    p = raw.data();
  }
  for (uint32_t i = 0; i < count; ++i)
    out[i] = size == 2 ? u16(p + 2 * size_t(i)) : u32(p + 4 * size_t(i));
  return 0;
}

int tiff_reader::read_rational(image_stream& stream, const uint8_t* field, uint32_t& out) {
  uint8_t r[8];
  if (image_stream_seek(stream, u32(field), 0) < 0) return IMAGE_DATA_ENDED;
  if (!image_stream_read_exact(stream, r)) return IMAGE_DATA_ENDED;
  uint32_t numerator = u32(r), denominator = u32(r + 4);
  out = denominator < 2 ? numerator : numerator / denominator;
  return 0;
}

int tiff_reader::open(image_stream& stream) {
  uint8_t h[8];
  if (!image_stream_read_exact(stream, h)) return IMAGE_DATA_ENDED;
  if (h[0] == 'I' && h[1] == 'I') {
    big_endian = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    big_endian = true;
  } else {
    return IMAGE_UNKNOWN_FORMAT;
  }
  if (u16(h + 2) != 42) return IMAGE_UNKNOWN_FORMAT;
  if (image_stream_seek(stream, u32(h + 4), 0) < 0) return IMAGE_DATA_ENDED;
  uint8_t c[2];
  if (!image_stream_read_exact(stream, c)) return IMAGE_DATA_ENDED;
  uint16_t entry_count = u16(c);
  if (entry_count > 682) return IMAGE_UNKNOWN_FORMAT;
  std::vector<uint8_t> entries(size_t(entry_count) * 12);
  if (!image_stream_read_exact(stream, entries)) return IMAGE_DATA_ENDED;
  for (uint32_t i = 0; i < entry_count; ++i) {
    const uint8_t* e = entries.data() + 12 * size_t(i);
    uint16_t tag = u16(e), type = u16(e + 2);
    uint32_t count = u32(e + 4);
    const uint8_t* field = e + 8;
    if (type == 0 || type > DOUBLE) continue;
    uint32_t value = type == SHORT ? u16(field) : u32(field);
    bool short_or_long = type == SHORT || type == LONG;
    int rc = 0;
    std::vector<uint32_t> values;
    switch (tag) {
      case 256:
        if (short_or_long) width = value;
        break;
      case 257:
        if (short_or_long) height = value;
        break;
      case 258:
        if (type != SHORT) return TIFF_BITS_TYPE;
        if (count == 1) {
          bits_per_sample = uint16_t(value);
        } else if (count == 3) {
          rc = read_values(stream, type, 3, field, values);
          if (rc < 0) return rc;
          bits_per_sample = uint16_t(values[0]);
        } else {
          return TIFF_BITS_COUNT;
        }
        break;
      case 259:
        if (type != SHORT) return TIFF_COMPRESSION_TYPE;
        compression = uint16_t(value);
        break;
      case 262:
        if (type != SHORT) return TIFF_PHOTOMETRIC_TYPE;
        photometric = uint16_t(value);
        break;
      case 266:
        if (type != SHORT) return TIFF_FILL_ORDER_TYPE;
        fill_order = uint16_t(value);
        break;
      case 273:
        if (!short_or_long) return TIFF_STRIP_OFFSETS_TYPE;
        if (have_offsets) return TIFF_STRIP_OFFSETS_TWICE;
        if (count >= 16384) return TIFF_TOO_MANY_STRIPS;
        rc = read_values(stream, type, count, field, strip_offsets);
        if (rc < 0) return rc;
        have_offsets = true;
        break;
      case 277:
        if (type != SHORT) return TIFF_SAMPLES_TYPE;
        if (value != 1 && value != 3) return TIFF_SAMPLES_VALUE;
        samples_per_pixel = uint16_t(value);
        break;
      case 278:
        if (!short_or_long) return TIFF_ROWS_PER_STRIP_TYPE;
        rows_per_strip = value;
        break;
      case 279:
        if (!short_or_long) return TIFF_BYTE_COUNTS_TYPE;
        if (have_byte_counts) return TIFF_BYTE_COUNTS_TWICE;
        if (count != strip_offsets.size()) return TIFF_BYTE_COUNTS_COUNT;
        rc = read_values(stream, type, count, field, strip_byte_counts);
        if (rc < 0) return rc;
        have_byte_counts = true;
        break;
      case 282:
      case 283:
        if (type == RATIONAL && count == 1) {
          rc = read_rational(stream, field, tag == 282 ? x_resolution : y_resolution);
          if (rc < 0) return rc;
        }
        break;
      case 284:
        if (type != SHORT) return TIFF_PLANAR_TYPE;
        planar = uint16_t(value);
        break;
      case 292:
        if (type != LONG) return TIFF_T4_TYPE;
        t4_options = value;
        break;
      case 293:
        if (type != LONG) return TIFF_T6_TYPE;
        t6_options = value;
        break;
      case 317:
        if (type != SHORT) return TIFF_PREDICTOR_TYPE;
        predictor = uint16_t(value);
        break;
      case 320:
        if (type != SHORT) return TIFF_COLOUR_MAP_TYPE;
        if (have_colour_map) return TIFF_COLOUR_MAP_TWICE;
        if (count < 3 || count % 3 != 0) return TIFF_COLOUR_MAP_COUNT;
        if (count >= 16384) return TIFF_COLOUR_MAP_TOO_LONG;
        rc = read_values(stream, type, count, field, values);  // read and checked only
        if (rc < 0) return rc;
        have_colour_map = true;
        break;
      default:
        break;
    }
  }
  if (width == 0 || height == 0 || strip_offsets.empty()) return TIFF_MISSING_FIELDS;
  if (samples_per_pixel != 1 || bits_per_sample != 1) return TIFF_NOT_BILEVEL;
  if (planar != 1) return TIFF_NOT_CONTIGUOUS;
  if (compression < 2 || compression > 4) return TIFF_BAD_COMPRESSION;
  if ((compression == 3 && t4_options != 0 && t4_options != 4) ||
      (compression == 4 && t6_options != 0))
    return TIFF_BAD_OPTIONS;
  if (fill_order != 1 && fill_order != 2) return TIFF_BAD_FILL_ORDER;
  if (!image_frame_allowed(stream, width, height)) return IMAGE_TOO_LARGE;
  uint32_t size = 8192;
  if (have_byte_counts) {
    size = 16;
    for (uint32_t n : strip_byte_counts) size = std::max(size, n);
    size = std::min<uint32_t>(size, 32768);
  }
  buffer.assign(size, 0);
  if (compression == 4 && width + 3 >= 32767) return TIFF_TOO_WIDE;
  // A row has at most width changing elements, two more for the search's end
  // marks; the coding line may hold empty runs in pairs until they are dropped.
  reference.assign(size_t(width) + 3, 0);
  coding.assign(2 * size_t(width) + 4, 0);
  return 0;
}

// The next bit of the strip in fill order, or a negative code.
int tiff_reader::next_bit(image_stream& stream) {
  if (bits_left == 0) {
    if (buffer_pos == buffer_len) {
      uint32_t want = uint32_t(buffer.size());
      if (have_byte_counts) want = uint32_t(std::min<uint64_t>(want, strip_left));
      uint32_t got = want ? image_stream_read(stream, {buffer.data(), want}) : 0;
      if (got == 0) return IMAGE_DATA_ENDED;
      strip_left -= std::min<uint64_t>(strip_left, got);
      buffer_len = got;
      buffer_pos = 0;
    }
    bit_byte = buffer[buffer_pos++];
    bits_left = 8;
  }
  --bits_left;
  return fill_order == 1 ? (bit_byte >> bits_left) & 1 : (bit_byte >> (7 - bits_left)) & 1;
}

// A whole run of one colour: make-up codes and one terminating code; EOLs
// and fill zeros are passed over.
int tiff_reader::read_run(image_stream& stream, int colour, uint32_t& run) {
  const fax_trees& t = get_fax_trees();
  run = 0;
  int node = 0;
  for (;;) {
    int bit = next_bit(stream);
    if (bit < 0) return bit;
    int16_t next = t.nodes[colour][node].next[bit];
    if (next == 0) return TIFF_BAD_CODE;
    if (next > 0) {
      node = next;
      continue;
    }
    const fax_leaf& leaf = t.leaves[~next];
    node = 0;
    if (leaf.kind == FAX_EOL) continue;
    run += leaf.value;
    if (run > width) return TIFF_BAD_CODE;
    if (leaf.kind == FAX_TERMINATING) return 0;
  }
}

int tiff_reader::start_strip(image_stream& stream) {
  if (strip >= strip_offsets.size()) return IMAGE_PAST_FRAME_END;
  if (image_stream_seek(stream, strip_offsets[strip], 0) < 0) return IMAGE_DATA_ENDED;
  strip_left = have_byte_counts ? strip_byte_counts[strip] : UINT64_MAX;
  buffer_len = buffer_pos = 0;
  bits_left = 0;
  uint64_t rows = std::min<uint64_t>(rows_per_strip, height);
  if (strip + 1 == strip_offsets.size()) {
    uint64_t before = uint64_t(strip) * rows_per_strip;
    rows = before < height ? height - before : 0;
  }
  strip_rows = uint32_t(rows);
  strip_row = 0;
  ++strip;
  // The first reference line of a strip is all white.
  reference_count = 0;
  strip_open = true;
  return 0;
}

int tiff_reader::decode_row_1d(image_stream& stream) {
  if (compression == 2) bits_left = 0;  // every row starts on a byte
  coding_count = 0;
  uint32_t at = 0;
  int colour = 0;
  while (at < width) {
    uint32_t run;
    int rc = read_run(stream, colour, run);
    if (rc < 0) return rc;
    if (uint64_t(at) + run > width) return TIFF_BAD_CODE;
    // Only the first white run may be empty: any other would not advance.
    if (run == 0 && coding_count > 0) return TIFF_BAD_CODE;
    at += run;
    if (at < width) coding[coding_count++] = at;
    colour ^= 1;
  }
  return 0;
}

int tiff_reader::decode_row_2d(image_stream& stream) {
  const fax_trees& t = get_fax_trees();
  // End marks: searches for b1 and b2 stop at the width.
  reference[reference_count] = width;
  reference[reference_count + 1] = width;
  coding_count = 0;
  int64_t a0 = -1;  // before the first column
  int colour = 0;   // colour of the pixels from a0 on
  uint32_t b_index = 0;
  auto add_change = [&](uint32_t at) -> bool {
    if (coding_count >= coding.size()) return false;
    coding[coding_count++] = at;
    return true;
  };
  while (a0 < int64_t(width)) {
    // b1: the first change on the reference line right of a0 to the other colour.
    uint32_t start = a0 < 0 ? 0 : uint32_t(a0) + 1;
    while (b_index > 0 && reference[b_index - 1] >= start) --b_index;
    while (b_index < reference_count &&
           (reference[b_index] < start || (b_index & 1) != uint32_t(colour)))
      ++b_index;
    uint32_t b1 = b_index < reference_count ? reference[b_index] : width;
    uint32_t b2 = b_index + 1 < reference_count ? reference[b_index + 1] : width;
    int node = 0;
    const fax_leaf* leaf = nullptr;
    while (!leaf) {
      int bit = next_bit(stream);
      if (bit < 0) return bit;
      int16_t next = t.nodes[2][node].next[bit];
      if (next == 0) return TIFF_BAD_CODE;
      if (next > 0) {
        node = next;
      } else {
        leaf = &t.leaves[~next];
      }
    }
    uint32_t origin = a0 < 0 ? 0 : uint32_t(a0);
    switch (leaf->value) {
      case FAX_PASS:
        if (int64_t(b2) <= a0) return TIFF_BAD_CODE;
        a0 = b2;
        break;
      case FAX_HORIZONTAL: {
        uint32_t r1, r2;
        int rc = read_run(stream, colour, r1);
        if (rc == 0) rc = read_run(stream, colour ^ 1, r2);
        if (rc < 0) return rc;
        uint64_t a1 = uint64_t(origin) + r1, a2 = a1 + r2;
        if (a2 > width) return TIFF_BAD_CODE;
        // Two zero runs would leave a0 where it is.
        if (a0 >= 0 && a2 <= uint64_t(a0)) return TIFF_BAD_CODE;
        if (!add_change(uint32_t(a1)) || !add_change(uint32_t(a2))) return TIFF_BAD_CODE;
        a0 = int64_t(a2);
        break;
      }
      default: {
        static const int offsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
        int64_t a1 = int64_t(b1) + offsets[leaf->value];
        // The changing element must lie right of a0 (at 0 or beyond for the first) and within the
        // row.
        if (a1 > int64_t(width) || a1 < 0 || (a0 >= 0 && a1 <= a0)) return TIFF_BAD_CODE;
        if (!add_change(uint32_t(a1))) return TIFF_BAD_CODE;
        a0 = a1;
        colour ^= 1;
        break;
      }
    }
  }
  // Changes at the width itself mark nothing; the coding line becomes the reference.
  while (coding_count > 0 && coding[coding_count - 1] >= width) --coding_count;
  // A horizontal pair may repeat a column: drop zero-length runs in pairs.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < coding_count; ++i) {
    if (kept > 0 && coding[kept - 1] == coding[i]) {
      --kept;
      continue;
    }
    coding[kept++] = coding[i];
  }
  coding_count = kept;
  std::copy(coding.begin(), coding.begin() + coding_count, reference.begin());
  reference_count = coding_count;
  return 0;
}

int tiff_reader::decode_row(image_stream& stream) {
  if (!strip_open || strip_row == strip_rows) {
    int rc = start_strip(stream);
    if (rc < 0) return rc;
    while (strip_rows == 0) {
      rc = start_strip(stream);
      if (rc < 0) return rc;
    }
  }
  int rc = compression == 4 ? decode_row_2d(stream) : decode_row_1d(stream);
  if (rc < 0) return rc;
  ++strip_row;
  ++rows_done;
  out_column = 0;
  out_change = 0;
  row_ready = true;
  return 0;
}

int tiff_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  return decode_whole_pixels(pixels, [&](std::span<uint8_t> p) { return fill(p, stream); });
}

int tiff_reader::fill(std::span<uint8_t> pixels, image_stream& stream) {
  uint8_t* out = pixels.data();
  size_t n = pixels.size() / 4;
  const uint8_t white = photometric == 0 ? 255 : 0;
  while (n > 0) {
    if (!row_ready) {
      if (rows_done == height) return IMAGE_PAST_FRAME_END;
      int rc = decode_row(stream);
      if (rc < 0) return rc;
    }
    // The run from out_column to the next change; its colour is the parity of the change index.
    uint32_t end = out_change < coding_count ? coding[out_change] : width;
    uint8_t v = (out_change & 1) ? uint8_t(255 - white) : white;
    uint32_t take = uint32_t(std::min<size_t>(n, end - out_column));
    // Two pixels per store: runs are often long.
    const uint64_t pair = uint64_t(make_pixel(v, v, v, 255)) * 0x100000001ull;
    uint32_t i = 0;
    for (; i + 2 <= take; i += 2, out += 8) std::memcpy(out, &pair, 8);
    if (i < take) {
      std::memcpy(out, &pair, 4);
      out += 4;
    }
    n -= take;
    out_column += take;
    if (out_column == end) {
      if (end == width) {
        row_ready = false;
      } else {
        ++out_change;
      }
    }
  }
  return 0;
}

}  // namespace

int tiff_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<tiff_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}
