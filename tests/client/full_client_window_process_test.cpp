// The full client on a display of the test's own (Xvfb): it shows its main
// window, the renderer draws into it through EGL, and the client logs in
// to our server on loopback and reaches the world. A screenshot of the
// screen taken by ImageMagick's import is kept in the client's folder
// (KEROVA_RENDER_PICTURES=folder keeps a copy), and the pixels read back
// from the X server show the drawn sky.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/platform/wsys/x11/xvfb.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int SCREEN_WIDTH = 1024, SCREEN_HEIGHT = 768;

TEST(full_client_window_process_test, the_renderer_draws_the_world_into_the_main_window) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(SCREEN_WIDTH, SCREEN_HEIGHT));
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  ASSERT_TRUE(prepare_named_client(folder, "Anna")) << read_all(folder + "/prepare.tra");
  chat_process full(folder, "kerova");
  full.extra_environment = {"DISPLAY=" + x.display, "LIBGL_ALWAYS_SOFTWARE=1",
                            "GALLIUM_DRIVER=llvmpipe", "LP_NUM_THREADS=2"};
  full.start(link, "");
  // Three quarters of the screen, centred (no window manager frames it).
  ASSERT_TRUE(full.wait_for_trace("info: main window on the display, 768x576", 1, 30))
      << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: gpu supports dynamic arrays = true", 1, 60))
      << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 60)) << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("info: in-world frames 100, world steps ", 1, 120))
      << full.trace();

  std::string png = folder + "/window.png";
  ASSERT_EQ(x.run({"import", "-window", "root", png}), 0);
  ASSERT_GT(std::filesystem::file_size(png), 0u);
  if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES")) {
    std::filesystem::copy_file(png, std::string(keep) + "/full_client_window.png",
                               std::filesystem::copy_options::overwrite_existing);
  }

  Display* display = XOpenDisplay(x.display.c_str());
  ASSERT_NE(display, nullptr);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, SCREEN_WIDTH,
                            SCREEN_HEIGHT, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  auto rgb = [&](int px, int py) { return uint32_t(XGetPixel(image, px, py)) & 0xFFFFFF; };
  // The window's client area runs from (128, 96) to (896, 672); the People
  // window the world entry opens covers its top left, the Conversation
  // window its bottom left: the sky is measured in its top right corner.
  std::set<uint32_t> colours;
  int black = 0, inside = 0;
  for (int py = 100; py < 330; ++py) {
    for (int px = 700; px < 892; ++px) {
      uint32_t c = rgb(px, py);
      colours.insert(c);
      black += c == 0;
      ++inside;
    }
  }
  // The sky dome: lit, and shaded from the horizon up rather than one colour.
  EXPECT_LT(black, inside / 100) << black << " black of " << inside;
  EXPECT_GE(colours.size(), 8u);
  uint32_t top = rgb(800, 100), middle = rgb(800, 320);
  EXPECT_NE(top, middle);
  XDestroyImage(image);
  XCloseDisplay(display);

  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(60));
  std::string t = full.trace();
  EXPECT_EQ(t.find("render call"), std::string::npos) << t;
  EXPECT_NE(t.find("info: client ends (0)"), std::string::npos) << t;
  std::filesystem::remove_all(folder);
}

}  // namespace
