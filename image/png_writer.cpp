// PNG writer: the whole frame is collected, then written with 8 bits per
// sample as palette colour (when asked for and possible), RGB or RGBA. Each
// row takes the filter of lowest absolute signed sum (ties to the lower
// filter number) and the rows stream through our deflate compressor into
// one IDAT chunk per compressed batch; the zlib header rides in the first
// IDAT and the Adler-32 in its own IDAT at the end.
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "image/writer_internal.h"
#include "net/compress/compress.h"

namespace {

constexpr uint32_t PNG_MAX_SIDE = 8191;

// Writes one chunk; prefix (the zlib header) goes before data inside it.
int write_chunk(image_writer& w, const char type[4], std::span<const uint8_t> data,
                std::span<const uint8_t> prefix = {}) {
  uint8_t head[8];
  store_u32_be(head, uint32_t(prefix.size() + data.size()));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = 0;
  crc32_update(crc, std::span<const uint8_t>(head + 4, 4));
  crc32_update(crc, prefix);
  crc32_update(crc, data);
  uint8_t tail[4];
  store_u32_be(tail, crc);
  int status = writer_put(w, head);
  if (status == 0 && !prefix.empty()) status = writer_put(w, prefix);
  if (status == 0 && !data.empty()) status = writer_put(w, data);
  if (status == 0) status = writer_put(w, tail);
  return status;
}

// Colour to palette index, exact, over at most 256 distinct colours.
struct colour_index {
  uint32_t keys[1024];  // colour + 1, 0 for a free slot
  uint16_t values[1024];
  void clear() { std::memset(keys, 0, sizeof keys); }
  static uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> 22; }
  int find(uint32_t rgb) const {
    for (uint32_t i = slot_of(rgb + 1);; i = (i + 1) & 1023) {
      if (keys[i] == 0) return -1;
      if (keys[i] == rgb + 1) return values[i];
    }
  }
  void set(uint32_t rgb, uint16_t value) {
    for (uint32_t i = slot_of(rgb + 1);; i = (i + 1) & 1023) {
      if (keys[i] == 0 || keys[i] == rgb + 1) {
        keys[i] = rgb + 1;
        values[i] = value;
        return;
      }
    }
  }
};

inline uint32_t rgb_of(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16; }

// Builds the palette; false when more than 256 entries would be needed.
bool build_palette(png_writer_state& s, colour_index& index) {
  s.palette_count = 0;
  index.clear();
  bool transparent = false;
  for (uint32_t i = 0; i < s.pixel_bytes; i += 4) {
    const uint8_t* p = &s.pixels[i];
    if (s.alpha_mode != 0 && p[3] != 255) {
      if (transparent) continue;
      if (s.palette_count == 256) return false;
      if (s.palette_count > 0) {
        std::memcpy(s.palette[s.palette_count], s.palette[0], 3);
        index.set(rgb_of(s.palette[0]), uint16_t(s.palette_count));
      }
      s.palette_count++;
      std::memcpy(s.palette[0], s.background, 3);
      transparent = true;
      continue;
    }
    if (index.find(rgb_of(p)) >= 0) continue;
    if (s.palette_count == 256) return false;
    std::memcpy(s.palette[s.palette_count], p, 3);
    index.set(rgb_of(p), uint16_t(s.palette_count));
    s.palette_count++;
  }
  if (!transparent) s.alpha_mode = 0;
  return true;
}

struct png_compress_context {
  png_writer_state* s;
  colour_index* index;
};

void make_raw_row(png_writer_state& s, const colour_index& index) {
  const uint8_t* p = &s.pixels[size_t(s.rows_produced) * s.width * 4];
  uint8_t* out = s.raw.data();
  for (uint32_t x = 0; x < s.width; x++, p += 4) {
    if (s.colour_type == 2) {
      std::memcpy(out, p, 3);
      out += 3;
    } else if (s.colour_type == 6) {
      std::memcpy(out, p, 4);
      out += 4;
    } else {
      *out++ = s.alpha_mode != 0 && p[3] != 255 ? 0 : uint8_t(index.find(rgb_of(p)));
    }
  }
}

// Sum of |byte read as signed|: min(v, -v) taken unsigned is that value
// (0x80 gives 128, 0xFF gives 1).
uint64_t signed_sum(const uint8_t* t, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  uint64_t score = uint64_t(_mm_cvtsi128_si64(total)) +
                   uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  for (; i < n; i++) score += uint32_t(std::abs(int(int8_t(t[i]))));
  return score;
}

// The four filters into their trial rows (None is the raw row itself).
// Left neighbours are bytes of the raw row, so every output byte stands alone.
void filter_trials(const uint8_t* __restrict raw, const uint8_t* __restrict up, uint32_t n,
                   uint32_t bpp, uint8_t* __restrict sub, uint8_t* __restrict vertical,
                   uint8_t* __restrict average, uint8_t* __restrict predicted) {
  uint32_t head = std::min(bpp, n);
  for (uint32_t i = 0; i < head; i++) {
    sub[i] = raw[i];
    vertical[i] = uint8_t(raw[i] - up[i]);
    average[i] = uint8_t(raw[i] - (up[i] >> 1));
    predicted[i] = uint8_t(raw[i] - up[i]);  // Paeth of (0, b, 0) is b
  }
  uint32_t i = head;
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - bpp));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), _mm_sub_epi8(x, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vertical + i), _mm_sub_epi8(x, b));
    // floor((a + b) / 2): the rounded-up average less the odd bit.
    __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(average + i), _mm_sub_epi8(x, mean));
  }
  for (; i < n; i++) {
    int a = raw[i - bpp], b = up[i];
    sub[i] = uint8_t(raw[i] - a);
    vertical[i] = uint8_t(raw[i] - b);
    average[i] = uint8_t(raw[i] - ((a + b) >> 1));
  }
  for (i = head; i < n; i++) {
    int a = raw[i - bpp], b = up[i], c = up[i - bpp];
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    int choice = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    predicted[i] = uint8_t(raw[i] - choice);
  }
}

// Filters the raw row five ways and keeps the lowest score in filtered.
void filter_row(png_writer_state& s) {
  uint32_t n = s.row_length - 1, bpp = s.bytes_per_pixel;
  const uint8_t* raw = s.raw.data();
  const uint8_t* up = s.previous.data();
  s.trials.resize(4 * size_t(n));
  uint8_t* t = s.trials.data();
  filter_trials(raw, up, n, bpp, t, t + n, t + 2 * size_t(n), t + 3 * size_t(n));
  uint64_t best_score = signed_sum(raw, n);
  int best = 0;
  for (int f = 1; f < 5; f++) {
    uint64_t score = signed_sum(t + size_t(f - 1) * n, n);
    if (score < best_score) {
      best_score = score;
      best = f;
    }
  }
  s.filtered[0] = uint8_t(best);
  std::memcpy(s.filtered.data() + 1, best == 0 ? raw : t + size_t(best - 1) * n, n);
}

int read_scanlines(void* context, std::span<uint8_t> buffer) {
  auto* c = static_cast<png_compress_context*>(context);
  png_writer_state& s = *c->s;
  size_t given = 0;
  while (given < buffer.size()) {
    if (s.position_in_row == s.row_length) {
      if (s.rows_produced == s.height) break;
      s.previous.swap(s.raw);
      make_raw_row(s, *c->index);
      filter_row(s);
      s.rows_produced++;
      s.position_in_row = 0;
    }
    size_t n = std::min<size_t>(buffer.size() - given, s.row_length - s.position_in_row);
    std::memcpy(buffer.data() + given, s.filtered.data() + s.position_in_row, n);
    adler32_update(s.adler, std::span<const uint8_t>(buffer.data() + given, n));
    s.position_in_row += uint32_t(n);
    given += n;
  }
  return int(given);
}

int write_idat(void* context, std::span<const uint8_t> bytes) {
  png_writer_state& s = *static_cast<png_compress_context*>(context)->s;
  static const uint8_t zlib_header[2] = {0x78, 0x9C};
  std::span<const uint8_t> prefix;
  if (!s.header_sent) prefix = zlib_header;
  if (write_chunk(*s.writer, "IDAT", bytes, prefix) < 0) return 0;
  s.header_sent = true;
  return int(bytes.size());
}

int write_file(image_writer& w, png_writer_state& s) {
  static thread_local colour_index index;
  bool palette = s.palette_wanted != 0 && s.alpha_mode < 2 && build_palette(s, index);
  s.colour_type = palette ? 3 : s.alpha_mode != 0 ? 6 : 2;
  s.bytes_per_pixel = s.colour_type == 2 ? 3 : s.colour_type == 3 ? 1 : 4;
  uint8_t ihdr[13];
  store_u32_be(ihdr, s.width);
  store_u32_be(ihdr + 4, s.height);
  ihdr[8] = 8, ihdr[9] = s.colour_type, ihdr[10] = ihdr[11] = ihdr[12] = 0;
  int status = write_chunk(w, "IHDR", ihdr);
  if (status < 0) return status;
  if (s.colour_type == 3) {
    status =
        write_chunk(w, "PLTE", std::span<const uint8_t>(&s.palette[0][0], 3 * s.palette_count));
    if (status == 0 && s.alpha_mode != 0) {
      static const uint8_t zero[1] = {0};
      status = write_chunk(w, "tRNS", zero);
      if (status == 0) status = write_chunk(w, "bKGD", zero);
    }
  } else if (s.colour_type == 6) {
    uint8_t bkgd[6] = {0, s.background[0], 0, s.background[1], 0, s.background[2]};
    status = write_chunk(w, "bKGD", bkgd);
  }
  if (status < 0) return status;
  s.row_length = s.bytes_per_pixel * s.width + 1;
  s.raw.assign(s.row_length, 0);
  s.previous.assign(s.row_length, 0);
  s.filtered.assign(s.row_length, 0);
  s.position_in_row = s.row_length;
  s.rows_produced = 0;
  s.adler = 1;
  s.header_sent = false;
  s.writer = &w;
  png_compress_context context{&s, &index};
  status = deflate_compress(&context, read_scanlines, write_idat);
  if (status == DEFLATE_ERROR_WRITE) return WRITER_SHORT_WRITE;
  if (status < 0) return WRITER_COMPRESSOR_FAILED;
  uint8_t adler[4];
  store_u32_be(adler, s.adler);
  status = write_chunk(w, "IDAT", adler);
  if (status == 0) status = write_chunk(w, "IEND", {});
  if (status < 0) return status;
  s.pixels = {};
  w.state->frame_flag = 0;
  return 0;
}

}  // namespace

int png_writer_create(image_writer& w, const image_write_options& options) {
  png_writer_state& s = w.state->png;
  s.width = uint16_t(w.width);
  s.height = uint16_t(w.height);
  if (s.width < 1 || s.width > PNG_MAX_SIDE) return WRITER_BAD_WIDTH;
  if (s.height < 1 || s.height > PNG_MAX_SIDE) return WRITER_BAD_HEIGHT;
  if (options.colours == 1 || options.colours > 256) return WRITER_BAD_COLOURS;
  s.alpha_mode = uint8_t(options.alpha_mode > 1 ? 2 : options.alpha_mode);
  std::memcpy(s.background, options.background, 3);
  s.pixel_bytes = 4 * s.width * s.height;
  s.bytes_received = 0;
  s.palette_wanted = options.colours;
  s.palette_count = 0;
  static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return writer_put(w, signature);
}

int png_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  png_writer_state& s = w.state->png;
  if (pixels.size() % 4 != 0) return WRITER_BAD_SLICE;
  if (s.pixels.empty()) s.pixels.resize(s.pixel_bytes);
  if (pixels.size() > s.pixel_bytes - s.bytes_received) return WRITER_TOO_MANY_PIXELS;
  std::memcpy(s.pixels.data() + s.bytes_received, pixels.data(), pixels.size());
  s.bytes_received += uint32_t(pixels.size());
  if (s.bytes_received < s.pixel_bytes) return 0;
  return write_file(w, s);
}
