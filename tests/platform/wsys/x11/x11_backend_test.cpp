// The X back end under a private Xvfb: xdotool's clicks, drags and keys
// arrive as wsys messages at the right client positions; the move and
// resize loop applies exactly what the handler accepts; opacity, hints and
// work areas as other X clients (xprop, xwininfo) read them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

struct message {
  wsys_window window;
  wsys_message m;  // as it came (a position request before the handler's answer)
};

std::vector<message>& messages() {
  static std::vector<message> m;
  return m;
}

// The test's handler: records, then lets the test's hooks decide.
std::function<int32_t(int32_t x, int32_t y)> hit_test;  // screen point
std::function<void(wsys_message&)> position_rule;        // the hand-shake

int64_t test_handler(wsys_window w, wsys_message& m) {
  messages().push_back({w, m});
  const wsys_backend& ws = x11_backend();
  switch (m.kind) {
    case WSYS_HIT_TEST:
      return hit_test ? hit_test(m.x, m.y) : WSYS_HIT_CLIENT;
    case WSYS_POSITION_CHANGING:
      if (position_rule) position_rule(m);
      return 0;
    case WSYS_PAINT: {
      wsys_rect r{};
      ws.get_window_rect(w, r);
      std::vector<uint32_t> picture(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top),
                                    0xFF2040C0);
      ws.present(w, picture.data(), r.right - r.left, r.bottom - r.top, m.rect);
      return 0;
    }
    default:
      return 0;
  }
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

const message* find_message(uint32_t kind, size_t from = 0) {
  for (size_t i = from; i < messages().size(); i++)
    if (messages()[i].m.kind == kind) return &messages()[i];
  return nullptr;
}

size_t count_messages(uint32_t kind) {
  size_t n = 0;
  for (const message& m : messages()) n += m.m.kind == kind;
  return n;
}

TEST(X11Keys, KeysymsGiveTheVirtualKeyNumbers) {
  struct pair {
    unsigned long keysym;
    uint32_t vk;
  };
  const pair pairs[] = {
      {XK_a, 'A'},          {XK_Z, 'Z'},          {XK_0, '0'},         {XK_9, '9'},
      {XK_F1, 0x70},        {XK_F12, 0x7B},       {XK_F24, 0x87},      {XK_Escape, 0x1B},
      {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},  {XK_BackSpace, 0x08}, {XK_Tab, 0x09},
      {XK_ISO_Left_Tab, 0x09}, {XK_space, 0x20},  {XK_Prior, 0x21},    {XK_Next, 0x22},
      {XK_End, 0x23},       {XK_Home, 0x24},      {XK_Left, 0x25},     {XK_Down, 0x28},
      {XK_Insert, 0x2D},    {XK_Delete, 0x2E},    {XK_Shift_R, 0x10},  {XK_Control_L, 0x11},
      {XK_Alt_L, 0x12},     {XK_KP_7, 0x67},      {XK_KP_Add, 0x6B},   {XK_semicolon, 0xBA},
      {XK_equal, 0xBB},     {XK_comma, 0xBC},     {XK_minus, 0xBD},    {XK_period, 0xBE},
      {XK_slash, 0xBF},     {XK_grave, 0xC0},     {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC},
      {XK_apostrophe, 0xDE}, {XK_eacute, 0},      {XK_VoidSymbol, 0},
  };
  for (const pair& p : pairs) EXPECT_EQ(x11_virtual_key(p.keysym), p.vk) << std::hex << p.keysym;
}

struct X11Backend : ::testing::Test {
  xvfb_server server;
  wsys_window window = 0;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xprop");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(x11_open(server.display.c_str()));
    wsys_set_message_handler(test_handler);
    messages().clear();
    hit_test = nullptr;
    position_rule = nullptr;
  }
  void TearDown() override {
    wsys_set_message_handler(nullptr);
    x11_close();
    hit_test = nullptr;
    position_rule = nullptr;
  }

  // An undecorated window at (100, 80) of 200 x 150, shown and focused.
  wsys_window open_window(wsys_rect rect = {100, 80, 300, 230}) {
    wsys_window w = x11_backend().create_window({rect, 0, 0});
    EXPECT_NE(w, 0u);
    x11_backend().show_window(w, true);
    EXPECT_TRUE(pump_until([&] { return find_message(WSYS_SET_FOCUS) && find_message(WSYS_PAINT); }));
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
    uint32_t down, up, held;
  };
  for (click c : {click{1, WSYS_LBUTTON_DOWN, WSYS_LBUTTON_UP, WSYS_HELD_LEFT},
                  click{3, WSYS_RBUTTON_DOWN, WSYS_RBUTTON_UP, WSYS_HELD_RIGHT},
                  click{2, WSYS_MBUTTON_DOWN, WSYS_MBUTTON_UP, WSYS_HELD_MIDDLE}}) {
    SCOPED_TRACE(c.button);
    messages().clear();
    xdotool({"mousemove", "130", "100", "click", std::to_string(c.button)});
    ASSERT_TRUE(pump_until([&] { return find_message(c.up); }));
    const message* down = find_message(c.down);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->window, w);
    EXPECT_EQ(down->m.x, 30);
    EXPECT_EQ(down->m.y, 20);
    EXPECT_EQ(down->m.held & c.held, c.held);
    EXPECT_EQ(find_message(c.up)->m.x, 30);
    EXPECT_EQ(find_message(c.up)->m.held & c.held, 0u);
  }
  // A left press asks the hit test first, with the screen point; a second
  // press soon after at the same place is a double click.
  messages().clear();
  xdotool({"mousemove", "150", "120", "click", "--repeat", "2", "--delay", "50", "1"});
  ASSERT_TRUE(pump_until([&] { return count_messages(WSYS_LBUTTON_UP) == 2; }));
  const message* hit = find_message(WSYS_HIT_TEST);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->m.x, 150);
  EXPECT_EQ(hit->m.y, 120);
  EXPECT_EQ(count_messages(WSYS_LBUTTON_DOWN), 1u);
  EXPECT_EQ(count_messages(WSYS_LBUTTON_DOUBLE), 1u);
  const message* move = find_message(WSYS_MOUSE_MOVE);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->m.x, 50);
  EXPECT_EQ(move->m.y, 40);
  // The wheel: 120 a notch away from the user, -120 towards.
  messages().clear();
  xdotool({"click", "4", "click", "5"});
  ASSERT_TRUE(pump_until([&] { return count_messages(WSYS_MOUSE_WHEEL) == 2; }));
  const message* first = find_message(WSYS_MOUSE_WHEEL);
  EXPECT_EQ(first->m.wheel, 120);
  EXPECT_EQ(find_message(WSYS_MOUSE_WHEEL, static_cast<size_t>(first - messages().data()) + 1)->m.wheel,
            -120);
  // Leaving the window.
  messages().clear();
  xdotool({"mousemove", "600", "500"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_MOUSE_LEAVE); }));
  // With the capture a press outside still reaches the window, in its coordinates.
  x11_backend().set_capture(w);
  messages().clear();
  xdotool({"mousemove", "90", "70", "click", "3"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_RBUTTON_UP); }));
  EXPECT_EQ(find_message(WSYS_RBUTTON_UP)->window, w);
  EXPECT_EQ(find_message(WSYS_RBUTTON_UP)->m.x, -10);
  EXPECT_EQ(find_message(WSYS_RBUTTON_UP)->m.y, -10);
  x11_backend().set_capture(0);
}

TEST_F(X11Backend, TitleDragMovesExactlyWhereTheHandlerSays) {
  wsys_window w = open_window();
  hit_test = [w](int32_t, int32_t y) {
    wsys_rect r{};
    x11_backend().get_window_rect(w, r);
    return y - r.top < 20 ? WSYS_HIT_CAPTION : WSYS_HIT_CLIENT;
  };
  // The handler snaps the left edge to tens and keeps the top above 200.
  position_rule = [](wsys_message& m) {
    const int32_t w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top;
    m.rect.left = m.rect.left / 10 * 10;
    m.rect.top = std::min(m.rect.top, 200);
    m.rect.right = m.rect.left + w;
    m.rect.bottom = m.rect.top + h;
    m.flags = 0;
  };
  xdotool({"mousemove", "150", "90", "mousedown", "1", "mousemove", "200", "150", "mousemove",
           "257", "400", "mouseup", "1"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NC_LBUTTON_UP); }));
  EXPECT_EQ(count_messages(WSYS_LBUTTON_DOWN), 0u);  // a title press is no client press
  const message* nc = find_message(WSYS_NC_LBUTTON_DOWN);
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->m.x, 150);
  // Every step asked first, with the pointer's offset and the size kept.
  const message* last = nullptr;
  for (const message& m : messages())
    if (m.m.kind == WSYS_POSITION_CHANGING) last = &m;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->m.rect.left, 100 + 107);
  EXPECT_EQ(last->m.rect.top, 80 + 310);
  EXPECT_EQ(last->m.rect.right - last->m.rect.left, 200);
  EXPECT_EQ(last->m.flags, WSYS_NO_SIZE);
  wsys_rect r{};
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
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
  // A handler that leaves the position flag set keeps the window in place.
  messages().clear();
  position_rule = [](wsys_message& m) { m.flags |= WSYS_NO_MOVE; };
  xdotool({"mousemove", "250", "205", "mousedown", "1", "mousemove", "400", "300", "mouseup",
           "1"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NC_LBUTTON_UP); }));
  EXPECT_GT(count_messages(WSYS_POSITION_CHANGING), 0u);
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 200);
  // set_window_rect places the window at once, without a request.
  messages().clear();
  x11_backend().set_window_rect(w, {10, 20, 110, 70});
  x11_sync();
  EXPECT_EQ(count_messages(WSYS_POSITION_CHANGING), 0u);
  s = server_rect(w);
  EXPECT_EQ(s.left, 10);
  EXPECT_EQ(s.top, 20);
  EXPECT_EQ(s.right, 110);
  EXPECT_EQ(s.bottom, 70);
}

TEST_F(X11Backend, HugeRequestsAreCutToTheSideLimit) {
  wsys_window w = open_window();
  x11_backend().set_window_rect(w, {5, 6, 60005, 60006});
  x11_pump(0);
  wsys_rect r{};
  ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
  EXPECT_EQ(r.right - r.left, 8192);
  EXPECT_EQ(r.bottom - r.top, 8192);
  x11_sync();
  wsys_rect s = server_rect(w);
  EXPECT_EQ(s.right - s.left, 8192);
  // A picture of the size asked for is shown within the window's own.
  std::vector<uint32_t> picture(static_cast<size_t>(9000) * 10, 0xFF00FF00);
  x11_backend().present(w, picture.data(), 9000, 10, {0, 0, 9000, 10});
  x11_sync();
}

TEST_F(X11Backend, ResizeZonesMoveTheirEdges) {
  struct zone {
    int32_t hit;
    int px, py;          // where the drag starts (screen)
    wsys_rect expected;  // after dragging by (+20, +10)
  };
  // The window is (100, 80) - (300, 230).
  const zone zones[] = {
      {WSYS_HIT_BOTTOM_RIGHT, 298, 228, {100, 80, 320, 240}},
      {WSYS_HIT_RIGHT, 298, 150, {100, 80, 320, 230}},
      {WSYS_HIT_BOTTOM, 200, 228, {100, 80, 300, 240}},
      {WSYS_HIT_TOP_LEFT, 101, 81, {120, 90, 300, 230}},
      {WSYS_HIT_LEFT, 101, 150, {120, 80, 300, 230}},
      {WSYS_HIT_TOP, 200, 81, {100, 90, 300, 230}},
      {WSYS_HIT_TOP_RIGHT, 298, 81, {100, 90, 320, 230}},
      {WSYS_HIT_BOTTOM_LEFT, 101, 228, {120, 80, 300, 240}},
  };
  for (const zone& z : zones) {
    SCOPED_TRACE(z.hit);
    wsys_window w = open_window();
    int32_t hit = z.hit;
    hit_test = [hit](int32_t, int32_t) { return hit; };
    xdotool({"mousemove", std::to_string(z.px), std::to_string(z.py), "mousedown", "1",
             "mousemove", std::to_string(z.px + 20), std::to_string(z.py + 10), "mouseup", "1"});
    ASSERT_TRUE(pump_until([&] { return find_message(WSYS_NC_LBUTTON_UP); }));
    wsys_rect r{};
    ASSERT_EQ(x11_backend().get_window_rect(w, r), 0);
    EXPECT_EQ(r.left, z.expected.left);
    EXPECT_EQ(r.top, z.expected.top);
    EXPECT_EQ(r.right, z.expected.right);
    EXPECT_EQ(r.bottom, z.expected.bottom);
    x11_sync();
    wsys_rect s = server_rect(w);
    EXPECT_EQ(s.left, z.expected.left);
    EXPECT_EQ(s.right - s.left, z.expected.right - z.expected.left);
    EXPECT_EQ(s.bottom - s.top, z.expected.bottom - z.expected.top);
    hit_test = nullptr;
    x11_backend().destroy_window(w);
    x11_pump(0);
  }
}

TEST_F(X11Backend, KeysGiveVirtualKeysScanCodesAndCharacters) {
  open_window();
  struct key_case {
    const char* keys;  // xdotool's key names
    uint32_t kind;
    uint32_t vk;
    char16_t character;  // 0: none expected
    uint32_t held;
  };
  const key_case cases[] = {
      {"Escape", WSYS_KEY_DOWN, 0x1B, 27, 0},
      {"a", WSYS_KEY_DOWN, 'A', u'a', 0},
      {"shift+a", WSYS_KEY_DOWN, 'A', u'A', WSYS_HELD_SHIFT},
      {"ctrl+a", WSYS_KEY_DOWN, 'A', 1, WSYS_HELD_CTRL},
      {"Return", WSYS_KEY_DOWN, 0x0D, 13, 0},
      {"Tab", WSYS_KEY_DOWN, 0x09, 9, 0},
      {"F5", WSYS_KEY_DOWN, 0x74, 0, 0},
      {"Delete", WSYS_KEY_DOWN, 0x2E, 0, 0},
      {"Left", WSYS_KEY_DOWN, 0x25, 0, 0},
      {"alt+x", WSYS_SYSKEY_DOWN, 'X', 0, WSYS_HELD_ALT},
      {"7", WSYS_KEY_DOWN, '7', u'7', 0},
      {"comma", WSYS_KEY_DOWN, 0xBC, u',', 0},
  };
  for (const key_case& k : cases) {
    SCOPED_TRACE(k.keys);
    messages().clear();
    xdotool({"key", k.keys});
    // xdotool lets Alt go before the key: the key's release is a plain one then.
    ASSERT_TRUE(pump_until([&] {
      for (const message& m : messages())
        if (m.m.kind == WSYS_KEY_UP && m.m.key == k.vk) return true;
      return false;
    }));
    const message* down = nullptr;
    for (const message& m : messages())
      if (m.m.kind == k.kind && m.m.key == k.vk) down = &m;
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->m.repeat, 1);
    EXPECT_EQ(down->m.held, k.held);
    const message* ch = find_message(WSYS_CHAR);
    if (k.character) {
      ASSERT_NE(ch, nullptr);
      EXPECT_EQ(ch->m.key, k.character);
    } else {
      EXPECT_EQ(ch, nullptr);
    }
  }
  // Escape's scan code is the PC's (keycode - 8).
  messages().clear();
  xdotool({"key", "Escape"});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_KEY_UP); }));
  EXPECT_EQ(find_message(WSYS_KEY_DOWN)->m.scan, 1u);
  // Alt+F4 is a key like the others: the toolkit's procedures decide.
  messages().clear();
  xdotool({"key", "alt+F4"});
  ASSERT_TRUE(pump_until([&] {
    for (const message& m : messages())
      if (m.m.kind == WSYS_SYSKEY_DOWN && m.m.key == 0x73) return true;
    return false;
  }));
}

TEST_F(X11Backend, TheWindowManagersCloseIsACloseMessage) {
  wsys_window w = open_window();
  XEvent e{};
  // What a window manager sends for its close button (xdotool cannot).
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  e.xclient.type = ClientMessage;
  e.xclient.window = x11_native_window(w);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, x11_native_window(w), False, 0, &e);
  XCloseDisplay(d);
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_CLOSE); }));
  EXPECT_EQ(find_message(WSYS_CLOSE)->window, w);
  EXPECT_TRUE(x11_window_exists(w));  // the toolkit decides what a close does
}

TEST_F(X11Backend, OpacityIsTheWindowManagersProperty) {
  wsys_window w = open_window();
  for (int alpha : {255, 165, 0}) {
    x11_backend().set_window_alpha(w, static_cast<uint8_t>(alpha));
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
  wsys_window m = x11_create_main_window({0, 0, 640, 480}, "Kerova");
  ASSERT_NE(m, 0u);
  EXPECT_EQ(x11_backend().main_window(), m);
  wsys_window d = x11_backend().create_window({{50, 60, 250, 160}, m, 1});
  ASSERT_NE(d, 0u);
  x11_sync();
  std::string out;
  ASSERT_EQ(server.run({"xprop", "-id", std::to_string(x11_native_window(d))}, &out), 0);
  char hex[32];
  snprintf(hex, sizeof hex, "%lx", x11_native_window(m));
  EXPECT_NE(out.find(std::string("WM_TRANSIENT_FOR(WINDOW): window id # 0x") + hex),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
  EXPECT_NE(out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  EXPECT_NE(out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("WM_CLASS(STRING) = \"child\", \"child\""), std::string::npos);
  EXPECT_EQ(x11_window_owner(d), m);
  ASSERT_NE(x11_native_display(), nullptr);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(static_cast<Display*>(x11_native_display()),
                                   x11_native_window(d), &a));
  EXPECT_EQ(a.width, 200);
  ASSERT_EQ(server.run({"xprop", "-id", std::to_string(x11_native_window(m))}, &out), 0);
  EXPECT_NE(out.find("WM_CLASS(STRING) = \"C\", \"C\""), std::string::npos);
  EXPECT_NE(out.find("_NET_WM_NAME(UTF8_STRING) = \"Kerova\""), std::string::npos);
  EXPECT_EQ(out.find("_MOTIF_WM_HINTS"), std::string::npos);  // framed by the manager
  // Without a window manager there is no frame.
  wsys_frame f{1, 1, 1};
  ASSERT_EQ(x11_backend().get_window_frame(m, f), 0);
  EXPECT_EQ(f.border_x, 0);
  EXPECT_EQ(f.caption, 0);
}

TEST_F(X11Backend, WorkAreaIsTheMonitorCutByTheWindowManagersArea) {
  wsys_rect area{};
  ASSERT_EQ(x11_backend().get_work_area({10, 10, 100, 100}, area), 0);
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 1024);
  EXPECT_EQ(area.bottom, 768);
  // A panel of 28 pixels at the bottom, as a window manager announces it.
  ASSERT_EQ(server.run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                        "0, 0, 1024, 740"}),
            0);
  ASSERT_EQ(x11_backend().get_work_area({2000, 3000, 2100, 3100}, area), 0);  // far: the nearest
  EXPECT_EQ(area.bottom, 740);
  EXPECT_EQ(area.right, 1024);
}

TEST_F(X11Backend, InvalidRectanglesArePaintedOnceInThePump) {
  wsys_window w = open_window();
  wsys_rect part{10, 10, 20, 20};
  x11_backend().invalidate(w, part);
  x11_backend().invalidate(w, {30, 5, 40, 15});
  ASSERT_TRUE(pump_until([&] { return find_message(WSYS_PAINT); }));
  x11_pump(0);
  EXPECT_EQ(count_messages(WSYS_PAINT), 1u);
  const wsys_rect r = find_message(WSYS_PAINT)->m.rect;
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 20);
}

TEST_F(X11Backend, TheClipboardIsServedToOtherClients) {
  SKIP_WITHOUT_PROGRAMS("xclip");
  struct clip_case {
    uint32_t format;
    std::vector<uint8_t> block;
    const char* target;
    std::string expected;
  };
  const clip_case cases[] = {
      {1, {'h', 'i', ' ', 0xE9, 0, 'x'}, "UTF8_STRING", "hi \xC3\xA9"},  // 8-bit: up to the zero
      {13, {'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "UTF8_STRING",
       "h\xC3\xA9\xF0\x9F\x98\x80"},  // UTF-16 with a surrogate pair
      {13, {'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "STRING", "h\xE9?"},
  };
  for (const clip_case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(x11_backend().set_clipboard(c.format, c.block), 0);
    xvfb_server::running tool =
        server.start_tool({"xclip", "-o", "-selection", "clipboard", "-t", c.target});
    ASSERT_GT(tool.pid, 0);
    int code = -1;
    std::string out;
    ASSERT_TRUE(pump_until([&] { return xvfb_server::tool_ended(tool, code, out); }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(X11Backend, TheCaretIsABarThatBlinksOverThePicture) {
  wsys_window w = open_window();
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  auto pixel = [&](int x, int y) {
    x11_sync();
    XImage* image = XGetImage(d, x11_native_window(w), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEAD;
    if (image) XDestroyImage(image);
    return p;
  };
  EXPECT_EQ(pixel(20, 30), 0x2040C0u);  // the picture the handler presented
  wsys_caret caret;
  caret.shown = 1;
  caret.x = 20;
  caret.y = 25;
  caret.width = 2;
  caret.height = 12;
  x11_backend().set_caret(w, caret);
  EXPECT_EQ(pixel(20, 30), 0u);
  EXPECT_EQ(pixel(22, 30), 0x2040C0u);  // two pixels wide
  ASSERT_TRUE(pump_until([&] { return pixel(20, 30) == 0x2040C0u; }));  // blinked off
  ASSERT_TRUE(pump_until([&] { return pixel(20, 30) == 0u; }));         // and on again
  caret.shown = 0;
  x11_backend().set_caret(w, caret);
  x11_pump(0);
  EXPECT_EQ(pixel(20, 30), 0x2040C0u);
  XCloseDisplay(d);
}

std::vector<x11_raw_mouse>& raw_records() {
  static std::vector<x11_raw_mouse> r;
  return r;
}

TEST_F(X11Backend, RawMouseMotionArrivesWhenAsked) {
  open_window();
  raw_records().clear();
  if (!x11_set_raw_mouse([](const x11_raw_mouse& r) { raw_records().push_back(r); }))
    GTEST_SKIP() << "the server has no XInput2";
  x11_sync();
  xdotool({"mousemove_relative", "--", "15", "-7"});
  ASSERT_TRUE(pump_until([&] { return !raw_records().empty(); }));
  int32_t dx = 0, dy = 0;
  for (const x11_raw_mouse& r : raw_records()) {
    dx += r.dx;
    dy += r.dy;
  }
  EXPECT_EQ(dx, 15);
  EXPECT_EQ(dy, -7);
  x11_set_raw_mouse(nullptr);
}

}  // namespace

namespace {

TEST_F(X11Backend, WarpPutsThePointerWhereAnotherClientSeesIt) {
  const wsys_backend& ws = x11_backend();
  ASSERT_NE(ws.warp_pointer, nullptr);
  for (auto [x, y] : {std::pair{333, 222}, std::pair{17, 401}}) {
    ws.warp_pointer(x, y);
    x11_sync();
    std::string out;
    ASSERT_EQ(server.run({"xdotool", "getmouselocation"}, &out), 0);
    EXPECT_NE(out.find("x:" + std::to_string(x) + " y:" + std::to_string(y) + " "), std::string::npos)
        << out;
  }
}

}  // namespace
