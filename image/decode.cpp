#include "image/image.h"

int decode_image_file_to_pixels(decoded_image& out, const uint8_t* bytes, size_t size) {
  out = decoded_image{};
  if (!bytes || size < 2) return IMAGE_UNKNOWN_KIND;
  int rc = IMAGE_UNKNOWN_KIND;
  if (bytes[0] == 'B' && bytes[1] == 'M') rc = decode_bmp(out, bytes, size);
  if (rc < 0) out = decoded_image{};
  return rc;
}
