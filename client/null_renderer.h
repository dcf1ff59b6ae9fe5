// The renderer of a client without a window system: a plain thread that
// calls the frame callbacks at about 60 Hz, sleeping between frames.
#pragma once

#include <cstdint>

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
