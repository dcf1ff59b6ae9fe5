// GIF reader (codec kind 0), the one reader with several frames. Open reads
// the header, the logical screen and the global table, then the first
// frame's extensions and descriptor; decode runs the LZW data into R, G, B,
// A pixels of the frame rectangle, in natural row order also for interlaced
// frames; gif_next_frame moves on. Composing frames is the caller's work.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/readers.h"

namespace {

enum : int {
  GIF_FRAME_ENDED = -6,
  GIF_BAD_CODE_SIZE = -12,
  GIF_TOO_MANY_PIXELS = -14,
  GIF_BAD_CODE =
      -15,  // a code above the next free code, or a first code after a clear that names no string
  GIF_PAST_LAST_ROW = -17,
  GIF_OUTSIDE_SCREEN = -18,
  GIF_BLOCK_ENDED = -19,
  GIF_TRAILER = -20,
};

constexpr uint32_t NO_PREFIX = 0xFFFF;

struct lzw_entry {
  uint8_t first;
  uint16_t prefix;
  uint8_t suffix;
};

struct gif_reader final : codec_state {
  gif_reader() : codec_state(CODEC_GIF_READER) {}

  uint32_t screen_width = 0, screen_height = 0;
  uint32_t frame_left = 0, frame_top = 0, frame_width = 0, frame_height = 0;
  uint32_t global_count = 0;
  uint8_t global_table[256][3] = {};
  uint32_t table_count = 0;
  uint8_t table[256][3] = {};
  uint8_t background[3] = {};
  uint32_t transparent = 256;
  uint8_t user_input = 0, disposal = 0;
  uint32_t delay = 0, loop_count = 0;
  bool interlaced = false;
  uint8_t block[256] = {};
  uint32_t block_pos = 0, block_len = 0;
  bool block_terminated = false;  // the frame's terminator was read
  uint32_t bit_buffer = 0;
  uint32_t bits_left = 0;
  uint8_t min_code_size = 0;
  uint32_t code_size = 0;
  uint32_t decoded = 0, total = 0;
  uint16_t pass = 1;
  uint32_t row_step = 8;
  std::vector<std::vector<uint8_t>> rows;
  uint32_t out_col = 0, out_row = 0, dec_row = 0, dec_col = 0;
  uint8_t stack[4096] = {};
  uint32_t stack_pos = 0, pending = 0;
  lzw_entry codes[4096] = {};
  uint32_t next_code = 0, clear_code = 0, end_code = 0;
  bool after_clear = true;
  uint32_t previous = 0;
  uint32_t colours[256] = {};  // the current table as whole pixels, transparency applied

  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = frame_width;
    h = frame_height;
  }
  int finish(image_stream&) override { return 0; }
  void info(image_info& out) const override {
    out.alpha_kind = transparent < 256 ? 1 : 0;
    out.is_gif = 1;
    out.screen_width = screen_width;
    out.screen_height = screen_height;
    std::memcpy(out.background, background, 3);
    out.frame_left = frame_left;
    out.frame_top = frame_top;
    out.frame_width = frame_width;
    out.frame_height = frame_height;
    out.table_count = table_count;
    out.user_input = user_input;
    out.disposal = disposal;
    out.delay = delay;
    out.loop_count = loop_count;
  }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int fill(std::span<uint8_t> pixels, image_stream& stream);
  int next_frame(image_stream& stream) override;

  int open(image_stream& stream);
  int find_frame(image_stream& stream);
  int start_frame(image_stream& stream);
  int read_code(image_stream& stream, uint32_t& code);
  int move_to_next_frame(image_stream& stream);
  int expand(uint32_t code);
};

int gif_reader::open(image_stream& stream) {
  uint8_t header[6];
  if (!image_stream_read_exact(stream, header)) return IMAGE_DATA_ENDED;
  if (std::memcmp(header, "GIF", 3) != 0) return IMAGE_UNKNOWN_FORMAT;
  uint8_t screen[7];
  if (!image_stream_read_exact(stream, screen)) return IMAGE_DATA_ENDED;
  screen_width = load_u16(screen);
  screen_height = load_u16(screen + 2);
  uint8_t flags = screen[4];
  global_count = 1u << ((flags & 7) + 1);
  if (flags & 0x80) {
    if (!image_stream_read_exact(stream, {&global_table[0][0], size_t(global_count) * 3}))
      return IMAGE_DATA_ENDED;
  } else {
    for (uint32_t i = 0; i < global_count; ++i)
      global_table[i][0] = global_table[i][1] = global_table[i][2] =
          uint8_t(i * 255 / (global_count - 1));
  }
  std::memcpy(background, global_table[screen[5]], 3);
  int rc = find_frame(stream);
  if (rc < 0) return rc;
  return start_frame(stream);
}

int gif_reader::find_frame(image_stream& stream) {
  transparent = 256;
  for (;;) {
    uint8_t b[1];
    if (!image_stream_read_exact(stream, b)) return IMAGE_DATA_ENDED;
    if (b[0] == 0x3B) return GIF_TRAILER;
    if (b[0] == 0x21) {
      uint8_t label[1];
      if (!image_stream_read_exact(stream, label)) return IMAGE_DATA_ENDED;
      bool netscape = false;
      for (int index = 0;; ++index) {
        uint8_t size[1];
        if (!image_stream_read_exact(stream, size)) return IMAGE_DATA_ENDED;
        if (size[0] == 0) break;
        uint8_t data[255];
        if (!image_stream_read_exact(stream, {data, size[0]})) return IMAGE_DATA_ENDED;
        if (label[0] == 0xF9 && index == 0 && size[0] == 4) {
          uint8_t packed = data[0];
          if (packed & 1) transparent = data[3];
          disposal = (packed >> 2) & 7;
          user_input = (packed >> 1) & 1;
          delay = load_u16(data + 1);
        } else if (label[0] == 0xFF && index == 0) {
          netscape = size[0] == 11 && std::memcmp(data, "NETSCAPE", 8) == 0;
        } else if (label[0] == 0xFF && index == 1 && netscape && size[0] == 3 && data[0] == 1) {
          loop_count = load_u16(data + 1);
        }
      }
      continue;
    }
    if (b[0] != 0x2C) continue;  // stray bytes between blocks are passed over
    uint8_t d[9];
    if (!image_stream_read_exact(stream, d)) return IMAGE_DATA_ENDED;
    frame_left = load_u16(d);
    frame_top = load_u16(d + 2);
    frame_width = load_u16(d + 4);
    frame_height = load_u16(d + 6);
    if (!(frame_left < screen_width && frame_top < screen_height &&
          frame_left + frame_width <= screen_width && frame_top + frame_height <= screen_height))
      return GIF_OUTSIDE_SCREEN;
    if (!image_frame_allowed(stream, frame_width, frame_height)) return IMAGE_TOO_LARGE;
    uint8_t flags = d[8];
    if (flags & 0x80) {
      table_count = 1u << ((flags & 7) + 1);
      if (!image_stream_read_exact(stream, {&table[0][0], size_t(table_count) * 3}))
        return IMAGE_DATA_ENDED;
    } else {
      std::memcpy(table, global_table, sizeof table);
      table_count = global_count;
    }
    interlaced = flags & 0x40;
    return 0;
  }
}

int gif_reader::start_frame(image_stream& stream) {
  uint8_t m[1];
  if (!image_stream_read_exact(stream, m)) return IMAGE_DATA_ENDED;
  if (m[0] < 2 || m[0] > 11) return GIF_BAD_CODE_SIZE;
  min_code_size = m[0];
  code_size = min_code_size + 1u;
  clear_code = 1u << min_code_size;
  end_code = clear_code + 1;
  next_code = end_code + 1;
  after_clear = true;
  for (uint32_t i = 0; i < clear_code; ++i)
    codes[i] = {uint8_t(i), uint16_t(NO_PREFIX), uint8_t(i)};
  for (uint32_t i = 0; i < 256; ++i)
    colours[i] = make_pixel(table[i][0], table[i][1], table[i][2], i == transparent ? 0 : 255);
  block_pos = block_len = 0;
  block_terminated = false;
  bits_left = 0;
  bit_buffer = 0;
  decoded = 0;
  total = frame_width * frame_height;
  stack_pos = pending = 0;
  rows.clear();
  if (interlaced) {
    pass = 1;
    row_step = 8;
    dec_row = dec_col = out_row = out_col = 0;
    rows.resize(frame_height);
  }
  return 0;
}

int gif_reader::read_code(image_stream& stream, uint32_t& code) {
  while (bits_left < code_size) {
    if (block_pos == block_len) {
      if (block_terminated) return GIF_BLOCK_ENDED;
      uint8_t size[1];
      if (!image_stream_read_exact(stream, size)) return IMAGE_DATA_ENDED;
      if (size[0] == 0) {
        block_terminated = true;
        return GIF_BLOCK_ENDED;
      }
      if (!image_stream_read_exact(stream, {block, size[0]})) return IMAGE_DATA_ENDED;
      block_pos = 0;
      block_len = size[0];
    }
    bit_buffer |= uint32_t(block[block_pos++]) << bits_left;
    bits_left += 8;
  }
  code = bit_buffer & ((1u << code_size) - 1);
  bit_buffer >>= code_size;
  bits_left -= code_size;
  return 0;
}

// The string of code into the output: the pending stack, or the row slots
// of an interlaced frame.
int gif_reader::expand(uint32_t code) {
  uint8_t scratch[4096];
  uint32_t n = 0;
  for (uint32_t c = code; c != NO_PREFIX && n < 4096; c = codes[c].prefix)
    scratch[4095 - n++] = codes[c].suffix;
  const uint8_t* s = scratch + 4096 - n;
  if (uint64_t(decoded) + n > total) return GIF_TOO_MANY_PIXELS;
  decoded += n;
  if (!interlaced) {
    std::memcpy(stack, s, n);
    stack_pos = 0;
    pending = n;
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (dec_row >= frame_height) return GIF_PAST_LAST_ROW;
    std::vector<uint8_t>& slot = rows[dec_row];
    if (slot.empty()) slot.assign(frame_width, 0);
    slot[dec_col++] = s[i];
    if (dec_col == frame_width) {
      dec_col = 0;
      dec_row += row_step;
      while (dec_row >= frame_height) {
        if (pass == 1) {
          dec_row = 4, row_step = 8;
        } else if (pass == 2) {
          dec_row = 2, row_step = 4;
        } else if (pass == 3) {
          dec_row = 1, row_step = 2;
        } else {
          // Every row is decoded; one more index would pass the last row.
          pass = 5;
          dec_row = frame_height;
          break;
        }
        ++pass;
      }
    }
  }
  return 0;
}

int gif_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  return decode_whole_pixels(pixels, [&](std::span<uint8_t> p) { return fill(p, stream); });
}

int gif_reader::fill(std::span<uint8_t> pixels, image_stream& stream) {
  uint8_t* out = pixels.data();
  size_t n = pixels.size() / 4;
  for (;;) {
    if (pending > 0 && n > 0) {
      uint32_t take = uint32_t(std::min<size_t>(pending, n));
      const uint8_t* s = stack + stack_pos;
      for (uint32_t i = 0; i < take; ++i, out += 4) std::memcpy(out, &colours[s[i]], 4);
      stack_pos += take;
      pending -= take;
      n -= take;
    }
    if (n == 0) return 0;
    if (interlaced && out_row < frame_height && !rows[out_row].empty()) {
      uint32_t available = out_row == dec_row ? dec_col - out_col : frame_width - out_col;
      available = std::min<uint32_t>(available, 4096);
      if (available > 0) {
        std::memcpy(stack, rows[out_row].data() + out_col, available);
        stack_pos = 0;
        pending = available;
        out_col += available;
      }
      if (out_col == frame_width) {
        rows[out_row] = {};
        out_col = 0;
        ++out_row;
      }
      if (pending > 0) continue;
    }
    uint32_t code;
    int rc = read_code(stream, code);
    if (rc < 0) return rc;
    if (code == clear_code) {
      next_code = end_code + 1;
      code_size = min_code_size + 1u;
      after_clear = true;
      continue;
    }
    if (code == end_code) return GIF_FRAME_ENDED;
    if (code > next_code) return GIF_BAD_CODE;
    if (after_clear && code >= end_code) return GIF_BAD_CODE;  // names no string yet
    if (code == next_code) {
      if (next_code >= 4096) return GIF_BAD_CODE;
      codes[next_code] = {codes[previous].first, uint16_t(previous), codes[previous].first};
      ++next_code;
      rc = expand(code);
    } else {
      rc = expand(code);
      if (!after_clear && next_code < 4096) {
        codes[next_code] = {codes[previous].first, uint16_t(previous), codes[code].first};
        ++next_code;
      }
    }
    if (rc < 0) return rc;
    after_clear = false;
    previous = code;
    if (next_code == (1u << code_size) && code_size < 12) ++code_size;
  }
}

int gif_reader::move_to_next_frame(image_stream& stream) {
  // The rest of this frame's data, up to its block terminator.
  while (!block_terminated) {
    uint8_t size[1];
    if (!image_stream_read_exact(stream, size)) return IMAGE_DATA_ENDED;
    if (size[0] == 0) break;
    if (!image_stream_read_exact(stream, {block, size[0]})) return IMAGE_DATA_ENDED;
  }
  block_pos = block_len = 0;
  rows.clear();
  pending = 0;
  int rc = find_frame(stream);
  if (rc == GIF_TRAILER) return 1;
  if (rc < 0) return rc;
  return start_frame(stream);
}

// Skips the rest of the current frame's data, then finds and starts the next
// frame: 0, 1 at the trailer, or a negative code.
int gif_next_frame(image_stream& stream, gif_reader& reader) {
  return reader.move_to_next_frame(stream);
}

int gif_reader::next_frame(image_stream& stream) { return gif_next_frame(stream, *this); }

}  // namespace

int gif_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<gif_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}
