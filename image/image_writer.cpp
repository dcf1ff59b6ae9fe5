// The writer framework: the output in memory, creation by format, frame
// slices and closing, and the BMP writer (24-bit rows written bottom-up
// straight to their place in the file).
#include <cstring>

#include "core/little_endian.h"
#include "image/writer_internal.h"

image_writer::image_writer() = default;
image_writer::~image_writer() = default;
image_writer::image_writer(image_writer&&) noexcept = default;
image_writer& image_writer::operator=(image_writer&&) noexcept = default;

writer_state::~writer_state() { jpeg_writer_free(jpeg); }

void memory_stream_open(output_buffer& output) {
  output_buffer_to_memory(output);
  output.bytes.assign(1024, 0);
}

int64_t memory_stream_seek(output_buffer& output, int64_t offset, int origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(output.position) : int64_t(output.length);
  if (origin < 0 || origin > 2) return -1;
  int64_t target = base + offset;
  if (target < 0 || target > int64_t(UINT32_MAX)) return -1;
  if (!output.in_memory) {
    if (output.file == nullptr) return -1;
    int64_t at = file_seek(*output.file, target, file_origin::begin);
    if (at < 0) return -1;
    output.position = uint32_t(at);
    return at;
  }
  if (uint64_t(target) > output.bytes.size()) output.bytes.resize(size_t(target));
  output.position = uint32_t(target);
  return target;
}

std::unique_ptr<std::vector<uint8_t>> memory_stream_close(int& status, output_buffer& output) {
  std::unique_ptr<std::vector<uint8_t>> bytes;
  if (output.in_memory && status >= 0) {
    bytes = std::make_unique<std::vector<uint8_t>>(output.bytes.begin(),
                                                   output.bytes.begin() + output.length);
  }
  // A file output stays with its owner, who closes (or removes) it.
  output = output_buffer{};
  return bytes;
}

int writer_put(image_writer& writer, std::span<const uint8_t> bytes) {
  return buffer_write(writer.output, bytes) == int64_t(bytes.size()) ? 0 : WRITER_SHORT_WRITE;
}

int image_writer_create(image_writer& writer, uint32_t width, uint32_t height,
                        const image_write_options& options) {
  static const uint32_t kinds[5] = {CODEC_BMP_WRITER, CODEC_JPEG_WRITER, CODEC_GIF_WRITER,
                                    CODEC_PNG_WRITER, CODEC_TIFF_WRITER};
  if (options.format > IMAGE_FORMAT_TIFF) return WRITER_BAD_FORMAT;
  writer.codec_kind = kinds[options.format];
  writer.width = width;
  writer.height = height;
  writer.state = std::make_unique<writer_state>();
  int status = 0;
  switch (writer.codec_kind) {
    case CODEC_BMP_WRITER: status = bmp_writer_create(writer, options); break;
    case CODEC_JPEG_WRITER: status = jpeg_writer_create(writer, options); break;
    case CODEC_GIF_WRITER: status = gif_writer_create(writer, options); break;
    case CODEC_PNG_WRITER: status = png_writer_create(writer, options); break;
    case CODEC_TIFF_WRITER: status = tiff_writer_create(writer, options); break;
  }
  if (status != 0) {
    writer.state.reset();
    writer.codec_kind = 0;
  }
  return status;
}

int image_writer_write_frame(image_writer& writer, std::span<const uint8_t> pixels) {
  if (!writer.output_open || !writer.state) return WRITER_NOT_OPEN;
  switch (writer.codec_kind) {
    case CODEC_BMP_WRITER: return bmp_writer_write(writer, pixels);
    case CODEC_JPEG_WRITER: return jpeg_writer_write(writer, pixels);
    case CODEC_GIF_WRITER: return gif_writer_write(writer, pixels);
    case CODEC_PNG_WRITER: return png_writer_write(writer, pixels);
    case CODEC_TIFF_WRITER: return tiff_writer_write(writer, pixels);
  }
  return WRITER_NOT_OPEN;
}

int image_writer_close(image_writer& writer, std::vector<uint8_t>* out, int status) {
  if (out) out->clear();
  if (!writer.output_open || !writer.state) return WRITER_NOT_OPEN;
  int code = 0;
  switch (writer.codec_kind) {
    case CODEC_GIF_WRITER:
    case CODEC_BMP_WRITER:
    case CODEC_PNG_WRITER: code = writer.state->frame_flag != 0 ? WRITER_NO_FRAME : 0; break;
    case CODEC_JPEG_WRITER: code = jpeg_writer_finish(writer); break;
    case CODEC_TIFF_WRITER: code = tiff_writer_finish(writer); break;
  }
  int result = code != 0 ? code : status;
  std::unique_ptr<std::vector<uint8_t>> bytes = memory_stream_close(result, writer.output);
  if (out && bytes) out->swap(*bytes);
  writer = image_writer{};
  return result;
}

int encode_image_pixels(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                        const image_write_options& options, std::vector<uint8_t>& out) {
  out.clear();
  image_writer writer;
  memory_stream_open(writer.output);
  writer.output_open = true;
  int status = image_writer_create(writer, width, height, options);
  if (status < 0) {
    memory_stream_close(status, writer.output);
    return status;
  }
  status = image_writer_write_frame(writer, rgba);
  if (status < 0) {
    image_writer_close(writer, &out, status);
    return status;
  }
  return image_writer_close(writer, &out, 0);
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
  store_le32(h + 2, s.image_size + 54);
  store_le32(h + 10, 54);
  store_le32(h + 14, 40);
  store_le32(h + 18, width);
  store_le32(h + 22, height);
  h[26] = 1;
  h[28] = 24;
  store_le32(h + 34, s.image_size);
  int status = writer_put(w, h);
  if (status < 0) return status;
  s.row.assign(s.row_size, 0);
  return 0;
}

int bmp_writer_write(image_writer& w, std::span<const uint8_t> pixels) {
  bmp_writer_state& s = w.state->bmp;
  if (pixels.size() % 4 != 0) return WRITER_BAD_SLICE;
  if (pixels.size() / 4 > s.pixel_count - s.pixels_written) return WRITER_TOO_MANY_PIXELS;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    uint8_t* p = &s.row[s.bytes_in_row];
    p[0] = pixels[i + 2];
    p[1] = pixels[i + 1];
    p[2] = pixels[i];
    s.bytes_in_row += 3;
    s.pixels_written++;
    if (++s.pixels_in_row < s.width) continue;
    if (memory_stream_seek(w.output, int64_t(s.row_position), 0) < 0) return WRITER_FAILED;
    int status = writer_put(w, s.row);
    if (status < 0) return status;
    s.row_position -= s.row_size;
    s.bytes_in_row = s.pixels_in_row = 0;
    if (s.pixels_written == s.pixel_count) w.state->frame_flag = 0;
  }
  return 0;
}
