// JPEG reader (codec kind 6): the glue to libjpeg. A data source feeds the
// library from the image stream (truncated data ends in a supplied end of
// image marker), an error manager turns the library's fatal errors into
// status values by jumping back into the call that failed, and scanlines
// are converted into R, G, B, A pixels.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// The library's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "image/image_writer.h"
#include "image/readers.h"

namespace {

enum : int {
  JPEG_CREATE_FAILED = -10,
  JPEG_HEADER_FAILED = -11,
  JPEG_BAD_COMPONENTS = -12,
};

constexpr size_t INPUT_BUFFER = 4096;

struct returning_error_manager {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void error_exit(j_common_ptr info) {
  auto* errors = reinterpret_cast<returning_error_manager*>(info->err);
  std::longjmp(errors->back, 1);
}

// Warnings and traces of damaged data are the library's; nothing is printed.
void output_message(j_common_ptr) {}

struct stream_source {
  jpeg_source_mgr manager;
  image_stream* stream;
  JOCTET* buffer;
  bool start_of_file;
};

void init_source(j_decompress_ptr info) {
  reinterpret_cast<stream_source*>(info->src)->start_of_file = true;
}

boolean fill_input_buffer(j_decompress_ptr info) {
  auto* src = reinterpret_cast<stream_source*>(info->src);
  uint32_t got = image_stream_read(*src->stream, {src->buffer, INPUT_BUFFER});
  if (got == 0) {
    // The data ended: an end of image marker ends the picture instead of failing.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->manager.next_input_byte = src->buffer;
  src->manager.bytes_in_buffer = got;
  src->start_of_file = false;
  return TRUE;
}

void skip_input_data(j_decompress_ptr info, long count) {
  auto* src = reinterpret_cast<stream_source*>(info->src);
  if (count <= 0) return;
  while (size_t(count) > src->manager.bytes_in_buffer) {
    count -= long(src->manager.bytes_in_buffer);
    (void)fill_input_buffer(info);
  }
  src->manager.next_input_byte += count;
  src->manager.bytes_in_buffer -= size_t(count);
}

void term_source(j_decompress_ptr) {}

struct jpeg_reader final : codec_state {
  jpeg_reader() : codec_state(CODEC_JPEG_READER) {}
  ~jpeg_reader() override { destroy(); }

  jpeg_decompress_struct cinfo{};
  returning_error_manager errors{};
  bool created = false;
  stream_source* source = nullptr;  // in the library's pool
  std::vector<uint8_t> scanline;
  uint32_t components = 0;
  // Our own writer's colour-and-alpha form: stored as Y, Cb, Cr, A.
  bool ycca = false;
  uint32_t scan_pos = 0, scan_left = 0;
  uint32_t x_density = 0, y_density = 0;

  void destroy() {
    if (created) jpeg_destroy_decompress(&cinfo);
    created = false;
  }
  void frame_size(uint32_t& w, uint32_t& h) const override {
    w = cinfo.output_width;
    h = cinfo.output_height;
  }
  int finish(image_stream&) override {
    destroy();
    scanline = {};
    return 0;
  }
  void info(image_info& out) const override {
    out.x_resolution = x_density;
    out.y_resolution = y_density;
  }
  int decode(std::span<uint8_t> pixels, image_stream& stream) override;
  int open(image_stream& stream);
  bool read_one_scanline();
  uint32_t read_rows_into(uint8_t* out, uint32_t rows);
};

// Each library call sits in its own function with its own jump point, so a
// longjmp never passes a frame that holds C++ objects.
bool create_decompress(jpeg_reader& r) {
  if (setjmp(r.errors.back)) return false;
  jpeg_CreateDecompress(&r.cinfo, JPEG_LIB_VERSION, sizeof(r.cinfo));
  return true;
}

int read_header(jpeg_reader& r) {
  if (setjmp(r.errors.back)) return -1;
  return jpeg_read_header(&r.cinfo, TRUE);
}

bool start_decompress(jpeg_reader& r) {
  if (setjmp(r.errors.back)) return false;
  return jpeg_start_decompress(&r.cinfo);
}

uint32_t jpeg_reader::read_rows_into(uint8_t* out, uint32_t rows) {
  JSAMPROW pointers[16];
  for (uint32_t i = 0; i < rows; ++i) pointers[i] = out + size_t(i) * cinfo.output_width * 4;
  if (setjmp(errors.back)) return 0;
  uint32_t done = 0;
  while (done < rows) {
    JDIMENSION got = jpeg_read_scanlines(&cinfo, pointers + done, rows - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool jpeg_reader::read_one_scanline() {
  if (setjmp(errors.back)) return false;
  JSAMPROW row = scanline.data();
  return jpeg_read_scanlines(&cinfo, &row, 1) == 1;
}

int jpeg_reader::open(image_stream& stream) {
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = error_exit;
  errors.manager.output_message = output_message;
  if (!create_decompress(*this)) {
    jpeg_destroy_decompress(&cinfo);
    return JPEG_CREATE_FAILED;
  }
  created = true;
  // The source lives in the library's pool, freed with the object.
  auto* src = static_cast<stream_source*>((*cinfo.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(stream_source)));
  src->buffer = static_cast<JOCTET*>((*cinfo.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, INPUT_BUFFER));
  src->stream = &stream;
  src->manager.init_source = init_source;
  src->manager.fill_input_buffer = fill_input_buffer;
  src->manager.skip_input_data = skip_input_data;
  src->manager.resync_to_restart = jpeg_resync_to_restart;
  src->manager.term_source = term_source;
  src->manager.bytes_in_buffer = 0;
  src->manager.next_input_byte = nullptr;
  cinfo.src = &src->manager;
  source = src;
  if (read_header(*this) != JPEG_HEADER_OK) {
    destroy();
    return JPEG_HEADER_FAILED;
  }
  // The library allocates whole-image buffers for some files: refuse large frames first.
  if (!image_frame_allowed(stream, cinfo.image_width, cinfo.image_height)) {
    destroy();
    return IMAGE_TOO_LARGE;
  }
#ifdef JCS_EXTENSIONS
  // Colour pictures come out as R, G, B and an opaque fourth byte straight
  // from the library's colour conversion: the same pixels, one pass fewer.
  if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_RGBA;
#endif
  if (!start_decompress(*this)) {
    destroy();
    return JPEG_HEADER_FAILED;
  }
  components = uint32_t(cinfo.output_components);
  if (components != 1 && components != 3 && components != 4) {
    destroy();
    return JPEG_BAD_COMPONENTS;
  }
  ycca = components == 4 && jpeg_is_ycca_form(cinfo);
  scanline.assign(size_t(cinfo.output_width) * components, 0);
  if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1) {
    x_density = cinfo.X_density;
    y_density = cinfo.Y_density;
  }
  return 0;
}

int jpeg_reader::decode(std::span<uint8_t> pixels, image_stream& stream) {
  if (pixels.size() % 4 != 0) return IMAGE_BUFFER_NOT_PIXELS;
  if (source) source->stream = &stream;  // the caller may have moved the stream since the open
  uint8_t* out = pixels.data();
  size_t n = pixels.size() / 4;
  for (;;) {
    uint32_t take = uint32_t(std::min<size_t>(n, scan_left));
    const uint8_t* s = scanline.data() + scan_pos;
    if (components == 1) {
      for (uint32_t i = 0; i < take; ++i, out += 4) {
        out[0] = out[1] = out[2] = s[i];
        out[3] = 255;
      }
    } else if (components == 3) {
      for (uint32_t i = 0; i < take; ++i, out += 4, s += 3) {
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        out[3] = 255;
      }
    } else {
      std::memcpy(out, s, size_t(take) * 4);
      if (ycca) jpeg_ycca_to_rgba({out, size_t(take) * 4});
      out += size_t(take) * 4;
    }
    scan_pos += take * components;
    scan_left -= take;
    n -= take;
    if (n == 0) return 0;
    if (!created || cinfo.output_scanline >= cinfo.output_height) return IMAGE_PAST_FRAME_END;
    // Whole rows of four-byte pixels go straight into the caller's buffer.
    uint32_t width = cinfo.output_width;
    if (components == 4 && width > 0 && n >= width) {
      uint32_t rows = uint32_t(std::min<size_t>(n / width, 16));
      rows = std::min(rows, cinfo.output_height - cinfo.output_scanline);
      uint32_t got = read_rows_into(out, rows);
      if (got == 0) return IMAGE_PAST_FRAME_END;
      if (ycca) jpeg_ycca_to_rgba({out, size_t(got) * width * 4});
      out += size_t(got) * width * 4;
      n -= size_t(got) * width;
      continue;
    }
    if (!read_one_scanline()) return IMAGE_PAST_FRAME_END;
    scan_pos = 0;
    scan_left = cinfo.output_width;
  }
}

}  // namespace

int jpeg_reader_open(image_stream& stream, std::shared_ptr<codec_state>& out) {
  auto state = std::make_shared<jpeg_reader>();
  int rc = state->open(stream);
  if (rc < 0) return rc;
  out = std::move(state);
  return 0;
}
