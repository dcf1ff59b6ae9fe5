// The reader framework: the format chosen by the first bytes, and the open,
// frame size, decode, next-frame and close steps dispatched on the kind.
#include "core/fatal.h"
#include "image/image.h"
#include "image/readers.h"

int codec_state::decode(std::span<uint8_t>, image_stream&) {
  fatal_check_failed("image_reader_decode on a writer");
}

void codec_state::info(image_info&) const {}

int codec_state::next_frame(image_stream&) { return 1; }

int image_reader_open(image_stream& stream) {
  uint8_t first[3];
  if (image_stream_read(stream, first) < 3) return IMAGE_UNKNOWN_FORMAT;
  if (image_stream_seek(stream, 0, 0) != 0) {
    if (stream.is_memory) fatal_check_failed("image_reader_open seek");
    return IMAGE_DATA_ENDED;
  }
  int (*open)(image_stream&, std::shared_ptr<codec_state>&) = nullptr;
  switch (first[0]) {
    case 0xFF:
      open = jpeg_reader_open;
      break;
    case 0x89:
      open = png_reader_open;
      break;
    case 'B':
      open = bmp_reader_open;
      break;
    case 'G':
      open = gif_reader_open;
      break;
    case 'I':
    case 'M':
      open = tiff_reader_open;
      break;
    default:
      if (first[2] == 1) open = pcx_reader_open;  // the PCX encoding byte
  }
  if (!open) return IMAGE_UNKNOWN_FORMAT;
  std::shared_ptr<codec_state> state;
  int rc = open(stream, state);
  if (rc != 0) return rc < 0 ? rc : IMAGE_UNKNOWN_FORMAT;
  stream.state = std::move(state);
  return 0;
}

void image_reader_read_info(image_stream& stream, uint32_t& width, uint32_t& height) {
  if (!stream.state) fatal_check_failed("image_reader_read_info on a closed stream");
  stream.state->frame_size(width, height);
}

int image_reader_decode(image_stream& stream, std::span<uint8_t> pixels) {
  if (!image_source_has_data(stream) || !stream.state) {
    std::fill(pixels.begin(), pixels.end(), uint8_t(0));
    return IMAGE_STREAM_NOT_OPEN;
  }
  if (stream.state->is_writer()) fatal_check_failed("image_reader_decode on a writer");
  return stream.state->decode(pixels, stream);
}

int image_reader_next_frame(image_stream& stream) {
  if (!image_source_has_data(stream) || !stream.state) return IMAGE_STREAM_NOT_OPEN;
  return stream.state->next_frame(stream);
}

void get_image_info(image_stream& stream, image_info& info) {
  if (!stream.state) fatal_check_failed("get_image_info on a closed stream");
  info = image_info{};
  stream.state->info(info);
}

int image_reader_close(image_stream& stream) { return image_codec_close(stream, nullptr, 0); }

int image_codec_close(image_stream& stream, std::vector<uint8_t>* out_bytes, int status) {
  if (out_bytes) out_bytes->clear();
  if (!stream.state) return IMAGE_STREAM_NOT_OPEN;
  bool writer = stream.state->is_writer();
  if (writer ? !stream.output_open : !image_source_has_data(stream)) return IMAGE_STREAM_NOT_OPEN;
  int rc = stream.state->finish(stream);
  int result = rc != 0 ? rc : status;
  if (writer) {
    memory_stream_close(result, stream.output, out_bytes);
  } else {
    image_reader_close_source(stream);
  }
  stream = image_stream{};
  return result;
}

int decode_received_image(std::span<const uint8_t> data, image_stream& stream) {
  stream = image_stream{};
  image_source_init(stream, data);
  int rc = image_reader_open(stream);
  if (rc < 0) image_reader_close_source(stream);
  return rc;
}

int image_reader_open_file(std::u16string_view name, image_stream& stream) {
  stream = image_stream{};
  int rc = image_stream_open_file(name, stream);
  if (rc >= 0) rc = image_reader_open(stream);
  if (rc < 0) {
    image_reader_close_source(stream);
    stream = image_stream{};
  }
  return rc;
}
