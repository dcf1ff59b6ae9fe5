// The renderer on an X11 window through EGL, under an Xvfb of the test's
// own: the picture shown in the window is read back with XGetImage, top
// rows at the top. KEROVA_RENDER_PICTURES=folder keeps it as a PPM file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/render/gl_harness.h"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

// An Xvfb on a free display; empty name when it could not start.
struct private_x_server {
  pid_t pid = -1;
  std::string name;
  private_x_server() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
                          "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number once it takes connections.
    char digits[16] = {};
    size_t got = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && got < sizeof digits - 1 && poll(&p, 1, 30000) > 0) {
      ssize_t n = read(fds[0], digits + got, 1);
      if (n <= 0 || digits[got] == '\n') break;
      ++got;
    }
    close(fds[0]);
    if (got > 0) name = ":" + std::string(digits, got);
  }
  ~private_x_server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(GlWindow, FramesShowInAnX11Window) {
  private_x_server x;
  if (x.name.empty()) GTEST_SKIP() << "Xvfb did not start";
  XInitThreads();
  Display* display = XOpenDisplay(x.name.c_str());
  ASSERT_NE(display, nullptr);
  const uint32_t w = 128, h = 96;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  static uint64_t red = 0, green = 0;
  gl_hooks hooks;
  hooks.start_up = [] {
    float aspect = 128.0f / 96.0f;
    auto r = screen_quad(-0.5f, -0.5f, 0.5f, 0.5f, 100, 0xFFFFFFFF, aspect);
    auto g = screen_quad(-1, 0.75f, -0.5f, 1, 100, 0xFFFFFFFF, aspect);  // top left
    red = render_create_vertex_buffer(6, r.data(), 0);
    green = render_create_vertex_buffer(6, g.data(), 0);
    render_set_clear_colour(0, 0, 1);
  };
  hooks.world_update = look_along_z;
  hooks.main_draw = [] {
    const uint64_t none[3] = {0, 0, 0};
    render_set_material(flat_material(1, 0, 0));
    render_draw_vertices(red, 0, 6, none, 1);
    render_set_material(flat_material(0, 1, 0));
    render_draw_vertices(green, 0, 6, none, 2);
  };
  hooks.stop = [] {
    render_release_vertex_buffer(red);
    render_release_vertex_buffer(green);
  };
  headless_gl_environment();
  current_hooks = &hooks;
  render_window rw;
  rw.native_kind = RENDER_NATIVE_X11;
  rw.native_display = display;
  rw.native_window = window;
  rw.width = w;
  rw.height = h;
  render_set_window(rw);
  ASSERT_EQ(render_start(hook_callbacks(hooks), 0, 0, 0, 1, 0), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (hooks.frames < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  render_stop();
  current_hooks = nullptr;
  render_set_window(render_window{});

  XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  auto rgb = [&](int px, int py) { return uint32_t(XGetPixel(image, px, py)) & 0xFFFFFF; };
  EXPECT_EQ(rgb(64, 48), 0xFF0000u);  // the red square in the middle
  EXPECT_EQ(rgb(120, 90), 0x0000FFu);  // clear colour
  EXPECT_EQ(rgb(4, 4), 0x00FF00u);     // the green strip at the top
  EXPECT_EQ(rgb(4, 90), 0x0000FFu);
  if (const char* folder = std::getenv("KEROVA_RENDER_PICTURES")) {
    std::string path = std::string(folder) + "/window.ppm";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fprintf(f, "P6\n%u %u\n255\n", w, h);
      for (uint32_t py = 0; py < h; ++py) {
        for (uint32_t px = 0; px < w; ++px) {
          uint32_t c = rgb(int(px), int(py));
          unsigned char b[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
          std::fwrite(b, 1, 3, f);
        }
      }
      std::fclose(f);
    }
  }
  XDestroyImage(image);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
