// Runs the GL renderer off-screen on llvmpipe for a test: frame callbacks
// from std::function hooks, a wait for a number of frames with a deadline,
// and the stop, whose callback is the place to read the last picture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "render/gl_device.h"
#include "render/render_ops.h"

struct gl_hooks {
  std::function<void()> start_up, world_update, shadow_draw, main_draw, optional_step, stop;
  std::atomic<int> frames{0};
  // When set by the caller, the frames go on until a callback sets done.
  bool wait_done = false;
  std::atomic<bool> done{false};
  std::vector<std::string> order;  // render thread only
};

inline gl_hooks* current_hooks = nullptr;

inline void headless_gl_environment() {
  setenv("EGL_PLATFORM", "surfaceless", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
}

inline render_callbacks hook_callbacks(const gl_hooks& h) {
  render_callbacks c;
  c.start_up = [] {
    current_hooks->order.push_back("start_up");
    if (current_hooks->start_up) current_hooks->start_up();
  };
  c.world_update = [] {
    current_hooks->order.push_back("world_update");
    if (current_hooks->world_update) current_hooks->world_update();
  };
  if (h.shadow_draw) {
    c.shadow_draw = [] {
      current_hooks->order.push_back("shadow_draw");
      current_hooks->shadow_draw();
    };
  }
  c.main_draw = [] {
    current_hooks->order.push_back("main_draw");
    if (current_hooks->main_draw) current_hooks->main_draw();
    ++current_hooks->frames;
  };
  if (h.optional_step) {
    c.optional_step = [] {
      current_hooks->order.push_back("optional_step");
      current_hooks->optional_step();
    };
  }
  c.stop = [] {
    current_hooks->order.push_back("stop");
    if (current_hooks->stop) current_hooks->stop();
  };
  return c;
}

// Starts, waits for frames drawn main passes (60 s at most), stops.
inline void run_frames(gl_hooks& h, uint32_t width, uint32_t height, int frames,
                       uint32_t msaa = 1) {
  headless_gl_environment();
  current_hooks = &h;
  render_window w;
  w.width = width;
  w.height = height;
  render_set_window(w);
  ASSERT_EQ(render_start(hook_callbacks(h), 0, 0, 0, msaa, 0), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((h.frames < frames || (h.wait_done && !h.done)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(h.frames.load(), frames);
  if (h.wait_done) {
    EXPECT_TRUE(h.done);
  }
  render_stop();
  EXPECT_FALSE(render_running());
  current_hooks = nullptr;
}

// A view-space quad at distance z (millimetres) with the camera at the
// origin looking along +z: its corners are given as fractions of the
// picture, -1 left/bottom to 1 right/top, for the default projection.
inline std::vector<static_vertex> screen_quad(float x0, float y0, float x1, float y1, float z,
                                              uint32_t colour, float aspect) {
  float t = std::tan(float(M_PI) / 8.0f) * z;
  auto v = [&](float x, float y, float u, float w) {
    static_vertex s{};
    s.position[0] = x * t * aspect;
    s.position[1] = y * t;
    s.position[2] = z;
    s.normal[2] = -1;
    s.tangent[0] = 1;
    s.color = colour;
    s.texture[0] = u;
    s.texture[1] = w;
    return s;
  };
  // Clockwise on the picture: the front.
  return {v(x0, y0, 0, 1), v(x0, y1, 0, 0), v(x1, y1, 1, 0),
          v(x0, y0, 0, 1), v(x1, y1, 1, 0), v(x1, y0, 1, 1)};
}

inline material_record flat_material(float r, float g, float b) {
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
  m.emissive[0] = r, m.emissive[1] = g, m.emissive[2] = b;
  return m;
}

inline void look_along_z() {
  render_set_camera({0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0});
}

// With KEROVA_RENDER_PICTURES=folder, the picture as folder/name.ppm, for a
// look at what a test drew.
inline void keep_picture(const pixel_image& p, const char* name) {
  const char* folder = std::getenv("KEROVA_RENDER_PICTURES");
  if (!folder) return;
  std::string path = std::string(folder) + "/" + name + ".ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%u %u\n255\n", p.width, p.height);
  for (uint32_t i = 0; i < p.width * p.height; ++i) std::fwrite(p.data() + 4 * i, 1, 3, f);
  std::fclose(f);
}

// A golden picture from the source tree (folder relative to it, such as
// "tests/render/golden"); a failed expectation and an empty picture when
// it is missing or unreadable.
inline pixel_image golden_picture(const char* folder, const char* name) {
  std::string path = std::string(KEROVA_SOURCE_DIR) + "/" + folder + "/" + name;
  std::vector<uint8_t> file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) file.push_back(uint8_t(c));
    std::fclose(f);
  }
  pixel_image p;
  EXPECT_GE(decode_image_file_to_pixels(file, p), 0) << path;
  return p;
}
