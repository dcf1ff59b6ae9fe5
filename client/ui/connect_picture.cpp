// The Connect window's server picture.
#include "client/ui/connect_picture.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/cache/cache_store.h"
#include "core/trace.h"
#include "gui/controls.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "tables/schema_client.h"

std::array<uint8_t, 16> shown_server_picture_key{};

namespace {

constexpr uint8_t picture_container_kind = 11;  // PHO

std::optional<std::vector<uint8_t>> cached_picture(const std::array<uint8_t, 16>& key) {
  if (cache_database < 0) return std::nullopt;
  return read_client_blob(picture_container_kind, 0, key.data());
}

}  // namespace

void reset_shown_server_picture_key() {
  shown_server_picture_key.fill(0);
  shown_server_picture_key[0] = 1;
}

void clear_server_picture() {
  set_window_fill_color(SERVER_PICTURE_BACKGROUND, SERVER_PICTURE_CONTROL);
  fill_window_rect(0, 0, SERVER_PICTURE_WIDTH - 1, SERVER_PICTURE_HEIGHT - 1,
                   SERVER_PICTURE_CONTROL);
  shown_server_picture_key.fill(0);
}

void show_server_picture(const std::array<uint8_t, 16>& key) {
  if (key == shown_server_picture_key) return;
  if (is_zero_signature(key.data())) {
    clear_server_picture();
    return;
  }
  std::optional<std::vector<uint8_t>> blob = cached_picture(key);
  if (!blob) {
    clear_server_picture();
    return;
  }
  pixel_image picture, shown;
  const uint32_t background = make_pixel(0x3E, 0x3E, 0x3E);
  if (decode_image_blob(*blob, picture) != 0 ||
      create_pixel_image(picture, SERVER_PICTURE_WIDTH, SERVER_PICTURE_HEIGHT, background, true,
                         shown, false, true) != 0) {
    // A damaged picture from the server is shown as none.
    trace_printf("warning: server picture does not decode\n");
    clear_server_picture();
    return;
  }
  draw_image(0, 0, SERVER_PICTURE_WIDTH, SERVER_PICTURE_HEIGHT,
             std::span<const uint8_t>(shown.data(), shown.byte_count()), SERVER_PICTURE_CONTROL,
             true, true);
  shown_server_picture_key = key;
}
