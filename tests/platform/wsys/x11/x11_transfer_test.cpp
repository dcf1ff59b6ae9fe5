// The X back end's exchanges with other clients under a private Xvfb: the
// CLIPBOARD read from and served to xclip, files dropped by an XDND source
// on a second connection, the pointer shapes as the server shows them, and
// the modifier bits of the modifier keys themselves.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wsys/wsys_trace.h"
#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

std::vector<wsys_message>& messages() {
  static std::vector<wsys_message> m;
  return m;
}

int64_t record(wsys_window, wsys_message& m) {
  messages().push_back(m);
  return m.kind == WSYS_HIT_TEST ? WSYS_HIT_CLIENT : 0;
}

std::vector<std::string>& traces() {
  static std::vector<std::string> t;
  return t;
}
void record_trace(const char* line) { traces().emplace_back(line); }

template <class F>
bool pump_until(F done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    x11_pump(10);
  }
  return true;
}

std::vector<uint8_t> utf16_block(std::u16string_view s) {
  std::vector<uint8_t> b;
  for (char16_t u : s) {
    b.push_back(static_cast<uint8_t>(u & 0xFF));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  b.insert(b.end(), {0, 0});
  return b;
}

struct X11Transfer : ::testing::Test {
  xvfb_server server;
  std::string scratch;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xclip");
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(x11_open(server.display.c_str()));
    wsys_set_message_handler(record);
    wsys_set_trace(record_trace);
    messages().clear();
    traces().clear();
    char dir[] = "/tmp/x11_transfer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    scratch = dir;
  }
  void TearDown() override {
    end_owners();
    wsys_set_message_handler(nullptr);
    wsys_set_trace(nullptr);
    x11_close();
    if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
  }

  wsys_window open_window(wsys_rect rect = {100, 80, 300, 230}) {
    wsys_window w = x11_backend().create_window({rect, 0, 0});
    EXPECT_NE(w, 0u);
    x11_backend().show_window(w, true);
    EXPECT_TRUE(pump_until([&] {
      for (const wsys_message& m : messages())
        if (m.kind == WSYS_SET_FOCUS) return true;
      return false;
    }));
    messages().clear();
    return w;
  }

  // xclip takes the CLIPBOARD with the file's bytes and serves it in the
  // foreground until another owner takes it or the server ends.
  std::vector<xvfb_server::running> owners;
  void xclip_in(const std::string& bytes, const char* target = "UTF8_STRING") {
    std::string file = scratch + "/in" + std::to_string(owners.size());
    std::ofstream(file, std::ios::binary) << bytes;
    owners.push_back(
        server.start_tool({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file}));
    ASSERT_GT(owners.back().pid, 0);
  }
  void end_owners() {
    for (xvfb_server::running& r : owners) {
      if (r.pid <= 0) continue;
      kill(r.pid, SIGTERM);
      int status;
      waitpid(r.pid, &status, 0);
      close(r.out);
    }
    owners.clear();
  }

  // Our clipboard read once xclip owns the selection (we own it before each case).
  int read_after_xclip(uint32_t format, std::vector<uint8_t>& block) {
    const std::vector<uint8_t> own = format == 13 ? std::vector<uint8_t>{'o', 0, 'w', 0, 'n', 0, 0, 0}
                                                  : std::vector<uint8_t>{'o', 'w', 'n', 0};
    int rc = -1;
    block.clear();
    pump_until(
        [&] {
          block.clear();
          rc = x11_backend().get_clipboard(format, block);
          return rc != 0 || block != own;
        },
        10);
    return rc;
  }
};

TEST_F(X11Transfer, TheClipboardGoesBothWaysWithXclip) {
  const std::vector<uint8_t> own = {'o', 0, 'w', 0, 'n', 0, 0, 0};
  struct in_case {
    std::string bytes;
    const char* target;
    uint32_t format;
    std::vector<uint8_t> expected;
  };
  const in_case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80", "UTF8_STRING", 13,
       utf16_block(u"Gr\u00FC\u00DFe \u20AC\U0001F600")},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80", "UTF8_STRING", 1,
       {'G', 'r', 0xFC, 0xDF, 'e', ' ', '?', '?', 0}},
      // Broken UTF-8 from another program: replaced, never passed on.
      {"a\xFF" "b\xC0\xAF" "c\xED\xA0\x80", "UTF8_STRING", 13,
       utf16_block(u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD")},
      // An owner offering only STRING: its Latin-1.
      {"\xE9t\xE9", "STRING", 13, utf16_block(u"\u00E9t\u00E9")},
      {"line 1\nline 2", "UTF8_STRING", 13, utf16_block(u"line 1\nline 2")},
  };
  for (const in_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(x11_backend().set_clipboard(13, own), 0);
    xclip_in(c.bytes, c.target);
    std::vector<uint8_t> block;
    ASSERT_EQ(read_after_xclip(c.format, block), 0);
    EXPECT_EQ(block, c.expected);
  }
  // Ours to xclip, then ours read back as it was handed over.
  const std::vector<uint8_t> mine = utf16_block(u"Gr\u00FC\u00DFe \u20AC\U0001F600");
  ASSERT_EQ(x11_backend().set_clipboard(13, mine), 0);
  xvfb_server::running tool = server.start_tool({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_GT(tool.pid, 0);
  int code = -1;
  std::string out;
  ASSERT_TRUE(pump_until([&] { return xvfb_server::tool_ended(tool, code, out); }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80");
  std::vector<uint8_t> back;
  ASSERT_EQ(x11_backend().get_clipboard(13, back), 0);
  EXPECT_EQ(back, mine);
  ASSERT_EQ(x11_backend().get_clipboard(1, back), 0);
  EXPECT_EQ(back, (std::vector<uint8_t>{'G', 'r', 0xFC, 0xDF, 'e', ' ', '?', '?', 0}));
  // A block with a lone surrogate and an odd byte is served as valid UTF-8.
  ASSERT_EQ(x11_backend().set_clipboard(13, std::vector<uint8_t>{'a', 0, 0x3D, 0xD8, 'b', 0, 'c'}), 0);
  tool = server.start_tool({"xclip", "-o", "-selection", "clipboard"});
  out.clear();
  ASSERT_TRUE(pump_until([&] { return xvfb_server::tool_ended(tool, code, out); }));
  EXPECT_EQ(out, "a\xEF\xBF\xBD" "b");
}

TEST_F(X11Transfer, LargeClipboardTextIsReadUpToTheLimitOnly) {
  const std::vector<uint8_t> own = {'o', 0, 'w', 0, 'n', 0, 0, 0};
  // Half a megabyte of text comes whole (in pieces when the owner sends it so).
  std::string half(400 * 1024, 'x');
  ASSERT_EQ(x11_backend().set_clipboard(13, own), 0);
  xclip_in(half);
  std::vector<uint8_t> block;
  ASSERT_EQ(read_after_xclip(13, block), 0);
  ASSERT_EQ(block.size(), half.size() * 2 + 2);
  EXPECT_EQ(block[0], 'x');
  // Two megabytes pass the limit: refused with a trace, nothing allocated for it.
  ASSERT_EQ(x11_backend().set_clipboard(13, own), 0);
  xclip_in(std::string(2 * 1024 * 1024, 'y'));
  traces().clear();
  block.clear();
  EXPECT_EQ(read_after_xclip(13, block), -1);
  EXPECT_TRUE(block.empty());
  ASSERT_FALSE(traces().empty());
  EXPECT_NE(traces().back().find("refused"), std::string::npos) << testing::PrintToString(traces());
}

// A CLIPBOARD owner of our own on a second connection and its own thread:
// it answers UTF8_STRING in INCR pieces (announcing `announced` bytes), or
// never answers at all.
struct incr_owner {
  std::string text;
  size_t piece = 65535;  // odd: pieces split UTF-8 sequences
  unsigned long announced = 0;
  bool silent = false;
  std::atomic<bool> owning{false}, stop{false};
  std::thread thread;

  void start(const std::string& display) {
    thread = std::thread([this, display] { run(display); });
  }
  ~incr_owner() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

  void run(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom incr = XInternAtom(d, "INCR", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    owning = XGetSelectionOwner(d, clipboard) == w;
    Window requestor = 0;
    Atom property = None;
    size_t sent = 0;
    bool done = false;
    while (!stop) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest && !silent) {
          XSelectionRequestEvent& r = e.xselectionrequest;
          XSelectionEvent a{};
          a.type = SelectionNotify;
          a.requestor = r.requestor;
          a.selection = r.selection;
          a.target = r.target;
          a.time = r.time;
          a.property = None;
          if (r.target == utf8) {
            requestor = r.requestor;
            property = r.property;
            sent = 0;
            done = false;
            XSelectInput(d, requestor, PropertyChangeMask);
            long size = static_cast<long>(announced);
            XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            a.property = property;
          }
          XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&a));
          XFlush(d);
        } else if (e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyDelete && !done) {
          // The reader took the last value: the next piece (an empty one ends it).
          size_t n = std::min(piece, text.size() - sent);
          XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text.data() + sent),
                          static_cast<int>(n));
          XFlush(d);
          sent += n;
          done = n == 0;
        }
      }
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 10);
    }
    XCloseDisplay(d);
  }
};

TEST_F(X11Transfer, AnIncrOwnersPiecesAreJoinedWithinTheLimitAndASilentOwnerTimesOut) {
  const std::vector<uint8_t> own = {'o', 0, 'w', 0, 'n', 0, 0, 0};
  std::string text;
  for (int i = 0; i < 150000; i++) text += "\xC3\xA9";  // 300000 bytes of e-acute
  text += "!";
  {
    ASSERT_EQ(x11_backend().set_clipboard(13, own), 0);
    incr_owner owner;
    owner.text = text;
    owner.announced = text.size();
    owner.start(server.display);
    ASSERT_TRUE(pump_until([&] { return owner.owning.load(); }));
    std::vector<uint8_t> block;
    ASSERT_EQ(x11_backend().get_clipboard(13, block), 0);
    std::u16string expected(150000, u'\u00E9');
    expected += u'!';
    EXPECT_EQ(block, utf16_block(expected));
  }
  {
    // Pieces past the limit, whatever the announcement said: refused.
    incr_owner owner;
    owner.text = std::string(1100 * 1024, 'z');
    owner.announced = 100;
    owner.start(server.display);
    ASSERT_TRUE(pump_until([&] { return owner.owning.load(); }));
    traces().clear();
    std::vector<uint8_t> block;
    EXPECT_EQ(x11_backend().get_clipboard(13, block), -1);
    EXPECT_TRUE(block.empty());
    ASSERT_FALSE(traces().empty());
    EXPECT_NE(traces().back().find("refused"), std::string::npos) << traces().back();
  }
  {
    // An owner that never answers: the read gives up after its deadline.
    incr_owner owner;
    owner.silent = true;
    owner.start(server.display);
    ASSERT_TRUE(pump_until([&] { return owner.owning.load(); }));
    traces().clear();
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> block;
    EXPECT_EQ(x11_backend().get_clipboard(13, block), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(traces().empty());
    EXPECT_NE(traces().back().find("did not answer"), std::string::npos) << traces().back();
  }
}

// The source side of a drag, on its own connection.
struct xdnd_source {
  Display* d = nullptr;
  Window w = 0;
  Atom enter, position, status, drop, finished, leave, selection, uri_list, copy, aware;

  explicit xdnd_source(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    enter = XInternAtom(d, "XdndEnter", False);
    position = XInternAtom(d, "XdndPosition", False);
    status = XInternAtom(d, "XdndStatus", False);
    drop = XInternAtom(d, "XdndDrop", False);
    finished = XInternAtom(d, "XdndFinished", False);
    leave = XInternAtom(d, "XdndLeave", False);
    selection = XInternAtom(d, "XdndSelection", False);
    uri_list = XInternAtom(d, "text/uri-list", False);
    copy = XInternAtom(d, "XdndActionCopy", False);
    aware = XInternAtom(d, "XdndAware", False);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    XFlush(d);
  }
  ~xdnd_source() {
    if (d) XCloseDisplay(d);
  }

  long aware_version(Window target) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    long v = -1;
    if (XGetWindowProperty(d, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (count == 1) v = static_cast<long>(*reinterpret_cast<Atom*>(data));
      XFree(data);
    }
    return v;
  }

  void send(Window target, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(w);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  }

  // Serves the uri-list; the next status or finished message, when one came.
  bool step(const std::string& uris, Atom wanted, XClientMessageEvent& got) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent a{};
        a.type = SelectionNotify;
        a.requestor = r.requestor;
        a.selection = r.selection;
        a.target = r.target;
        a.time = r.time;
        a.property = None;
        if (r.target == uri_list) {
          XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uris.data()),
                          static_cast<int>(uris.size()));
          a.property = r.property;
        }
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&a));
        XFlush(d);
      } else if (e.type == ClientMessage && e.xclient.message_type == wanted) {
        got = e.xclient;
        return true;
      }
    }
    return false;
  }
};

struct drop_record {
  std::vector<uint32_t> kinds;
  std::vector<std::u16string> files;
  int32_t x = 0, y = 0;
};

// Accepts files left of screen x 200.
int accept_left(wsys_window, const wsys_drop_event& e, void* context) {
  drop_record& r = *static_cast<drop_record*>(context);
  r.kinds.push_back(e.kind);
  if (e.kind == WSYS_DROP_DROP) r.files.assign(e.files.begin(), e.files.end());
  r.x = e.x;
  r.y = e.y;
  return e.has_files && e.x < 200 ? 1 : 0;
}

TEST_F(X11Transfer, AFileDroppedByAnXdndSourceReachesTheHandler) {
  wsys_window w = open_window();
  const Window target = x11_native_window(w);
  drop_record r;
  ASSERT_EQ(x11_backend().set_drop_handler(w, accept_left, &r), 0);
  x11_sync();
  xdnd_source src(server.display);
  ASSERT_NE(src.d, nullptr);
  ASSERT_EQ(src.aware_version(target), 5);
  const std::string uris =
      "# from the test\r\nfile:///tmp/Gr%C3%BC%C3%9Fe%20%E2%82%AC.wav\r\nhttp://example.invalid/"
      "x\r\nfile:///tmp/second.wav\r\n";
  struct drag_case {
    int x;
    bool accepted;
  };
  for (drag_case c : {drag_case{150, true}, drag_case{250, false}}) {
    SCOPED_TRACE(c.x);
    r = {};
    src.send(target, src.enter, 5L << 24, static_cast<long>(src.uri_list), 0, 0);
    src.send(target, src.position, 0, c.x << 16 | 120, CurrentTime, static_cast<long>(src.copy));
    XClientMessageEvent status{};
    ASSERT_TRUE(pump_until([&] { return src.step(uris, src.status, status); }));
    EXPECT_EQ(static_cast<Window>(status.data.l[0]), target);
    EXPECT_EQ(status.data.l[1] & 1, c.accepted ? 1 : 0);
    EXPECT_EQ(static_cast<Atom>(status.data.l[4]), c.accepted ? src.copy : None);
    src.send(target, src.drop, 0, CurrentTime, 0, 0);
    XClientMessageEvent finished{};
    ASSERT_TRUE(pump_until([&] { return src.step(uris, src.finished, finished); }));
    EXPECT_EQ(finished.data.l[1] & 1, c.accepted ? 1 : 0);
    EXPECT_EQ(static_cast<Atom>(finished.data.l[2]), c.accepted ? src.copy : None);
    if (c.accepted) {
      EXPECT_EQ(r.kinds, (std::vector<uint32_t>{WSYS_DROP_ENTER, WSYS_DROP_DROP}));
      EXPECT_EQ(r.files, (std::vector<std::u16string>{u"/tmp/Gr\u00FC\u00DFe \u20AC.wav",
                                                       u"/tmp/second.wav"}));
      EXPECT_EQ(r.x, 150);
      EXPECT_EQ(r.y, 120);
    } else {
      EXPECT_EQ(r.kinds, (std::vector<uint32_t>{WSYS_DROP_ENTER, WSYS_DROP_LEAVE}));
      EXPECT_TRUE(r.files.empty());
    }
  }
  // Data without a file list is refused; after unregistering the window is no target.
  r = {};
  src.send(target, src.enter, 5L << 24, static_cast<long>(XA_STRING), 0, 0);
  src.send(target, src.position, 0, 150 << 16 | 120, CurrentTime, static_cast<long>(src.copy));
  XClientMessageEvent status{};
  ASSERT_TRUE(pump_until([&] { return src.step(uris, src.status, status); }));
  EXPECT_EQ(status.data.l[1] & 1, 0);
  src.send(target, src.leave, 0, 0, 0, 0);
  ASSERT_TRUE(pump_until([&] { return !r.kinds.empty() && r.kinds.back() == WSYS_DROP_LEAVE; }));
  ASSERT_EQ(x11_backend().set_drop_handler(w, nullptr, nullptr), 0);
  x11_sync();
  EXPECT_EQ(src.aware_version(target), -1);
  EXPECT_EQ(x11_backend().set_drop_handler(9999, accept_left, &r), -1);
}

TEST_F(X11Transfer, PointerShapesAreWhatTheServerShows) {
  wsys_window w = open_window();
  ASSERT_EQ(server.run({"xdotool", "mousemove", "200", "150"}), 0);
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  int event, error;
  if (!XFixesQueryExtension(d, &event, &error)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the server has no XFIXES";
  }
  // Each shape's picture (size and pixels), as the server shows it under the pointer.
  auto picture = [&](uint32_t shape) {
    x11_backend().set_cursor(w, shape);
    x11_sync();
    std::vector<unsigned long> p;
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (!image) return p;
    p.push_back(image->width);
    p.push_back(image->height);
    for (int i = 0; i < image->width * image->height; i++) p.push_back(image->pixels[i]);
    XFree(image);
    return p;
  };
  const uint32_t shapes[] = {WSYS_CURSOR_ARROW, WSYS_CURSOR_IBEAM, WSYS_CURSOR_WAIT,
                             WSYS_CURSOR_NO, WSYS_CURSOR_HAND};
  std::vector<std::vector<unsigned long>> seen;
  for (uint32_t s : shapes) seen.push_back(picture(s));
  for (size_t i = 0; i < seen.size(); i++)
    for (size_t k = i + 1; k < seen.size(); k++) EXPECT_NE(seen[i], seen[k]) << i << " " << k;
  // Hidden: no visible pixel.
  std::vector<unsigned long> none = picture(WSYS_CURSOR_NONE);
  ASSERT_GE(none.size(), 2u);
  for (size_t i = 2; i < none.size(); i++) EXPECT_EQ(none[i] >> 24, 0u) << i;
  XCloseDisplay(d);
}

TEST_F(X11Transfer, AModifierKeysOwnMessagesSayTheStateAfterIt) {
  open_window();
  struct modifier_case {
    const char* key;
    uint32_t vk, bit;
  };
  for (modifier_case c : {modifier_case{"shift", 0x10, WSYS_HELD_SHIFT},
                          modifier_case{"ctrl", 0x11, WSYS_HELD_CTRL},
                          modifier_case{"alt", 0x12, WSYS_HELD_ALT}}) {
    SCOPED_TRACE(c.key);
    messages().clear();
    ASSERT_EQ(server.run({"xdotool", "keydown", c.key, "keyup", c.key}), 0);
    const wsys_message* down = nullptr;
    const wsys_message* up = nullptr;
    ASSERT_TRUE(pump_until([&] {
      for (const wsys_message& m : messages()) {
        if ((m.kind == WSYS_KEY_DOWN || m.kind == WSYS_SYSKEY_DOWN) && m.key == c.vk) down = &m;
        if ((m.kind == WSYS_KEY_UP || m.kind == WSYS_SYSKEY_UP) && m.key == c.vk) up = &m;
      }
      return down && up;
    }));
    EXPECT_EQ(down->held & c.bit, c.bit);
    EXPECT_EQ(up->held & c.bit, 0u);
  }
}

}  // namespace
