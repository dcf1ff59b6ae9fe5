// The X back end as the platform's display under a private Xvfb: the
// record the layers above use is the X one, hands out the native handles
// of a window on the main and on a render connection, counts the window's
// exposes and reads the screen's refresh as RandR has it.
#include <gtest/gtest.h>

#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    wsys_platform_display().pump(10);
  }
  return true;
}

struct X11Display : ::testing::Test {
  xvfb_server server;
  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb");
    ASSERT_TRUE(server.start(640, 480));
    ASSERT_TRUE(wsys_platform_display().open(server.display.c_str()));
  }
  void TearDown() override {
    if (x11_is_open()) wsys_platform_display().close();
  }
};

TEST_F(X11Display, ThePlatformsDisplayIsTheXBackEnd) {
  const wsys_display& d = wsys_platform_display();
  EXPECT_EQ(&d, &x11_display());
  EXPECT_EQ(&d.windows(), &x11_backend());
  EXPECT_TRUE(x11_is_open());
  Display* main = static_cast<Display*>(x11_native_display());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(d.connection_fd(), ConnectionNumber(main));

  wsys_window w = d.create_main_window({40, 30, 280, 210}, "Kerova");
  ASSERT_NE(w, 0u);
  wsys_native_window n = d.native_window(nullptr, w);
  EXPECT_EQ(n.kind, WSYS_NATIVE_X11);
  EXPECT_EQ(n.display, main);
  EXPECT_EQ(n.window, x11_native_window(w));
  // An unknown window has no handles.
  EXPECT_EQ(d.native_window(nullptr, w + 100).kind, WSYS_NATIVE_NONE);

  // The render connection is another connection on which the window id holds.
  void* render = d.open_render_connection();
  ASSERT_NE(render, nullptr);
  EXPECT_NE(render, static_cast<void*>(main));
  wsys_native_window r = d.native_window(render, w);
  EXPECT_EQ(r.kind, WSYS_NATIVE_X11);
  EXPECT_EQ(r.display, render);
  EXPECT_EQ(r.window, n.window);
  XWindowAttributes a{};
  EXPECT_NE(XGetWindowAttributes(static_cast<Display*>(render), Window(r.window), &a), 0);
  EXPECT_EQ(a.width, 240);
  d.close_render_connection(render);
  d.close();
  EXPECT_FALSE(x11_is_open());
  EXPECT_EQ(d.connection_fd(), -1);
}

TEST_F(X11Display, ExposesOfTheWindowAreCounted) {
  const wsys_display& d = wsys_platform_display();
  wsys_window w = d.create_main_window({40, 30, 280, 210}, "Kerova");
  ASSERT_NE(w, 0u);
  uint32_t before = d.damage_count(w);
  d.windows().show_window(w, true);
  ASSERT_TRUE(pump_until([&] { return d.damage_count(w) > before; }));
  // Another client's window over it and away again: the part it covered is exposed.
  while (d.pump(0) > 0) {
  }
  uint32_t shown = d.damage_count(w);
  Display* other = XOpenDisplay(server.display.c_str());
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window cover = XCreateWindow(other, DefaultRootWindow(other), 60, 50, 100, 80, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                               &attributes);
  XMapWindow(other, cover);
  XSync(other, False);
  XDestroyWindow(other, cover);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_TRUE(pump_until([&] { return d.damage_count(w) > shown; }));
  EXPECT_EQ(d.damage_count(w + 100), 0u);
}

TEST_F(X11Display, TheRefreshIsTheOneRandrReports) {
  Display* main = static_cast<Display*>(x11_native_display());
  XRRScreenConfiguration* config = XRRGetScreenInfo(main, DefaultRootWindow(main));
  ASSERT_NE(config, nullptr);
  int hz = XRRConfigCurrentRate(config);
  XRRFreeScreenConfigInfo(config);
  uint32_t refresh = wsys_platform_display().refresh_millihertz(0);
  if (hz <= 0) {
    EXPECT_EQ(refresh, 0u);
  } else {
    // RandR's rate is whole hertz; ours comes from the mode's timings.
    EXPECT_NEAR(double(refresh) / 1000.0, double(hz), 1.0);
  }
}

}  // namespace
