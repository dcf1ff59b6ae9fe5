// Part textures from cached texture containers.
#include "client/world/container_texture.h"

#include <atomic>
#include <cstdio>

#include "core/trace.h"
#include "image/image.h"
#include "render/render_ops.h"

namespace {

std::atomic<cached_texture_loader> loader{nullptr};

bool is_zero(const uint8_t* p) {
  for (int i = 0; i < 16; ++i) {
    if (p[i]) return false;
  }
  return true;
}

}  // namespace

void set_cached_texture_loader(cached_texture_loader l) { loader = l; }

int create_texture_from_container(const uint8_t signature[16], int kind, uint64_t& texture) {
  texture = 0;
  if (is_zero(signature)) return 0;
  cached_texture_loader load = loader.load();
  std::optional<std::vector<uint8_t>> blob;
  if (load) blob = load(signature);
  if (!blob) return -1;
  pixel_image pixels;
  if (decode_image_blob(*blob, pixels) != 0 || pixels.empty() || !pixels.width ||
      !pixels.height) {
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", signature[i]);
    trace_printf("warning: cached texture %s does not decode\n", hex);
    return -1;
  }
  texture = render_create_texture(pixels, 0, 1, kind == PART_COLOUR_TEXTURE ? 1 : 0);
  return 0;
}
