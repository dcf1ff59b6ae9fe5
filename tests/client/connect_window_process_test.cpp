// The Connect window of the full client on a display of the test's own
// (Xvfb): started without a link the client shows the window; xdotool
// types our server's link into the link field and presses Connect; the
// client logs in and enters the world, the window hidden. A screenshot of
// the window is kept (KEROVA_RENDER_PICTURES=folder keeps a copy). With a
// link on the command line the client connects at once, the window never
// shown; a dead server's link brings the window back with its texts.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/platform/wsys/x11/xvfb.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int SCREEN_WIDTH = 1024, SCREEN_HEIGHT = 768;
// Inside the dialog: its border and title bar, then the controls' places.
constexpr int DIALOG_TOP = 2 + 20, DIALOG_LEFT = 2;

struct connect_window_place {
  int left = 0, top = 0;
};

// From the trace line "info: Connect window at X,Y".
bool window_place(const std::string& trace, connect_window_place& p) {
  size_t at = trace.rfind("info: Connect window at ");
  if (at == std::string::npos) return false;
  return std::sscanf(trace.c_str() + at, "info: Connect window at %d,%d", &p.left, &p.top) == 2;
}

constexpr uint32_t WINDOW_BODY = 0xC0C0C0;

// The screen's pixel at (px, py) as 0xRRGGBB.
uint32_t screen_pixel(const xvfb_server& x, int px, int py) {
  Display* display = XOpenDisplay(x.display.c_str());
  if (!display) return 0xFFFFFFFF;
  XImage* image = XGetImage(display, DefaultRootWindow(display), px, py, 1, 1, AllPlanes, ZPixmap);
  uint32_t c = image ? uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0xFFFFFFFF;
  if (image) XDestroyImage(image);
  XCloseDisplay(display);
  return c;
}

// Until the window's body shows at (px, py), or seconds pass.
bool wait_for_window_body(const xvfb_server& x, int px, int py, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (screen_pixel(x, px, py) == WINDOW_BODY) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void click(const xvfb_server& x, int px, int py) {
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "1"}),
            0);
}

void keep_picture(const xvfb_server& x, const std::string& folder, const std::string& name) {
  std::string png = folder + "/" + name;
  ASSERT_EQ(x.run({"import", "-window", "root", png}), 0);
  ASSERT_GT(std::filesystem::file_size(png), 0u);
  if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
    std::filesystem::copy_file(png, std::string(keep) + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
}

chat_process full_client(const std::string& folder, const xvfb_server& x) {
  chat_process full(folder, "kerova");
  full.extra_environment = {"DISPLAY=" + x.display, "LIBGL_ALWAYS_SOFTWARE=1",
                            "GALLIUM_DRIVER=llvmpipe", "LP_NUM_THREADS=2"};
  return full;
}

// A loopback port nobody listens on.
uint16_t dead_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

TEST(connect_window_process_test, typed_link_and_connect_enter_the_world) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "import", "xdotool");
  xvfb_server x;
  ASSERT_TRUE(x.start(SCREEN_WIDTH, SCREEN_HEIGHT));
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  ASSERT_TRUE(prepare_named_client(folder, "Anna"));
  chat_process full = full_client(folder, x);
  full.start("", "");
  ASSERT_TRUE(full.wait_for_trace("info: Connect window at ", 1, 120)) << full.trace();
  connect_window_place p;
  ASSERT_TRUE(window_place(full.trace(), p)) << full.trace();
  ASSERT_TRUE(wait_for_window_body(x, p.left + 500, p.top + 150, 30));
  // Nothing connects before the user: no link was given.
  EXPECT_EQ(full.trace().find("== Connect =="), std::string::npos) << full.trace();
  keep_picture(x, folder, "connect_window_first_start.png");

  // The link field (10, 30, 400 x 22), then Connect (420, 30).
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  click(x, p.left + DIALOG_LEFT + 200, p.top + DIALOG_TOP + 41);
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+a", "BackSpace"}), 0);
  ASSERT_EQ(x.run({"xdotool", "type", "--delay", "20", link}), 0);
  click(x, p.left + DIALOG_LEFT + 480, p.top + DIALOG_TOP + 41);
  ASSERT_TRUE(full.wait_for_trace("== Connect ==", 1, 30)) << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 90)) << full.trace() << w.trace();
  // The window went with the attempt: the sky shows where it was.
  EXPECT_NE(screen_pixel(x, p.left + 500, p.top + 150), WINDOW_BODY);
  ASSERT_TRUE(full.wait_for_trace("info: state GAME_INIT_FIRST_FRAME", 1, 60)) << full.trace();
  EXPECT_NE(full.trace().find("connect to host=127.0.0.1 port=" + std::to_string(w.port)),
            std::string::npos)
      << full.trace();

  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(60));
  EXPECT_NE(full.trace().find("info: client ends (0)"), std::string::npos) << full.trace();
  std::filesystem::remove_all(folder);
}

TEST(connect_window_process_test, command_line_link_connects_at_once_and_a_dead_one_comes_back) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(SCREEN_WIDTH, SCREEN_HEIGHT));
  {
    server_world w;
    w.write_settings();
    ASSERT_TRUE(w.start()) << w.trace();
    std::string folder = make_chat_folder("kerova");
    ASSERT_TRUE(prepare_named_client(folder, "Anna"));
    chat_process full = full_client(folder, x);
    full.start("kerova://127.0.0.1:" + std::to_string(w.port), "");
    ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 120)) << full.trace() << w.trace();
    // Made hidden, never shown.
    connect_window_place p;
    ASSERT_TRUE(window_place(full.trace(), p)) << full.trace();
    ASSERT_TRUE(full.wait_for_trace("info: state GAME_INIT_FIRST_FRAME", 1, 60)) << full.trace();
    EXPECT_NE(screen_pixel(x, p.left + 500, p.top + 150), WINDOW_BODY);
    kill(full.pid, SIGTERM);
    ASSERT_TRUE(full.wait_end(60));
    std::filesystem::remove_all(folder);
  }
  // Nobody answers: the window shows itself again with its three texts and
  // waits in state 9; the client does not end.
  std::string folder = make_chat_folder("kerova");
  ASSERT_TRUE(prepare_named_client(folder, "Anna"));
  chat_process full = full_client(folder, x);
  full.start("kerova://127.0.0.1:" + std::to_string(dead_port()), "");
  ASSERT_TRUE(full.wait_for_trace("== Connect ==", 1, 120)) << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: Connect window shows a failed attempt", 1, 90))
      << full.trace();
  connect_window_place p;
  ASSERT_TRUE(window_place(full.trace(), p)) << full.trace();
  EXPECT_TRUE(wait_for_window_body(x, p.left + 500, p.top + 150, 30));
  keep_picture(x, folder, "connect_window_dead_server.png");
  EXPECT_EQ(full.trace().find("info: client ends"), std::string::npos) << full.trace();
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(60));
  std::filesystem::remove_all(folder);
}

}  // namespace
