// GIF writer: one frame as GIF89a with a single global colour table, built
// while the pixels arrive (exact colours, or approximate matching for a
// 256-colour table) and written into its reserved place at the end; indices
// coded with the variable-width LZW of GIF over a child-sibling string tree.
#include <cstdlib>
#include <cstring>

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
  for (uint32_t i = 0; i < s.code_width; i++) {
    if (code >> i & 1) s.bit_byte |= uint8_t(1 << s.bit_count);
    if (++s.bit_count == 8) {
      int status = put_data_byte(w, s, s.bit_byte);
      if (status < 0) return status;
      s.bit_byte = 0;
      s.bit_count = 0;
    }
  }
  return 0;
}

void reset_strings(gif_writer_state& s) {
  for (uint32_t i = 0; i < s.clear_code; i++) {
    s.strings[i] = {NONE, uint8_t(i), NONE, NONE};
  }
  s.next_code = s.end_code + 1;
  s.code_width = s.minimum_code_size + 1u;
}

int palette_index(gif_writer_state& s, const uint8_t* p) {
  if (s.transparency && p[3] != 255) return 0;
  uint32_t first = s.transparency ? 1 : 0;
  for (uint32_t i = first; i < s.colours_used; i++) {
    const uint8_t* e = s.palette[i];
    if (s.approximate) {
      int d = 30 * std::abs(e[0] - p[0]) + 59 * std::abs(e[1] - p[1]) + 11 * std::abs(e[2] - p[2]);
      if (d < 1001) return int(i);
    } else if (e[0] == p[0] && e[1] == p[1] && e[2] == p[2]) {
      return int(i);
    }
  }
  if (s.colours_used < s.palette_size) {
    std::memcpy(s.palette[s.colours_used], p, 3);
    return int(s.colours_used++);
  }
  return int(s.palette_size - 1);
}

int lzw_step(image_writer& w, gif_writer_state& s, uint8_t k) {
  if (s.current == NONE) {
    s.current = k;
    return 0;
  }
  for (uint16_t c = s.strings[s.current].first_child; c != NONE; c = s.strings[c].next_sibling) {
    if (s.strings[c].suffix == k) {
      s.current = c;
      return 0;
    }
  }
  uint16_t code = uint16_t(s.next_code++);
  s.strings[code] = {s.current, k, NONE, s.strings[s.current].first_child};
  s.strings[s.current].first_child = code;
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
    int status = lzw_step(w, s, uint8_t(palette_index(s, &pixels[i])));
    if (status < 0) return status;
    if (++s.pixels_written == s.pixel_count) return finish_frame(w, s);
  }
  return 0;
}
