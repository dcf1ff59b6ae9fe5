// Whole-image entries: an image file in memory or on disk to a pixel
// image, the image blob, and the check that a GIF's frames all decode.
#include <cstring>

#include "image/image.h"

namespace {

// Reads the current frame of an open reader into a new image; the stream stays open.
int decode_frame(image_stream& stream, pixel_image& out) {
  uint32_t width = 0, height = 0;
  image_reader_read_info(stream, width, height);
  if (!image_frame_allowed(stream, width, height)) return IMAGE_TOO_LARGE;
  // Every reader writes each byte of the buffer (zeros on failure), so it starts uninitialised.
  pixel_image frame;
  if (width && height) {
    frame.pixels = std::shared_ptr<uint8_t[]>(new uint8_t[size_t(4) * width * height]);
    frame.width = width;
    frame.height = height;
  }
  int rc = image_reader_decode(stream, {frame.data(), frame.byte_count()});
  if (rc < 0) return rc;
  out = std::move(frame);
  out.width = width;
  out.height = height;
  return 0;
}

}  // namespace

int decode_image_file_to_pixels(std::span<const uint8_t> data, pixel_image& out,
                                uint64_t pixel_budget) {
  out = pixel_image{};
  image_stream stream;
  image_source_init(stream, data);
  stream.pixel_budget = pixel_budget;
  int rc = image_reader_open(stream);
  if (rc < 0) {
    image_reader_close_source(stream);
    return rc;
  }
  pixel_image frame;
  rc = decode_frame(stream, frame);
  int closed = image_reader_close(stream);
  if (rc < 0) return rc;
  if (closed < 0) return closed;
  out = std::move(frame);
  return 0;
}

int load_pixel_image_file(std::u16string_view file_name, pixel_image& out) {
  out = pixel_image{};
  image_stream stream;
  int rc = image_reader_open_file(file_name, stream);
  if (rc < 0) return rc;
  pixel_image frame;
  rc = decode_frame(stream, frame);
  int closed = image_reader_close(stream);
  if (rc < 0) return rc;
  if (closed < 0) return closed;
  out = std::move(frame);
  return 0;
}

int decode_image_blob(std::span<const uint8_t> blob, pixel_image& out, uint64_t pixel_budget) {
  out = pixel_image{};
  if (blob.size() < IMAGE_BLOB_HEADER) return IMAGE_BLOB_BAD;
  if ((blob[0] & 0x0F) != 1) return IMAGE_BLOB_BAD;
  std::span<const uint8_t> payload = blob.subspan(IMAGE_BLOB_HEADER);
  if (blob[12] != 0) return decode_image_file_to_pixels(payload, out, pixel_budget) < 0 ? -1 : 0;
  uint32_t width = uint32_t(blob[2] | blob[3] << 8), height = uint32_t(blob[4] | blob[5] << 8);
  // Raw pixels must be exactly the header's size: anything else would give
  // an image whose array and sides disagree.
  if (payload.size() != size_t(4) * width * height) return IMAGE_BLOB_BAD;
  if (width == 0 || height == 0) {
    out.width = width;
    out.height = height;
    return 0;
  }
  if (width * uint64_t(height) > (pixel_budget ? pixel_budget : IMAGE_DEFAULT_PIXEL_BUDGET))
    return IMAGE_BLOB_BAD;
  pixel_image image;
  allocate_pixel_image(image, width, height);
  std::memcpy(image.data(), payload.data(), payload.size());
  out = std::move(image);
  return 0;
}

void make_image_file_blob(std::vector<uint8_t>&& file, uint16_t width, uint16_t height,
                          std::vector<uint8_t>& out, uint8_t texture_kind) {
  std::vector<uint8_t> taken = std::move(file);
  out.assign(IMAGE_BLOB_HEADER + taken.size(), 0);
  out[0] = uint8_t(texture_kind * 16 + 1);
  out[1] = 0;
  out[2] = uint8_t(width);
  out[3] = uint8_t(width >> 8);
  out[4] = uint8_t(height);
  out[5] = uint8_t(height >> 8);
  out[6] = 1;
  out[7] = 0;
  out[8] = out[2];
  out[9] = out[3];
  out[10] = out[4];
  out[11] = out[5];
  out[12] = 1;
  if (!taken.empty()) std::memcpy(out.data() + IMAGE_BLOB_HEADER, taken.data(), taken.size());
}

bool check_image_frames(std::span<const uint8_t> data, uint32_t& screen_width,
                        uint32_t& screen_height) {
  screen_width = screen_height = 0;
  image_stream stream;
  if (decode_received_image(data, stream) < 0) return false;
  image_info info;
  get_image_info(stream, info);
  screen_width = info.screen_width;
  screen_height = info.screen_height;
  if (!info.is_gif) {
    (void)image_reader_close(stream);
    return false;
  }
  for (;;) {
    pixel_image frame;
    if (decode_frame(stream, frame) < 0) {
      (void)image_reader_close(stream);
      return false;
    }
    if (image_reader_next_frame(stream) != 0) break;
  }
  (void)image_reader_close(stream);
  return true;
}
