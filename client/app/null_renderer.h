// The renderer of a client without a window system: the render layer's
// null device, whose frame thread calls the frame callbacks at about 60 Hz,
// sleeping between frames.
#pragma once

#include <cstdint>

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

// The back end of the null renderer: it draws nothing and counts the calls
// of the world's frame.
class null_backend : public null_render_backend {
 public:
  void frame_resource_step() override { ++resource_steps; }
  void set_camera(const vector3&, const quaternion&, const vector3&) override { ++cameras; }
  uint64_t resource_steps = 0;
  uint64_t cameras = 0;
};
