// The X back end under a private Xvfb: xdotool's clicks, drags and keys
// arrive as the window messages a Windows-style procedure expects, at the
// right client positions; the move and resize loop applies exactly what the
// procedure accepts; opacity and work areas as other X clients read them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

struct message {
  wsys_window window;
  uint32_t id;
  uintptr_t wparam;
  intptr_t lparam;
  wsys_window_pos pos;  // WINDOWPOSCHANGING: the request as it came
};

std::vector<message>& messages() {
  static std::vector<message> m;
  return m;
}

// The test's procedure: records, then lets the test's hooks decide.
std::function<int32_t(int32_t x, int32_t y)> hit_test;                  // screen point
std::function<void(wsys_window_pos&)> position_rule;                      // the hand-shake
bool keep_close = false;  // WSYS_CLOSE recorded and not passed on

intptr_t test_proc(wsys_window w, uint32_t id, uintptr_t wparam, intptr_t lparam) {
  message m{w, id, wparam, lparam, {}};
  if (id == WSYS_WINDOWPOSCHANGING) m.pos = *reinterpret_cast<wsys_window_pos*>(lparam);
  messages().push_back(m);
  switch (id) {
    case WSYS_NCHITTEST:
      return hit_test ? hit_test(wsys_lparam_x(lparam), wsys_lparam_y(lparam)) : WSYS_HTCLIENT;
    case WSYS_WINDOWPOSCHANGING:
      if (position_rule) position_rule(*reinterpret_cast<wsys_window_pos*>(lparam));
      return 0;
    case WSYS_CLOSE:
      if (keep_close) return 0;
      break;
    case WSYS_PAINT: {
      x11_paint p;
      if (x11_begin_paint(w, p)) {
        for (uint32_t& px : p.pixels) px = 0xFF2040C0;
        x11_end_paint(w);
      }
      return 0;
    }
    default:
      break;
  }
  return x11_default_proc(w, id, wparam, lparam);
}

template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    x11_pump(10);
  }
  return true;
}

const message* find_message(uint32_t id, size_t from = 0) {
  for (size_t i = from; i < messages().size(); i++)
    if (messages()[i].id == id) return &messages()[i];
  return nullptr;
}

size_t count_messages(uint32_t id) {
  size_t n = 0;
  for (const message& m : messages()) n += m.id == id;
  return n;
}

struct X11Backend : ::testing::Test {
  xvfb_server server;
  wsys_window window = 0;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xprop");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(x11_open(server.display.c_str()));
    messages().clear();
    hit_test = nullptr;
    position_rule = nullptr;
    keep_close = false;
  }
  void TearDown() override {
    x11_close();
    hit_test = nullptr;
    position_rule = nullptr;
  }

  // An undecorated window at (100, 80) of 200 x 150, shown and focused.
  wsys_window open_window(wsys_rect rect = {100, 80, 300, 230}) {
    x11_window_params p;
    p.rect = rect;
    p.class_name = "child";
    p.proc = test_proc;
    wsys_window w = x11_create_window(p);
    EXPECT_NE(w, 0u);
    x11_show_window(w, true);
    EXPECT_TRUE(pump_until([&] { return x11_focus() == w && find_message(WSYS_PAINT); }));
    messages().clear();
    return w;
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(server.run(args), 0);
  }

  // The window's geometry as the X server has it (xwininfo is another client).
  wsys_rect server_rect(wsys_window w) {
    std::string out;
    EXPECT_EQ(server.run({"xwininfo", "-id", std::to_string(x11_native_window(w))}, &out), 0);
    auto field = [&](const char* name) {
      size_t at = out.find(name);
      return at == std::string::npos ? -99999 : atoi(out.c_str() + at + strlen(name));
    };
    int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    return {x, y, x + field("Width:"), y + field("Height:")};
  }
};

TEST_F(X11Backend, ClicksArriveAtClientPositions) {
  wsys_window w = open_window();
  struct click {
    int button;
    uint32_t down, up;
  };
  for (click c : {click{1, WSYS_LBUTTONDOWN, WSYS_LBUTTONUP},
                  click{3, WSYS_RBUTTONDOWN, WSYS_RBUTTONUP},
                  click{2, WSYS_MBUTTONDOWN, WSYS_MBUTTONUP}}) {
    SCOPED_TRACE(c.button);
    messages().clear();
    xdotool({"mousemove", "130", "100", "click", std::to_string(c.button)});
    ASSERT_TRUE(pump_until([&] { return find_message(c.up); }));
    const message* down = find_message(c.down);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->window, w);
    EXPECT_EQ(wsys_lparam_x(down->lparam), 30);
    EXPECT_EQ(wsys_lparam_y(down->lparam), 20);
    EXPECT_EQ(wsys_lparam_x(find_message(c.up)->lparam), 30);
  }
  // The left press asked the hit test first, with the screen point.
  const message* move = find_message(WSYS_MOUSEMOVE);
  ASSERT_NE(move, nullptr);
  messages().clear();
  xdotool({"mousemove", "150", "120", "click", "--repeat", "2", "--delay", "50", "1"});
  ASSERT_TRUE(pump_until([&] { return count_messages(WSYS_LBUTTONUP) == 2; }));
  const message* hit = find_message(WSYS_NCHITTEST);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(wsys_lparam_x(hit->lparam), 150);
  EXPECT_EQ(wsys_lparam_y(hit->lparam), 120);
  EXPECT_EQ(count_messages(WSYS_LBUTTONDOWN), 1u);
  EXPECT_EQ(count_messages(WSYS_LBUTTONDBLCLK), 1u);
  // The wheel: 120 a notch away from the user, screen point.
  messages().clear();
  xdotool({"click", "4", "click", "5"});
  ASSERT_TRUE(pump_until([&] { return count_messages(WSYS_MOUSEWHEEL) == 2; }));
  EXPECT_EQ(static_cast<int16_t>(find_message(WSYS_MOUSEWHEEL)->wparam >> 16), 120);
  size_t second = static_cast<size_t>(find_message(WSYS_MOUSEWHEEL) - messages().data()) + 1;
  EXPECT_EQ(static_cast<int16_t>(find_message(WSYS_MOUSEWHEEL, second)->wparam >> 16), -120);
  // Leaving the window.
  messages().clear();
  xdotool({"mousemove", "600", "500"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_MOUSELEAVE); }));
}

TEST_F(X11Backend, TitleDragMovesExactlyWhereTheProcedureSays) {
  wsys_window w = open_window();
  hit_test = [w](int32_t, int32_t y) {
    wsys_rect r{};
    x11_get_window_rect(w, r);
    return y - r.top < 20 ? WSYS_HTCAPTION : WSYS_HTCLIENT;
  };
  // The procedure snaps the left edge to tens and keeps the top above 200.
  position_rule = [](wsys_window_pos& p) {
    p.x = p.x / 10 * 10;
    p.y = std::min(p.y, 200);
  };
  xdotool({"mousemove", "150", "90", "mousedown", "1", "mousemove", "200", "150", "mousemove",
           "257", "400", "mouseup", "1"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NCLBUTTONUP); }));
  EXPECT_EQ(count_messages(WSYS_LBUTTONDOWN), 0u);  // a title press is no client press
  const message* nc = find_message(WSYS_NCLBUTTONDOWN);
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->wparam, static_cast<uintptr_t>(WSYS_HTCAPTION));
  // Every step asked first, with the pointer's offset and the size kept.
  const message* last = nullptr;
  for (const message& m : messages())
    if (m.id == WSYS_WINDOWPOSCHANGING) last = &m;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->pos.x, 100 + 107);
  EXPECT_EQ(last->pos.y, 80 + 310);
  EXPECT_EQ(last->pos.cx, 200);
  EXPECT_EQ(last->pos.cy, 150);
  wsys_rect r{};
  ASSERT_EQ(x11_get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 200);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 350);
  x11_sync();
  wsys_rect s = server_rect(w);
  EXPECT_EQ(s.left, 200);
  EXPECT_EQ(s.top, 200);
  EXPECT_EQ(s.right, 400);
  EXPECT_EQ(s.bottom, 350);
  // A procedure that refuses every move keeps the window in place.
  messages().clear();
  position_rule = [](wsys_window_pos& p) { p.flags |= WSYS_SWP_NOMOVE; };
  xdotool({"mousemove", "250", "205", "mousedown", "1", "mousemove", "400", "300", "mouseup",
           "1"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NCLBUTTONUP); }));
  EXPECT_GT(count_messages(WSYS_WINDOWPOSCHANGING), 0u);
  ASSERT_EQ(x11_get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 200);
}

TEST_F(X11Backend, ResizeZonesMoveTheirEdges) {
  struct zone {
    int32_t hit;
    int px, py;  // where the drag starts (screen)
    wsys_rect expected;  // after dragging by (+20, +10)
  };
  // The window is (100, 80) - (300, 230): a 4-pixel zone along each edge.
  const zone zones[] = {
      {WSYS_HTBOTTOMRIGHT, 298, 228, {100, 80, 320, 240}},
      {WSYS_HTRIGHT, 298, 150, {100, 80, 320, 230}},
      {WSYS_HTBOTTOM, 200, 228, {100, 80, 300, 240}},
      {WSYS_HTTOPLEFT, 101, 81, {120, 90, 300, 230}},
      {WSYS_HTLEFT, 101, 150, {120, 80, 300, 230}},
      {WSYS_HTTOP, 200, 81, {100, 90, 300, 230}},
      {WSYS_HTTOPRIGHT, 298, 81, {100, 90, 320, 230}},
      {WSYS_HTBOTTOMLEFT, 101, 228, {120, 80, 300, 240}},
  };
  for (const zone& z : zones) {
    SCOPED_TRACE(z.hit);
    wsys_window w = open_window();
    int32_t hit = z.hit;
    hit_test = [hit](int32_t, int32_t) { return hit; };
    xdotool({"mousemove", std::to_string(z.px), std::to_string(z.py), "mousedown", "1",
             "mousemove", std::to_string(z.px + 20), std::to_string(z.py + 10), "mouseup", "1"});
    ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NCLBUTTONUP); }));
    wsys_rect r{};
    ASSERT_EQ(x11_get_window_rect(w, r), 0);
    EXPECT_EQ(r.left, z.expected.left);
    EXPECT_EQ(r.top, z.expected.top);
    EXPECT_EQ(r.right, z.expected.right);
    EXPECT_EQ(r.bottom, z.expected.bottom);
    x11_sync();
    wsys_rect s = server_rect(w);
    EXPECT_EQ(s.right - s.left, z.expected.right - z.expected.left);
    EXPECT_EQ(s.bottom - s.top, z.expected.bottom - z.expected.top);
    hit_test = nullptr;
    x11_destroy_window(w);
    x11_pump(0);
  }
}

TEST_F(X11Backend, KeysGiveVirtualKeysScanCodesAndCharacters) {
  open_window();
  struct key_case {
    const char* keys;  // xdotool's key names
    uint32_t message;
    uint32_t vk;
    char16_t character;  // 0: none expected
  };
  const key_case cases[] = {
      {"Escape", WSYS_KEYDOWN, 0x1B, 27}, {"a", WSYS_KEYDOWN, 'A', u'a'},
      {"shift+a", WSYS_KEYDOWN, 'A', u'A'}, {"ctrl+a", WSYS_KEYDOWN, 'A', 1},
      {"Return", WSYS_KEYDOWN, 0x0D, 13}, {"Tab", WSYS_KEYDOWN, 0x09, 9},
      {"F5", WSYS_KEYDOWN, 0x74, 0},      {"Delete", WSYS_KEYDOWN, 0x2E, 0},
      {"Left", WSYS_KEYDOWN, 0x25, 0},    {"alt+x", WSYS_SYSKEYDOWN, 'X', 0},
      {"7", WSYS_KEYDOWN, '7', u'7'},     {"comma", WSYS_KEYDOWN, 0xBC, u','},
  };
  for (const key_case& k : cases) {
    SCOPED_TRACE(k.keys);
    messages().clear();
    xdotool({"key", k.keys});
    // xdotool lets Alt go before the key: the key's release is a plain one then.
    uint32_t up = WSYS_KEYUP;
    ASSERT_TRUE(pump_until([&] {
      for (const message& m : messages())
        if (m.id == up && m.wparam == k.vk) return true;
      return false;
    })) << [] {
      std::string seen;
      for (const message& m : messages())
        seen += std::to_string(m.id) + ":" + std::to_string(m.wparam) + " ";
      return seen;
    }();
    const message* down = nullptr;
    for (const message& m : messages())
      if (m.id == k.message && m.wparam == k.vk) down = &m;
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->lparam & 0x7FFF, 1);
    EXPECT_EQ((down->lparam >> 31) & 1, 0);
    const message* ch = find_message(WSYS_CHAR);
    if (k.character) {
      ASSERT_NE(ch, nullptr);
      EXPECT_EQ(ch->wparam, k.character);
    } else {
      EXPECT_EQ(ch, nullptr);
    }
    for (const message& m : messages())
      if (m.id == up && m.wparam == k.vk) {
        EXPECT_EQ((m.lparam >> 31) & 1, 1);
      }
  }
  // Escape's scan code is the PC's (keycode - 8).
  messages().clear();
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_KEYUP); }));
  EXPECT_EQ((find_message(WSYS_KEYDOWN)->lparam >> 16) & 0xFF, 1);
}

TEST_F(X11Backend, AltF4AndTheWindowManagersCloseAskTheProcedure) {
  wsys_window w = open_window();
  keep_close = true;
  xdotool({"key", "alt+F4"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_CLOSE); }));
  const message* sys = find_message(WSYS_SYSCOMMAND);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->wparam, WSYS_SC_CLOSE);
  EXPECT_TRUE(x11_window_exists(w));  // the procedure kept it
  // Passed on to the default, a close destroys the window.
  keep_close = false;
  messages().clear();
  xdotool({"key", "alt+F4"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NCDESTROY); }));
  EXPECT_FALSE(x11_window_exists(w));
}

TEST_F(X11Backend, OpacityIsTheWindowManagersProperty) {
  wsys_window w = open_window();
  for (int alpha : {255, 165, 0}) {
    x11_set_opacity(w, static_cast<uint8_t>(alpha));
    x11_sync();
    std::string out;
    ASSERT_EQ(server.run({"xprop", "-id", std::to_string(x11_native_window(w)),
                          "_NET_WM_WINDOW_OPACITY"},
                         &out),
              0);
    uint32_t value = static_cast<uint32_t>(alpha) * 0x01010101u;
    EXPECT_NE(out.find("= " + std::to_string(value)), std::string::npos) << out;
  }
}

TEST_F(X11Backend, WindowHintsMarkAnOwnedUndecoratedDialog) {
  x11_window_params main;
  main.rect = {0, 0, 640, 480};
  main.decorated = true;
  main.class_name = "C";
  main.proc = test_proc;
  wsys_window m = x11_create_window(main);
  ASSERT_NE(m, 0u);
  EXPECT_EQ(x11_backend().main_window(), m);
  x11_window_params dialog;
  dialog.rect = {50, 60, 250, 160};
  dialog.owner = m;
  dialog.class_name = "child";
  dialog.proc = test_proc;
  wsys_window d = x11_create_window(dialog);
  ASSERT_NE(d, 0u);
  x11_sync();
  std::string out;
  ASSERT_EQ(server.run({"xprop", "-id", std::to_string(x11_native_window(d))}, &out), 0);
  EXPECT_NE(out.find("WM_TRANSIENT_FOR(WINDOW): window id # 0x" + [&] {
    char hex[32];
    snprintf(hex, sizeof hex, "%lx", x11_native_window(m));
    return std::string(hex);
  }()), std::string::npos) << out;
  EXPECT_NE(out.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
  EXPECT_NE(out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  EXPECT_NE(out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0"),
            std::string::npos) << out;
  EXPECT_NE(out.find("WM_CLASS(STRING) = \"child\", \"child\""), std::string::npos);
  EXPECT_EQ(x11_window_owner(d), m);
  // Refused at creation: no window is left.
  x11_window_params refused = dialog;
  refused.proc = [](wsys_window, uint32_t id, uintptr_t, intptr_t) -> intptr_t {
    return id == WSYS_CREATE ? -1 : 0;
  };
  EXPECT_EQ(x11_create_window(refused), 0u);
  size_t count = 0;
  x11_for_each_window([](wsys_window, void* c) { ++*static_cast<size_t*>(c); }, &count);
  EXPECT_EQ(count, 2u);
}

TEST_F(X11Backend, WorkAreaIsTheMonitorCutByTheWindowManagersArea) {
  wsys_rect area{};
  ASSERT_EQ(x11_monitor_work_area({10, 10, 100, 100}, area), 0);
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 1024);
  EXPECT_EQ(area.bottom, 768);
  // A panel of 28 pixels at the bottom, as a window manager announces it.
  ASSERT_EQ(server.run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                        "0, 0, 1024, 740"}),
            0);
  ASSERT_EQ(x11_monitor_work_area({2000, 3000, 2100, 3100}, area), 0);  // far away: the nearest
  EXPECT_EQ(area.bottom, 740);
  EXPECT_EQ(area.right, 1024);
}

TEST_F(X11Backend, PostedMessagesTimersAndPaintsArriveInThePump) {
  wsys_window w = open_window();
  EXPECT_EQ(x11_post_message(w, WSYS_USER + 24, 0, 77), 1);
  EXPECT_EQ(x11_post_message(w + 100, WSYS_USER + 24, 0, 77), 0);
  x11_set_timer(w, 100, 30);
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_TIMER); }));
  const message* posted = find_message(WSYS_USER + 24);
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(posted->lparam, 77);
  EXPECT_EQ(find_message(WSYS_TIMER)->wparam, 100u);
  x11_kill_timer(w, 100);
  messages().clear();
  wsys_rect part{10, 10, 20, 20};
  x11_invalidate(w, &part);
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_PAINT); }));
  EXPECT_EQ(count_messages(WSYS_TIMER), 0u);
}

TEST_F(X11Backend, RawMouseMotionArrivesWhenAsked) {
  wsys_window w = open_window();
  if (!x11_set_raw_mouse(w, true)) GTEST_SKIP() << "the server has no XInput2";
  x11_sync();
  xdotool({"mousemove_relative", "--", "15", "-7"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_INPUT); }));
}

}  // namespace
