// The renderer of a client without a window system: the render layer's
// null device, whose frame thread calls the frame callbacks at about 60 Hz,
// sleeping between frames.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "render/null_backend.h"

struct frame_callbacks {
  void (*start_up)();
  void (*world_update)();
  void (*shadow_drawing)();
  void (*main_drawing)();
  void (*after_passes)();  // left empty by the client
  void (*pointer_position)();
  void (*stop)();
};

// 0, or -1 when a renderer runs already.
[[nodiscard]] int start_null_renderer(const frame_callbacks& callbacks);
// Stops the thread after its current frame (the stop callback runs on it).
void release_null_renderer();
uint64_t null_renderer_frames();

// What a texture of the null renderer shows: its sides and the colour at the
// centre of each cell of a 16 x 16 grid over it, kept up to date through
// every whole and partial upload. Enough for the world report to say what a
// skin atlas holds where, at 1 KiB a texture.
inline constexpr uint32_t TEXTURE_SAMPLE_GRID = 16;
struct texture_samples {
  uint32_t width = 0, height = 0;
  uint32_t colour[TEXTURE_SAMPLE_GRID * TEXTURE_SAMPLE_GRID] = {};  // R | G << 8 | B << 16 | A << 24
};

// The back end of the null renderer: it draws nothing, counts the calls of
// the world's frame and keeps the texture samples. Render thread.
class null_backend : public null_render_backend {
 public:
  void frame_resource_step() override { ++resource_steps; }
  void set_camera(const vector3&, const quaternion&, const vector3&) override { ++cameras; }
  uint64_t create_texture(const pixel_image& image, uint8_t dynamic, uint8_t mips,
                          uint8_t srgb) override;
  void update_texture_region(uint64_t texture, uint32_t x, uint32_t y,
                             const pixel_image& image) override;
  void update_texture(uint64_t texture, const pixel_image& image) override;
  void release_texture(uint64_t texture) override;
  // The sampled colour of the cell holding pixel (x, y); false for an
  // unknown texture or a pixel outside it.
  bool texture_colour(uint64_t texture, uint32_t x, uint32_t y, uint32_t& colour) const;
  uint64_t resource_steps = 0;
  uint64_t cameras = 0;

 private:
  std::unordered_map<uint64_t, texture_samples> textures_;
};

// The frame's null back end (world_start.cpp) asked for a texture's colour
// at a pixel; render thread.
bool frame_texture_colour(uint64_t texture, uint32_t x, uint32_t y, uint32_t& colour);
