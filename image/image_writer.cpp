// The writer framework: the output in memory, creation by format, frame
// slices and closing, and the BMP writer (24-bit rows written bottom-up
// straight to their place in the file).
#include <algorithm>
#include <cstring>

#include "core/fatal.h"

#include "core/little_endian.h"
#include "image/writer_internal.h"

image_writer::~image_writer() = default;

writer_state::~writer_state() { jpeg_writer_free(jpeg); }

int image_writer::finish(image_stream& stream) {
  output = &stream.output;
  switch (codec_kind) {
    case CODEC_JPEG_WRITER:
      return jpeg_writer_finish(*this);
    case CODEC_TIFF_WRITER:
      return tiff_writer_finish(*this);
    default:
      return state->frame_flag != 0 ? WRITER_NO_FRAME : 0;
  }
}

void memory_stream_open(output_buffer& output) {
  output_buffer_to_memory(output);
  output.bytes.assign(1024, 0);
}

int writer_put(image_writer& writer, std::span<const uint8_t> bytes) {
  return buffer_write(*writer.output, bytes) == int64_t(bytes.size()) ? 0 : WRITER_SHORT_WRITE;
}

int image_writer_create(image_stream& stream, uint32_t width, uint32_t height,
                        const image_write_options& options) {
  static const uint32_t kinds[5] = {CODEC_BMP_WRITER, CODEC_JPEG_WRITER, CODEC_GIF_WRITER,
                                    CODEC_PNG_WRITER, CODEC_TIFF_WRITER};
  if (options.format > IMAGE_FORMAT_TIFF) return WRITER_BAD_FORMAT;
  auto writer = std::make_shared<image_writer>(kinds[options.format]);
  writer->output = &stream.output;
  writer->width = width;
  writer->height = height;
  writer->state = std::make_unique<writer_state>();
  int status = 0;
  switch (writer->codec_kind) {
    case CODEC_BMP_WRITER:
      status = bmp_writer_create(*writer, options);
      break;
    case CODEC_JPEG_WRITER:
      status = jpeg_writer_create(*writer, options);
      break;
    case CODEC_GIF_WRITER:
      status = gif_writer_create(*writer, options);
      break;
    case CODEC_PNG_WRITER:
      status = png_writer_create(*writer, options);
      break;
    case CODEC_TIFF_WRITER:
      status = tiff_writer_create(*writer, options);
      break;
  }
  if (status == 0) stream.state = writer;
  return status;
}

int image_writer_write_frame(image_stream& stream, std::span<const uint8_t> pixels) {
  if (!stream.output_open || !stream.state) return WRITER_NOT_OPEN;
  if (!stream.state->is_writer()) fatal_check_failed("image_writer_write_frame on a reader");
  image_writer& writer = static_cast<image_writer&>(*stream.state);
  writer.output = &stream.output;
  switch (writer.codec_kind) {
    case CODEC_BMP_WRITER:
      return bmp_writer_write(writer, pixels);
    case CODEC_JPEG_WRITER:
      return jpeg_writer_write(writer, pixels);
    case CODEC_GIF_WRITER:
      return gif_writer_write(writer, pixels);
    case CODEC_PNG_WRITER:
      return png_writer_write(writer, pixels);
    case CODEC_TIFF_WRITER:
      return tiff_writer_write(writer, pixels);
  }
  return WRITER_NOT_OPEN;
}

int encode_image_pixels(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                        const image_write_options& options, std::vector<uint8_t>& out) {
  out.clear();
  image_stream stream;
  memory_stream_open(stream.output);
  stream.output_open = true;
  int status = image_writer_create(stream, width, height, options);
  if (status < 0) {
    memory_stream_close(status, stream.output, nullptr);
    return status;
  }
  status = image_writer_write_frame(stream, rgba);
  if (status < 0) {
    image_codec_close(stream, &out, status);
    return status;
  }
  return image_codec_close(stream, &out, 0);
}

int encode_image(const pixel_image& image, const image_write_options& options,
                 std::vector<uint8_t>& out) {
  return encode_image_pixels(std::span<const uint8_t>(image.data(), image.byte_count()),
                             image.width, image.height, options, out);
}

// BMP: a 54-byte header, then 24-bit B, G, R rows padded to 4 bytes, bottom row first.
int bmp_writer_create(image_writer& w, const image_write_options&) {
  bmp_writer_state& s = w.state->bmp;
  uint32_t width = uint16_t(w.width), height = uint16_t(w.height);
  if (width == 0) return WRITER_BAD_WIDTH;
  if (height == 0 || width > 0x1FFFFFFFu / height) return WRITER_BAD_HEIGHT;
  s.width = width;
  s.height = height;
  s.row_size = (3 * width + 3) & ~3u;
  s.image_size = s.row_size * height;
  s.bytes_in_row = s.pixels_in_row = s.pixels_written = 0;
  s.pixel_count = width * height;
  s.row_position = 54 + uint64_t(s.image_size) - s.row_size;
  uint8_t h[54] = {'B', 'M'};
  store_u32(h + 2, s.image_size + 54);
  store_u32(h + 10, 54);
  store_u32(h + 14, 40);
  store_u32(h + 18, width);
  store_u32(h + 22, height);
  h[26] = 1;
  h[28] = 24;
  store_u32(h + 34, s.image_size);
  int status = writer_put(w, h);
  if (status < 0) return status;
  s.row.assign(s.row_size, 0);
  return 0;
}

int bmp_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  bmp_writer_state& s = w.state->bmp;
  if (pixels.size() % 4 != 0) return WRITER_BAD_SLICE;
  if (pixels.size() / 4 > s.pixel_count - s.pixels_written) return WRITER_TOO_MANY_PIXELS;
  const uint8_t* in = pixels.data();
  size_t left = pixels.size() / 4;
  uint8_t* row = s.row.data();
  while (left > 0) {
    // Locals, not the state's fields, in the loop: the byte stores would
    // otherwise make the compiler reload the counts at every pixel.
    uint32_t take = uint32_t(std::min<size_t>(left, s.width - s.pixels_in_row));
    uint8_t* p = row + s.bytes_in_row;
    for (uint32_t i = 0; i < take; i++, in += 4, p += 3) {
      p[0] = in[2];
      p[1] = in[1];
      p[2] = in[0];
    }
    left -= take;
    s.bytes_in_row += 3 * take;
    s.pixels_written += take;
    s.pixels_in_row += take;
    if (s.pixels_in_row < s.width) break;
    // Before the first row the output is taken to its full length at once,
    // so the rows land in place without the buffer growing again.
    if (s.pixels_written == s.width && memory_stream_seek(*w.output, 54 + int64_t(s.image_size), 0) < 0)
      return WRITER_FAILED;
    if (memory_stream_seek(*w.output, int64_t(s.row_position), 0) < 0) return WRITER_FAILED;
    int status = writer_put(w, s.row);
    if (status < 0) return status;
    s.row_position -= s.row_size;
    s.bytes_in_row = s.pixels_in_row = 0;
    if (s.pixels_written == s.pixel_count) w.state->frame_flag = 0;
  }
  return 0;
}
