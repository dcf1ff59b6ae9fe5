// JPEG writer through libjpeg: grey, RGB, or four components (Y, Cb, Cr and
// alpha; Y and alpha sampled 2 x 2 with the luminance tables, Cb and Cr 1 x 1
// with the chrominance ones). The library never has a four-component colour
// input of its own, so the colour conversion of that form is ours and the
// library codes the components as they come.
#include <algorithm>
#include <cstring>

#include "image/writer_internal.h"

namespace {

constexpr int32_t SCALE = 16;
constexpr int32_t HALF = 1 << (SCALE - 1);
constexpr int32_t fix(double x) { return int32_t(x * (1 << SCALE) + 0.5); }

void error_exit(j_common_ptr object) {
  auto* error = reinterpret_cast<jpeg_writer_error*>(object->err);
  longjmp(error->back, 1);
}

void output_message(j_common_ptr) {}

jpeg_writer_state* state_of(j_compress_ptr object) {
  return static_cast<jpeg_writer_state*>(object->client_data);
}

void init_destination(j_compress_ptr object) {
  jpeg_writer_state* s = state_of(object);
  s->destination.next_output_byte = s->block;
  s->destination.free_in_buffer = sizeof s->block;
}

boolean empty_output_buffer(j_compress_ptr object) {
  jpeg_writer_state* s = state_of(object);
  if (writer_put(*s->writer, std::span<const uint8_t>(s->block, sizeof s->block)) < 0) {
    s->output_failed = true;
  }
  init_destination(object);
  return TRUE;
}

void term_destination(j_compress_ptr object) {
  jpeg_writer_state* s = state_of(object);
  size_t n = sizeof s->block - s->destination.free_in_buffer;
  if (writer_put(*s->writer, std::span<const uint8_t>(s->block, n)) < 0) s->output_failed = true;
}

void set_component(jpeg_component_info& c, int id, int sampling, int table) {
  c.component_id = id;
  c.h_samp_factor = c.v_samp_factor = sampling;
  c.quant_tbl_no = c.dc_tbl_no = c.ac_tbl_no = table;
}

}  // namespace

void jpeg_rgba_to_ycca(std::span<uint8_t> pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    int32_t r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    int32_t y = (fix(0.299) * r + fix(0.587) * g + fix(0.114) * b + HALF) >> SCALE;
    int32_t cb =
        (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + (128 << SCALE) + HALF - 1) >> SCALE;
    int32_t cr =
        (fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + (128 << SCALE) + HALF - 1) >> SCALE;
    pixels[i] = uint8_t(std::clamp(y, 0, 255));
    pixels[i + 1] = uint8_t(std::clamp(cb, 0, 255));
    pixels[i + 2] = uint8_t(std::clamp(cr, 0, 255));
  }
}

void jpeg_ycca_to_rgba(std::span<uint8_t> pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    int32_t y = pixels[i], cb = pixels[i + 1] - 128, cr = pixels[i + 2] - 128;
    int32_t r = y + ((fix(1.402) * cr + HALF) >> SCALE);
    int32_t g = y + ((-fix(0.34414) * cb - fix(0.71414) * cr + HALF) >> SCALE);
    int32_t b = y + ((fix(1.772) * cb + HALF) >> SCALE);
    pixels[i] = uint8_t(std::clamp(r, 0, 255));
    pixels[i + 1] = uint8_t(std::clamp(g, 0, 255));
    pixels[i + 2] = uint8_t(std::clamp(b, 0, 255));
  }
}

bool jpeg_is_ycca_form(const jpeg_decompress_struct& object) {
  if (object.num_components != 4 || object.saw_Adobe_marker) return false;
  static const int sampling[4] = {2, 1, 1, 2};
  for (int i = 0; i < 4; i++) {
    const jpeg_component_info& c = object.comp_info[i];
    if (c.component_id != i + 1 || c.h_samp_factor != sampling[i] ||
        c.v_samp_factor != sampling[i]) {
      return false;
    }
  }
  return true;
}

void jpeg_writer_free(jpeg_writer_state* s) {
  if (s == nullptr) return;
  if (s->created) jpeg_destroy_compress(&s->object);
  delete s;
}

int jpeg_writer_create(image_writer& w, const image_write_options& options) {
  if (options.quality > 100) return WRITER_BAD_SLICE;
  jpeg_writer_state* s = new jpeg_writer_state();
  w.state->jpeg = s;
  s->writer = &w;
  s->object.err = jpeg_std_error(&s->error.manager);
  s->error.manager.error_exit = error_exit;
  s->error.manager.output_message = output_message;
  if (setjmp(s->error.back)) return WRITER_FAILED;
  jpeg_CreateCompress(&s->object, JPEG_LIB_VERSION, sizeof s->object);
  s->created = true;
  s->object.client_data = s;
  s->destination.init_destination = init_destination;
  s->destination.empty_output_buffer = empty_output_buffer;
  s->destination.term_destination = term_destination;
  s->object.dest = &s->destination;
  s->object.image_width = w.width;
  s->object.image_height = w.height;
  if (options.alpha) {
    s->components = 4;
    s->object.input_components = 4;
    s->object.in_color_space = JCS_UNKNOWN;
  } else if (options.grayscale) {
    s->components = 1;
    s->object.input_components = 1;
    s->object.in_color_space = JCS_GRAYSCALE;
  } else {
    // R, G, B with the alpha byte skipped: our pixels go to the library as they are.
    s->components = 3;
    s->object.input_components = 4;
    s->object.in_color_space = JCS_EXT_RGBX;
  }
  jpeg_set_defaults(&s->object);
  if (options.alpha) {
    set_component(s->object.comp_info[0], 1, 2, 0);
    set_component(s->object.comp_info[1], 2, 1, 1);
    set_component(s->object.comp_info[2], 3, 1, 1);
    set_component(s->object.comp_info[3], 4, 2, 0);
  }
  jpeg_set_quality(&s->object, options.quality, TRUE);
  if (options.x_resolution != 0 || options.y_resolution != 0) {
    s->object.density_unit = 1;
    s->object.X_density = uint16_t(options.x_resolution);
    s->object.Y_density = uint16_t(options.y_resolution);
  }
  jpeg_start_compress(&s->object, TRUE);
  s->row.assign(size_t(w.width) * s->object.input_components, 0);
  s->row_fill = 0;
  return 0;
}

int jpeg_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  jpeg_writer_state* s = w.state->jpeg;
  if (pixels.size() % 4 != 0) return WRITER_BAD_HEIGHT;
  if (setjmp(s->error.back)) return WRITER_FAILED;
  const size_t row_bytes = size_t(w.width) * 4;
  for (size_t i = 0; i < pixels.size();) {
    if (s->object.next_scanline >= s->object.image_height) return WRITER_TOO_MANY_PIXELS;
    JSAMPROW rows[1];
    if (s->components == 3 && s->row_fill == 0 && pixels.size() - i >= row_bytes) {
      rows[0] = const_cast<uint8_t*>(&pixels[i]);  // a whole row, read only
      i += row_bytes;
    } else {
      const uint8_t* p = &pixels[i];
      uint8_t* q = &s->row[size_t(s->row_fill) * s->object.input_components];
      if (s->components == 1) {
        q[0] = uint8_t((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
      } else {
        std::memcpy(q, p, 4);
      }
      i += 4;
      if (++s->row_fill < w.width) continue;
      if (s->components == 4) jpeg_rgba_to_ycca(s->row);
      rows[0] = s->row.data();
    }
    if (jpeg_write_scanlines(&s->object, rows, 1) != 1) return WRITER_FAILED;
    s->row_fill = 0;
    if (s->object.next_scanline == s->object.image_height) {
      jpeg_finish_compress(&s->object);
      if (s->output_failed) return WRITER_FAILED;
      w.state->frame_flag = 0;
    }
  }
  return 0;
}

int jpeg_writer_finish(image_writer& w) {
  int code = w.state->frame_flag != 0 ? WRITER_INCOMPLETE_JPEG : 0;
  jpeg_writer_free(w.state->jpeg);
  w.state->jpeg = nullptr;
  return code;
}
