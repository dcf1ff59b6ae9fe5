// Containers decoded into the scene world's object commands.
#include "client/world/container_decoding.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/world/command_queues.h"
#include "client/world/drawn_mesh.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "scene/animation_reader.h"
#include "scene/move_buffer.h"

namespace {

constexpr uint8_t kind_mesh = 0, kind_texture = 1, kind_animation = 7, kind_move = 8,
                  kind_particles = 10;
// The particle settings the scene world keeps of a particle container.
constexpr size_t particle_bytes_max = 680;

container_signature signature_of(const uint8_t signature[16]) {
  container_signature s;
  std::copy(signature, signature + 16, s.begin());
  return s;
}

void trace_refused(const char* what, uint8_t kind, const uint8_t signature[16]) {
  trace_printf("warning: decode_container_for_render() : typ %u signature %02x%02x%02x %s\n",
               unsigned(kind), signature[0], signature[1], signature[2], what);
}

// The blob's picture: 0, IMAGE_TOO_LARGE for a picture beyond the pixel
// budget, or another negative code when it does not decode.
int decode_texture(std::span<const uint8_t> blob, pixel_image& image) {
  if (blob.size() < IMAGE_BLOB_HEADER || (blob[0] & 0x0F) != 1) return IMAGE_BLOB_BAD;
  if (blob[12] != 0)
    return decode_image_file_to_pixels(blob.subspan(IMAGE_BLOB_HEADER), image);
  uint64_t width = blob[2] | blob[3] << 8, height = blob[4] | blob[5] << 8;
  if (width * height > IMAGE_DEFAULT_PIXEL_BUDGET) return IMAGE_TOO_LARGE;
  return decode_image_blob(blob, image);
}

}  // namespace

void decode_container_for_render(uint8_t kind, uint8_t level, const uint8_t signature[16],
                                 std::span<const uint8_t> content) {
  switch (kind) {
    case kind_mesh: {
      auto mesh = std::make_unique<drawn_mesh>();
      if (decode_mesh_for_drawing(content, *mesh) != 0) {
        trace_refused("does not decode", kind, signature);
        return;
      }
      post_mesh_ready(signature_of(signature), std::move(mesh));
      return;
    }
    case kind_texture: {
      pixel_image image;
      int rc = decode_texture(content, image);
      if (rc == IMAGE_TOO_LARGE) {
        // Treated as a texture that never came: the parts show without it.
        trace_refused("too large - counts as missing", kind, signature);
        return;
      }
      if (rc != 0) {
        trace_refused("does not decode", kind, signature);
        return;
      }
      post_texture_ready(signature_of(signature), level, content[7], content[6], std::move(image));
      return;
    }
    case kind_animation: {
      // One that does not decode leaves its record unloaded: it never plays.
      auto animation = std::make_unique<animation_data>();
      if (int rc = read_animation_container(*animation, signature_of(signature), content);
          rc != 0) {
        trace_refused(animation_reader_text(rc), kind, signature);
        return;
      }
      post_animation_ready(signature_of(signature), std::move(animation));
      return;
    }
    case kind_move: {
      // A move that does not decode, or of another version, still arrives:
      // the objects waiting for it drop it instead of waiting for ever.
      auto move = std::make_unique<decoded_move>();
      if (decode_move_buffer(*move, content) != 0) {
        trace_refused("does not decode - dropped", kind, signature);
      } else if (load_u32(move->header) != MOVE_VERSION) {
        trace_refused("has an unknown version - dropped", kind, signature);
      }
      post_move_buffer_ready(signature_of(signature), std::move(move));
      return;
    }
    case kind_particles: {
      size_t n = std::min(content.size(), particle_bytes_max);
      post_particle_data_ready(signature_of(signature),
                               std::vector<uint8_t>(content.begin(), content.begin() + n));
      return;
    }
    default:
      // Sounds (12) have no decoder yet; the other kinds never become
      // object commands.
      return;
  }
}
