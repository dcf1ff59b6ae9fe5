// PNG reader (codec kind 8): chunks up to the first IDAT at open; the first
// decode inflates the whole zlib stream through our own inflate, unfilters
// row by row (Adam7 passes too) into an R, G, B, A image, and every decode
// copies the next part out. tRNS and bKGD are honoured; other ancillary
// chunks are skipped.
//
// Rows are gathered straight from inflate's output into a row buffer sized
// to the widest row of any pass, so a row longer than inflate's pieces
// still completes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "image/readers.h"
#include "net/compress/compress.h"

namespace {

// Codes of this reader (shared ones in image.h).
enum : int {
  PNG_BAD_HEADER = -12,
  PNG_BAD_SIZE = -13,
  PNG_BAD_CRC = -14,
  PNG_CHUNK_TOO_LONG = -15,
  PNG_BAD_PALETTE = -16,
  PNG_NO_PALETTE = -17,
  PNG_BAD_TRANSPARENCY = -18,
  PNG_BAD_BACKGROUND = -19,
  PNG_BAD_BACKGROUND_INDEX = -20,
  PNG_PALETTE_ORDER = -21,
  PNG_BAD_COMPRESSION = -22,
  PNG_BAD_ADLER = -23,
  PNG_DATA_SHORT = -24,
  PNG_WRITE_FAILED = -25,
  PNG_BAD_DEFLATE = -26,
  PNG_PARTIAL_ROW = -27,
  PNG_ROWS_MISSING = -28,
  PNG_BAD_ZLIB_CHECK = -29,
  PNG_BYTES_AFTER_ADLER = -30,
};

constexpr uint32_t PNG_MAX_SIDE = 8191;
constexpr uint32_t PNG_MAX_CHUNK = 0x10000000;

struct adam7_pass {
  uint32_t first_column, column_step, column_shift, first_row, row_step;
};
// Pass 7 is the whole image of a non-interlaced file.
constexpr adam7_pass ADAM7[8] = {{0, 8, 3, 0, 8}, {4, 8, 3, 0, 8}, {0, 4, 2, 4, 8},
                                 {2, 4, 2, 0, 4}, {0, 2, 1, 2, 4}, {1, 2, 1, 0, 2},
                                 {0, 1, 0, 1, 2}, {0, 1, 0, 0, 1}};

uint32_t type_code(const char* t) { return load_u32_be(reinterpret_cast<const uint8_t*>(t)); }

// The Paeth predictor without branches: the nearest of a, b and c to a + b - c.
inline int paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int best = pb < pa ? b : a;
  int least = pb < pa ? pb : pa;
  return pc < least ? c : best;
}

// Unfilters one row of n bytes; bpp is fixed so that the channels of a
// pixel run side by side.
template <uint32_t bpp>
void unfilter_fixed(uint8_t filter, const uint8_t* prev, uint8_t* cur, uint32_t n) {
  switch (filter) {
    case 1:
      for (uint32_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
      break;
    case 2:
      for (uint32_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
      break;
    case 3: {
      uint32_t i = 0;
      for (; i < bpp && i < n; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
      for (; i < n; ++i) cur[i] = uint8_t(cur[i] + ((cur[i - bpp] + prev[i]) >> 1));
      break;
    }
    case 4: {
      if (n < bpp) {
        for (uint32_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        break;
      }
      int a[bpp], c[bpp];
      for (uint32_t k = 0; k < bpp; ++k) {
        a[k] = cur[k] = uint8_t(cur[k] + prev[k]);
        c[k] = prev[k];
      }
      uint32_t i = bpp;
      for (; i + bpp <= n; i += bpp)
        for (uint32_t k = 0; k < bpp; ++k) {
          int b = prev[i + k];
          a[k] = cur[i + k] = uint8_t(cur[i + k] + paeth(a[k], b, c[k]));
          c[k] = b;
        }
      for (; i < n; ++i) cur[i] = uint8_t(cur[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      break;
    }
    default:  // 0, and unknown filters leave the row as stored
      break;
  }
}

void unfilter_row(uint8_t filter, const uint8_t* prev, uint8_t* cur, uint32_t n, uint32_t bpp) {
  switch (bpp) {
    case 1:
      return unfilter_fixed<1>(filter, prev, cur, n);
    case 2:
      return unfilter_fixed<2>(filter, prev, cur, n);
    case 3:
      return unfilter_fixed<3>(filter, prev, cur, n);
    case 4:
      return unfilter_fixed<4>(filter, prev, cur, n);
    case 6:
      return unfilter_fixed<6>(filter, prev, cur, n);
    default:
      return unfilter_fixed<8>(filter, prev, cur, n);
  }
}

struct png_reader final : codec_state {
  png_reader() : codec_state(CODEC_PNG_READER) {}

  uint32_t width = 0, height = 0;
  uint8_t bit_depth = 0, colour_type = 0, interlaced = 0;
  bool decoded = false;
  std::vector<uint8_t> chunk;  // the current chunk's data
  uint32_t chunk_type = 0;
  uint32_t chunk_pos = 0;
  bool idat_end = false;
  int chunk_error = 0;  // a chunk error met while inflate was reading
  uint32_t palette_count = 0;
  uint8_t palette[256][3] = {};
  bool has_palette_alpha = false;
  uint8_t palette_alpha[256] = {};
  bool key_present = false;
  uint16_t key[3] = {};
  uint8_t background[3] = {};
  uint32_t samples = 1;
  uint32_t bytes_per_pixel = 1;
  std::vector<uint8_t> image;  // held for callers that take the pixels in parts
  uint8_t* target = nullptr;   // where rows go: image, or the caller's whole buffer
  uint32_t image_size = 0, copy_pos = 0;
  uint32_t adler = 1;
  int pass = 7, last_pass = 7;
  uint32_t row_bytes = 0;  // of the current pass, filter byte included
  uint32_t row = 0;
  uint32_t pass_width = 0;
  std::vector<uint8_t> current, previous;  // rows with their filter byte
  uint32_t filled = 0;                     // bytes of current gathered
  // Palette images and grey images of low depth expand through this table.
  uint32_t lookup[256] = {};

  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = width;
    h = height;
  }
  int finish(image_stream&) override { return 0; }
  void info(image_info& out) const override {
    if ((colour_type == 3 && has_palette_alpha) || colour_type == 4 || colour_type == 6)
      out.alpha_kind = 2;
    else if (key_present)
      out.alpha_kind = 1;
  }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int inflate_image(image_stream& stream);

  int read_chunk(image_stream& stream);
  int read_idat(image_stream& stream, std::span<uint8_t> buffer);
  int open(image_stream& stream);
  bool setup_pass(int from);
  int consume(std::span<const uint8_t> data);
  void emit_row(const uint8_t* src);
};

int png_reader::read_chunk(image_stream& stream) {
  uint8_t head[8];
  if (!image_stream_read_exact(stream, head)) return IMAGE_DATA_ENDED;
  uint32_t length = load_u32_be(head);
  uint32_t crc = 0;
  crc32_update(crc, {head + 4, 4});
  if (length > PNG_MAX_CHUNK) return PNG_CHUNK_TOO_LONG;
  chunk.resize(length);
  if (!image_stream_read_exact(stream, chunk)) return IMAGE_DATA_ENDED;
  chunk_type = load_u32_be(head + 4);
  chunk_pos = 0;
  crc32_update(crc, chunk);
  uint8_t stored[4];
  if (!image_stream_read_exact(stream, stored)) return IMAGE_DATA_ENDED;
  if (load_u32_be(stored) != crc) return PNG_BAD_CRC;
  return 0;
}

// Up to buffer.size() bytes of image data across IDAT chunks; 0 after IEND.
int png_reader::read_idat(image_stream& stream, std::span<uint8_t> buffer) {
  uint32_t done = 0;
  while (done < buffer.size() && !idat_end) {
    uint32_t left = uint32_t(chunk.size()) - chunk_pos;
    if (left > 0 && chunk_type == type_code("IDAT")) {
      uint32_t n = std::min<uint32_t>(left, uint32_t(buffer.size()) - done);
      std::memcpy(buffer.data() + done, chunk.data() + chunk_pos, n);
      chunk_pos += n;
      done += n;
      continue;
    }
    int rc = read_chunk(stream);
    if (rc < 0) return rc;
    if (chunk_type == type_code("IEND")) idat_end = true;
  }
  return int(done);
}

int png_reader::open(image_stream& stream) {
  static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[8];
  if (!image_stream_read_exact(stream, head)) return IMAGE_DATA_ENDED;
  if (std::memcmp(head, signature, 8) != 0) return IMAGE_UNKNOWN_FORMAT;
  int rc = read_chunk(stream);
  if (rc < 0) return rc;
  if (chunk_type != type_code("IHDR") || chunk.size() != 13) return PNG_BAD_HEADER;
  const uint8_t* h = chunk.data();
  width = load_u32_be(h);
  height = load_u32_be(h + 4);
  if (width < 1 || width > PNG_MAX_SIDE || height < 1 || height > PNG_MAX_SIDE) return PNG_BAD_SIZE;
  bit_depth = h[8];
  colour_type = h[9];
  bool depth_ok =
      bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
  bool type_ok = colour_type == 0 || colour_type == 2 || colour_type == 3 || colour_type == 4 ||
                 colour_type == 6;
  if (!depth_ok || !type_ok) return PNG_BAD_HEADER;
  if ((colour_type == 2 || colour_type == 4 || colour_type == 6) && bit_depth < 8)
    return PNG_BAD_HEADER;
  if (colour_type == 3 && bit_depth > 8) return PNG_BAD_HEADER;
  if (h[10] != 0 || h[11] != 0 || h[12] > 1) return PNG_BAD_HEADER;
  interlaced = h[12];
  pass = interlaced ? 0 : 7;
  last_pass = interlaced ? 6 : 7;
  if (!image_frame_allowed(stream, width, height)) return IMAGE_TOO_LARGE;
  image_size = width * 4 * height;
  static const uint8_t samples_of[7] = {1, 0, 3, 1, 2, 0, 4};
  samples = samples_of[colour_type];
  bytes_per_pixel = std::max<uint32_t>(1, (samples * bit_depth) >> 3);

  bool have_palette = false;
  for (;;) {
    rc = read_chunk(stream);
    if (rc < 0) return rc;
    const uint8_t* d = chunk.data();
    uint32_t n = uint32_t(chunk.size());
    if (chunk_type == type_code("PLTE")) {
      if (have_palette) return PNG_PALETTE_ORDER;
      if (n < 3 || n % 3 != 0 || n / 3 > (1u << std::min<int>(bit_depth, 8)))
        return PNG_BAD_PALETTE;
      palette_count = n / 3;
      std::memcpy(palette, d, n);
      have_palette = true;
    } else if (chunk_type == type_code("tRNS")) {
      if (colour_type == 0) {
        if (n != 2) return PNG_BAD_TRANSPARENCY;
        key[0] = key[1] = key[2] = uint16_t(d[0] << 8 | d[1]);
        key_present = true;
      } else if (colour_type == 2) {
        if (n != 6) return PNG_BAD_TRANSPARENCY;
        for (int i = 0; i < 3; ++i) key[i] = uint16_t(d[2 * i] << 8 | d[2 * i + 1]);
        key_present = true;
      } else if (colour_type == 3) {
        if (!have_palette) return PNG_PALETTE_ORDER;
        if (n > palette_count) return PNG_BAD_TRANSPARENCY;
        std::memset(palette_alpha, 255, sizeof palette_alpha);
        std::memcpy(palette_alpha, d, n);
        has_palette_alpha = true;
      }
    } else if (chunk_type == type_code("bKGD")) {
      if (colour_type == 0 || colour_type == 4) {
        if (n != 2) return PNG_BAD_BACKGROUND;
        background[0] = background[1] = background[2] = d[1];
      } else if (colour_type == 2 || colour_type == 6) {
        if (n != 6) return PNG_BAD_BACKGROUND;
        for (int i = 0; i < 3; ++i) background[i] = d[2 * i + 1];
      } else {
        if (n != 1) return PNG_BAD_BACKGROUND;
        if (!have_palette || d[0] >= palette_count) return PNG_BAD_BACKGROUND_INDEX;
        std::memcpy(background, palette[d[0]], 3);
      }
    } else if (chunk_type == type_code("IDAT")) {
      if (colour_type == 3 && !have_palette) return PNG_NO_PALETTE;
      break;
    } else if (chunk_type == type_code("IEND")) {
      return PNG_DATA_SHORT;
    }
  }
  uint8_t zlib[2];
  rc = read_idat(stream, zlib);
  if (rc != 2) return PNG_DATA_SHORT;
  if ((zlib[0] & 0x0F) != 8) return PNG_BAD_COMPRESSION;
  if ((zlib[0] * 256 + zlib[1]) % 31 != 0) return PNG_BAD_ZLIB_CHECK;
  return 0;
}

// Makes the first pass from `from` on that has columns and rows current;
// false when none is left (the image is complete).
bool png_reader::setup_pass(int from) {
  for (pass = from; pass <= last_pass; ++pass) {
    const adam7_pass& p = ADAM7[pass];
    pass_width = (width - 1 - p.first_column + p.column_step) >> p.column_shift;
    if (pass_width == 0 || p.first_row >= height) continue;
    row = p.first_row;
    row_bytes = uint32_t((uint64_t(pass_width) * samples * bit_depth + 7) >> 3) + 1;
    std::fill(previous.begin(), previous.end(), uint8_t(0));
    return true;
  }
  return false;
}

void png_reader::emit_row(const uint8_t* src) {
  const adam7_pass& p = ADAM7[pass];
  uint8_t* out = target + size_t(row) * width * 4;
  uint32_t step = p.column_step * 4;
  uint8_t* o = out + p.first_column * 4;
  uint32_t n = pass_width;
  const uint8_t bg0 = background[0], bg1 = background[1], bg2 = background[2];
  auto put = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0) {
      r = bg0;
      g = bg1;
      b = bg2;
    }
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = a;
    o += step;
  };
  if (bit_depth < 8) {
    // Grey and palette samples of 1, 2 or 4 bits, high bits first, through the lookup table.
    uint32_t mask = (1u << bit_depth) - 1;
    int shift = 8 - bit_depth;
    const uint8_t* s = src;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = (*s >> shift) & mask;
      shift -= bit_depth;
      if (shift < 0) {
        shift = 8 - bit_depth;
        ++s;
      }
      uint32_t px = lookup[v];
      std::memcpy(o, &px, 4);
      o += step;
    }
    return;
  }
  switch (colour_type * 100 + bit_depth) {
    case 8:    // grey
    case 308:  // palette
      for (uint32_t i = 0; i < n; ++i, o += step) std::memcpy(o, &lookup[src[i]], 4);
      return;
    case 16:
      for (uint32_t i = 0; i < n; ++i, src += 2) {
        uint16_t v = uint16_t(src[0] << 8 | src[1]);
        uint8_t a = key_present && v == key[0] ? 0 : 255;
        put(src[0], src[0], src[0], a);
      }
      return;
    case 208:
      if (!key_present) {
        if (step == 4) {
          for (uint32_t i = 0; i < n; ++i, src += 3, o += 4) {
            o[0] = src[0];
            o[1] = src[1];
            o[2] = src[2];
            o[3] = 255;
          }
          return;
        }
        for (uint32_t i = 0; i < n; ++i, src += 3) put(src[0], src[1], src[2], 255);
        return;
      }
      for (uint32_t i = 0; i < n; ++i, src += 3) {
        bool keyed = src[0] == key[0] && src[1] == key[1] && src[2] == key[2];
        put(src[0], src[1], src[2], keyed ? 0 : 255);
      }
      return;
    case 216:
      for (uint32_t i = 0; i < n; ++i, src += 6) {
        bool keyed = key_present && uint16_t(src[0] << 8 | src[1]) == key[0] &&
                     uint16_t(src[2] << 8 | src[3]) == key[1] &&
                     uint16_t(src[4] << 8 | src[5]) == key[2];
        put(src[0], src[2], src[4], keyed ? 0 : 255);
      }
      return;
    case 408:
      for (uint32_t i = 0; i < n; ++i, src += 2) put(src[0], src[0], src[0], src[1]);
      return;
    case 416:
      for (uint32_t i = 0; i < n; ++i, src += 4) put(src[0], src[0], src[0], src[2]);
      return;
    case 608:
      if (step == 4) {
        std::memcpy(o, src, size_t(n) * 4);
        for (uint32_t i = 0; i < n; ++i, o += 4)
          if (o[3] == 0) {
            o[0] = bg0;
            o[1] = bg1;
            o[2] = bg2;
          }
        return;
      }
      for (uint32_t i = 0; i < n; ++i, src += 4) put(src[0], src[1], src[2], src[3]);
      return;
    case 616:
      for (uint32_t i = 0; i < n; ++i, src += 8) put(src[0], src[2], src[4], src[6]);
      return;
  }
}

// Takes inflated bytes: rows are gathered, unfiltered and emitted.
int png_reader::consume(std::span<const uint8_t> data) {
  adler32_update(adler, data);
  const uint8_t* d = data.data();
  size_t left = data.size();
  while (left > 0) {
    if (pass > last_pass) return -1;  // data after the last row
    uint32_t n = std::min<size_t>(row_bytes - filled, left);
    std::memcpy(current.data() + filled, d, n);
    filled += n;
    d += n;
    left -= n;
    if (filled < row_bytes) break;
    unfilter_row(current[0], previous.data() + 1, current.data() + 1, row_bytes - 1,
                 bytes_per_pixel);
    emit_row(current.data() + 1);
    std::swap(current, previous);
    filled = 0;
    row += ADAM7[pass].row_step;
    if (row >= height) {
      if (!setup_pass(pass + 1)) pass = last_pass + 1;
    }
  }
  return int(data.size());
}

int png_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  if (pixels.size() % 4 != 0) {
    std::fill(pixels.begin(), pixels.end(), uint8_t(0));
    return IMAGE_BUFFER_NOT_PIXELS;
  }
  if (!decoded) {
    // A first call for the whole image gets the rows straight into its buffer.
    bool direct = pixels.size() == image_size;
    if (direct) {
      target = pixels.data();
    } else {
      image.assign(image_size, 0);
      target = image.data();
    }
    int rc = inflate_image(stream);
    if (rc < 0) {
      std::fill(pixels.begin(), pixels.end(), uint8_t(0));
      return rc;
    }
    decoded = true;
    if (direct) {
      copy_pos = image_size;
      return 0;
    }
  }
  if (image_size - copy_pos < pixels.size() || image.empty()) {
    std::fill(pixels.begin(), pixels.end(), uint8_t(0));
    return pixels.empty() ? 0 : IMAGE_PAST_FRAME_END;
  }
  std::memcpy(pixels.data(), image.data() + copy_pos, pixels.size());
  copy_pos += uint32_t(pixels.size());
  return 0;
}

int png_reader::inflate_image(image_stream& stream) {
  // The widest row of any pass: the whole image's row.
  size_t widest = size_t((uint64_t(width) * samples * bit_depth + 7) >> 3) + 1;
  current.assign(widest, 0);
  previous.assign(widest, 0);
  filled = 0;
  adler = 1;
  // Grey of low depth and palette pixels come from a table of whole pixels.
  if (colour_type == 3) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t e = i < palette_count ? i : 0;
      uint8_t a = has_palette_alpha ? palette_alpha[e] : 255;
      const uint8_t* c = a == 0 ? background : palette[e];
      lookup[i] = make_pixel(c[0], c[1], c[2], a);
    }
  } else if (colour_type == 0 && bit_depth <= 8) {
    uint32_t top = (1u << bit_depth) - 1;
    for (uint32_t v = 0; v <= top; ++v) {
      uint8_t g = uint8_t(v * 255 / top);
      bool keyed = key_present && v == key[0];
      lookup[v] = keyed ? make_pixel(background[0], background[1], background[2], 0)
                        : make_pixel(g, g, g, 255);
    }
  }
  if (!setup_pass(pass)) pass = last_pass + 1;
  struct context {
    png_reader* reader;
    image_stream* stream;
  } ctx{this, &stream};
  auto read = [](void* c, std::span<uint8_t> buffer) -> int {
    auto* x = static_cast<context*>(c);
    int got = x->reader->read_idat(*x->stream, buffer);
    if (got < 0) x->reader->chunk_error = got;
    return got;
  };
  auto write = [](void* c, std::span<const uint8_t> bytes) -> int {
    return static_cast<context*>(c)->reader->consume(bytes);
  };
  auto leftover = std::make_unique_for_overwrite<inflate_leftover>();
  leftover->count = 0;
  int rc = inflate_decompress(&ctx, read, write, leftover.get(), false);
  if (rc < 0) {
    if (chunk_error < 0) return chunk_error;
    if (rc == INFLATE_ERROR_INPUT_ENDED) return IMAGE_DATA_ENDED;
    if (rc == INFLATE_ERROR_WRITE) return PNG_WRITE_FAILED;
    return PNG_BAD_DEFLATE;
  }
  uint8_t tail[8];
  uint32_t have = std::min<uint32_t>(leftover->count, 8);
  std::memcpy(tail, leftover->bytes, have);
  bool more = leftover->count > 8;
  if (have < 8) {
    int got = read_idat(stream, {tail + have, size_t(8 - have)});
    if (got < 0) return IMAGE_DATA_ENDED;
    have += uint32_t(got);
  }
  if (have < 4) return PNG_DATA_SHORT;
  if (have > 4 || more) return PNG_BYTES_AFTER_ADLER;
  if (load_u32_be(tail) != adler) return PNG_BAD_ADLER;
  if (filled != 0) return PNG_PARTIAL_ROW;
  if (pass <= last_pass) return PNG_ROWS_MISSING;
  current = {};
  previous = {};
  chunk = {};
  return 0;
}

}  // namespace

int png_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<png_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}
