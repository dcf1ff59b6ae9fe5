// The X back end's windows and their event loop: X events become window
// messages, the move and resize loop runs here, and the back buffers are
// shown with XShm (or XPutImage where the server cannot share memory).
//
// Everything here belongs to the main thread. A window's record stays
// alive until the end of the pump that destroyed it, so a handler may
// destroy its own window while it handles a message.
#include "platform/wsys/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wsys/x11/x11_clipboard.h"

namespace {

struct back_buffer {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  std::vector<uint32_t> plain;  // the pixels when not shared
  int32_t width = 0, height = 0;
};

struct x_window {
  wsys_window id = 0;
  Window xid = 0;
  wsys_window owner = 0;
  bool decorated = false;
  bool double_clicks = true;
  wsys_rect rect{};             // outer screen rectangle as last applied
  int32_t width = 0, height = 0;  // client size
  int32_t extent_left = 0, extent_right = 0, extent_top = 0, extent_bottom = 0;
  bool visible = false;
  bool focus_on_map = false;
  bool mapped = false;
  bool dirty = false;
  wsys_rect dirty_rect{};
  bool painting = false;
  back_buffer buffer;
  XIC ic = nullptr;
  uint32_t cursor = WSYS_CURSOR_ARROW;
  wsys_caret caret{};
  bool minimized = false;       // a framed window the manager iconified
  bool caret_on = false;        // the bar is drawn now (it blinks)
  uint64_t caret_toggle_at = 0;
};

constexpr uint64_t CARET_BLINK_MS = 530;

// The move or resize loop under way: which edges follow the pointer.
struct size_move {
  wsys_window window = 0;
  int32_t hit = 0;
  int32_t start_x = 0, start_y = 0;
  wsys_rect start{};
};

struct x_state {
  Display* display = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool shm = false;
  XIM im = nullptr;
  int xi_opcode = -1;
  std::map<wsys_window, std::unique_ptr<x_window>> windows;  // creation order
  std::unordered_map<Window, wsys_window> by_xid;
  std::vector<std::unique_ptr<x_window>> destroyed;  // freed at the end of a pump
  wsys_window next_id = 0;
  wsys_window main = 0;
  wsys_window focus = 0;
  wsys_window capture = 0;
  void (*raw_handler)(const x11_raw_mouse&) = nullptr;
  int randr_event = -1;
  size_move moving;
  wsys_window last_click_window = 0;
  Time last_click_time = 0;
  int32_t last_click_x = 0, last_click_y = 0;
  int32_t press_x = 0, press_y = 0;  // screen point of the last left press
  std::unordered_map<uint32_t, Cursor> cursors;
  Atom wm_protocols, wm_delete, net_wm_opacity, net_wm_type, net_wm_type_dialog, net_wm_state,
      net_wm_skip_taskbar, net_wm_skip_pager, motif_hints, net_frame_extents, net_workarea,
      net_current_desktop, net_wm_pid, net_wm_name, utf8_string;
  int last_error = 0;
};

x_state* xs = nullptr;

// The largest window side we make pictures for (a 256 MB back buffer).
constexpr int32_t SIDE_LIMIT = 8192;

uint64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

int on_x_error(Display*, XErrorEvent* e) {
  // A focus request racing an unmap, a window already gone: the server's
  // answer is noted and the client goes on (Xlib's default would exit).
  if (xs) xs->last_error = e->error_code;
  return 0;
}

x_window* find_window(wsys_window w) {
  if (!xs) return nullptr;
  auto it = xs->windows.find(w);
  return it == xs->windows.end() ? nullptr : it->second.get();
}

x_window* find_xid(Window xid) {
  auto it = xs->by_xid.find(xid);
  return it == xs->by_xid.end() ? nullptr : find_window(it->second);
}

int64_t deliver(wsys_window w, wsys_message& m) {
  if (!find_window(w)) return 0;
  return wsys_deliver(w, m);
}

wsys_message message_of(uint32_t kind) {
  wsys_message m;
  m.kind = kind;
  return m;
}

void free_buffer(back_buffer& b) {
  if (!b.image) return;
  if (b.shared) {
    XShmDetach(xs->display, &b.shm);
    b.image->data = nullptr;
    XDestroyImage(b.image);
    shmdt(b.shm.shmaddr);
  } else {
    b.image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(b.image);
  }
  b = back_buffer{};
}

// A back buffer of the client size (at most SIDE_LIMIT a side, whatever a
// manager or a request says), shared with the server when it can be.
void make_buffer(x_window& win) {
  back_buffer& b = win.buffer;
  int32_t w = std::clamp(win.width, 1, SIDE_LIMIT), h = std::clamp(win.height, 1, SIDE_LIMIT);
  if (b.image && b.width == w && b.height == h) return;
  free_buffer(b);
  b.width = w;
  b.height = h;
  if (xs->shm) {
    b.image = XShmCreateImage(xs->display, xs->visual, xs->depth, ZPixmap, nullptr, &b.shm, w, h);
    if (b.image && b.image->bits_per_pixel == 32 && b.image->bytes_per_line == w * 4) {
      b.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(w) * h * 4, IPC_CREAT | 0600);
      if (b.shm.shmid >= 0) {
        b.shm.shmaddr = static_cast<char*>(shmat(b.shm.shmid, nullptr, 0));
        if (b.shm.shmaddr != reinterpret_cast<char*>(-1)) {
          b.image->data = b.shm.shmaddr;
          b.shm.readOnly = False;
          xs->last_error = 0;
          XShmAttach(xs->display, &b.shm);
          XSync(xs->display, False);
          // Marked for removal at once: it goes when both sides detach.
          shmctl(b.shm.shmid, IPC_RMID, nullptr);
          if (xs->last_error == 0) {
            b.shared = true;
            memset(b.image->data, 0, static_cast<size_t>(w) * h * 4);
            return;
          }
          shmdt(b.shm.shmaddr);
        } else {
          shmctl(b.shm.shmid, IPC_RMID, nullptr);
        }
      }
    }
    if (b.image) {
      b.image->data = nullptr;
      XDestroyImage(b.image);
      b.image = nullptr;
    }
    xs->shm = false;  // the server cannot reach our memory: plain images from now on
  }
  b.plain.assign(static_cast<size_t>(w) * h, 0);
  b.image = XCreateImage(xs->display, xs->visual, xs->depth, ZPixmap, 0,
                         reinterpret_cast<char*>(b.plain.data()), w, h, 32, w * 4);
}

void put_pixels(x_window& win, const wsys_rect& r) {
  back_buffer& b = win.buffer;
  if (!b.image || !win.mapped) return;
  int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
  int32_t rr = std::min(r.right, b.width), bb = std::min(r.bottom, b.height);
  if (rr <= l || bb <= t) return;
  GC gc = DefaultGC(xs->display, xs->screen);
  if (b.shared)
    XShmPutImage(xs->display, win.xid, gc, b.image, l, t, l, t, rr - l, bb - t, False);
  else
    XPutImage(xs->display, win.xid, gc, b.image, l, t, l, t, rr - l, bb - t);
}

void add_dirty(x_window& win, const wsys_rect& r) {
  wsys_rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, win.width),
              std::min(r.bottom, win.height)};
  if (c.right <= c.left || c.bottom <= c.top) return;
  if (!win.dirty) {
    win.dirty = true;
    win.dirty_rect = c;
    return;
  }
  wsys_rect& d = win.dirty_rect;
  d = {std::min(d.left, c.left), std::min(d.top, c.top), std::max(d.right, c.right),
       std::max(d.bottom, c.bottom)};
}

Atom atom(const char* name) { return XInternAtom(xs->display, name, False); }

void set_cardinal(Window xid, Atom property, const long* values, int count) {
  XChangeProperty(xs->display, xid, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), count);
}

// Reads up to n CARDINALs of a property; how many it read.
int get_cardinals(Window xid, Atom property, long* values, int n) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xs->display, xid, property, 0, n, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return 0;
  }
  int got = 0;
  if (type == XA_CARDINAL && format == 32) {
    const long* v = reinterpret_cast<const long*>(data);
    for (; got < n && got < static_cast<int>(count); got++) values[got] = v[got];
  }
  XFree(data);
  return got;
}

void read_frame_extents(x_window& win) {
  long e[4] = {0, 0, 0, 0};
  if (get_cardinals(win.xid, xs->net_frame_extents, e, 4) != 4) e[0] = e[1] = e[2] = e[3] = 0;
  win.extent_left = static_cast<int32_t>(e[0]);
  win.extent_right = static_cast<int32_t>(e[1]);
  win.extent_top = static_cast<int32_t>(e[2]);
  win.extent_bottom = static_cast<int32_t>(e[3]);
}

// Applies an outer rectangle to the X window (the frame stays outside the client).
void apply_rect(x_window& win, wsys_rect r) {
  r.right = r.left + std::clamp(r.right - r.left, 1, SIDE_LIMIT);
  r.bottom = r.top + std::clamp(r.bottom - r.top, 1, SIDE_LIMIT);
  win.rect = r;
  int32_t w = std::max(r.right - r.left - win.extent_left - win.extent_right, 1);
  int32_t h = std::max(r.bottom - r.top - win.extent_top - win.extent_bottom, 1);
  bool resized = w != win.width || h != win.height;
  win.width = w;
  win.height = h;
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PWinGravity;
  hints.x = r.left;
  hints.y = r.top;
  hints.width = w;
  hints.height = h;
  hints.win_gravity = NorthWestGravity;
  XSetWMNormalHints(xs->display, win.xid, &hints);
  XMoveResizeWindow(xs->display, win.xid, r.left, r.top, static_cast<unsigned>(w),
                    static_cast<unsigned>(h));
  if (resized) {
    make_buffer(win);
    add_dirty(win, {0, 0, w, h});
  }
}

// The position hand-shake: the handler sees the request and may change
// it; what it leaves is applied (a flag left set keeps that part).
void change_window_pos(x_window& win, wsys_rect request, uint32_t flags) {
  wsys_message m = message_of(WSYS_POSITION_CHANGING);
  m.rect = request;
  m.flags = flags;
  wsys_window id = win.id;
  deliver(id, m);
  x_window* w = find_window(id);
  if (!w) return;
  wsys_rect r = w->rect;
  int32_t width = r.right - r.left, height = r.bottom - r.top;
  if (!(m.flags & WSYS_NO_MOVE)) r = {m.rect.left, m.rect.top, m.rect.left + width, m.rect.top + height};
  if (!(m.flags & WSYS_NO_SIZE)) {
    r.right = r.left + std::max(m.rect.right - m.rect.left, 1);
    r.bottom = r.top + std::max(m.rect.bottom - m.rect.top, 1);
  }
  if (r.left != w->rect.left || r.top != w->rect.top || r.right != w->rect.right ||
      r.bottom != w->rect.bottom) {
    apply_rect(*w, r);
  }
}

void take_focus(x_window& win) {
  if (!win.mapped) {
    win.focus_on_map = true;
    return;
  }
  XSetInputFocus(xs->display, win.xid, RevertToParent, CurrentTime);
}

// Pointer position relative to a window's client area.
void client_point(const x_window& win, int32_t root_x, int32_t root_y, int32_t& x, int32_t& y) {
  x = root_x - (win.rect.left + win.extent_left);
  y = root_y - (win.rect.top + win.extent_top);
}

uint32_t held_of(unsigned int state) {
  uint32_t k = 0;
  if (state & Button1Mask) k |= WSYS_HELD_LEFT;
  if (state & Button3Mask) k |= WSYS_HELD_RIGHT;
  if (state & Button2Mask) k |= WSYS_HELD_MIDDLE;
  if (state & ShiftMask) k |= WSYS_HELD_SHIFT;
  if (state & ControlMask) k |= WSYS_HELD_CTRL;
  if (state & Mod1Mask) k |= WSYS_HELD_ALT;
  return k;
}

// A mouse message at a client point.
void deliver_mouse(wsys_window w, uint32_t kind, int32_t x, int32_t y, uint32_t held) {
  wsys_message m = message_of(kind);
  m.x = x;
  m.y = y;
  m.held = held;
  deliver(w, m);
}

// The window a mouse event goes to: the capture, else the one it happened in.
x_window* mouse_target(Window xid) {
  if (xs->capture) {
    if (x_window* c = find_window(xs->capture)) return c;
  }
  return find_xid(xid);
}

void step_size_move(int32_t root_x, int32_t root_y) {
  size_move& m = xs->moving;
  x_window* win = find_window(m.window);
  if (!win) {
    m = size_move{};
    return;
  }
  int32_t dx = root_x - m.start_x, dy = root_y - m.start_y;
  if (m.hit == WSYS_HIT_CAPTION) {
    wsys_rect r = m.start;
    change_window_pos(*win, {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, WSYS_NO_SIZE);
    return;
  }
  wsys_rect r = m.start;
  int32_t h = m.hit;
  if (h == WSYS_HIT_LEFT || h == WSYS_HIT_TOP_LEFT || h == WSYS_HIT_BOTTOM_LEFT)
    r.left = std::min(r.left + dx, r.right - 1);
  if (h == WSYS_HIT_RIGHT || h == WSYS_HIT_TOP_RIGHT || h == WSYS_HIT_BOTTOM_RIGHT)
    r.right = std::max(r.right + dx, r.left + 1);
  if (h == WSYS_HIT_TOP || h == WSYS_HIT_TOP_LEFT || h == WSYS_HIT_TOP_RIGHT)
    r.top = std::min(r.top + dy, r.bottom - 1);
  if (h == WSYS_HIT_BOTTOM || h == WSYS_HIT_BOTTOM_LEFT || h == WSYS_HIT_BOTTOM_RIGHT)
    r.bottom = std::max(r.bottom + dy, r.top + 1);
  change_window_pos(*win, r, 0);
}

// UTF-8 to UTF-16 units (a broken sequence gives U+FFFD).
std::u16string utf16_of(const char* s, int n) {
  std::u16string out;
  for (int i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      out.push_back(u'\uFFFD');
      i++;
      continue;
    }
    cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; k++) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void handle_key(XKeyEvent& e, bool press) {
  x_window* win = find_window(xs->focus);
  if (!win) win = find_xid(e.window);
  if (!win) return;
  wsys_window id = win->id;
  KeySym sym = XLookupKeysym(&e, 0);
  uint32_t vk = x11_virtual_key(sym);
  uint32_t scan = e.keycode >= 8 ? e.keycode - 8 : 0;
  bool alt = (e.state & Mod1Mask) != 0;
  if (!press) {
    // X repeats a held key as release and press at one time: keep it down.
    if (XEventsQueued(xs->display, QueuedAfterReading)) {
      XEvent next;
      XPeekEvent(xs->display, &next);
      if (next.type == KeyPress && next.xkey.time == e.time && next.xkey.keycode == e.keycode)
        return;
    }
    if (vk == 0) return;
    wsys_message m = message_of(alt || vk == 0x12 ? WSYS_SYSKEY_UP : WSYS_KEY_UP);
    m.key = vk;
    m.scan = scan;
    m.held = held_of(e.state);
    deliver(id, m);
    return;
  }
  if (vk != 0) {
    wsys_message m =
        message_of(alt || vk == 0x12 || vk == 0x79 ? WSYS_SYSKEY_DOWN : WSYS_KEY_DOWN);
    m.key = vk;
    m.scan = scan;
    m.held = held_of(e.state);
    deliver(id, m);
  }
  if (alt) return;
  win = find_window(id);
  if (!win) return;
  char text[64];
  int n;
  KeySym ignored;
  if (win->ic) {
    Status status;
    n = Xutf8LookupString(win->ic, &e, text, sizeof text, &ignored, &status);
    if (status != XLookupChars && status != XLookupBoth) n = 0;
  } else {
    n = XLookupString(&e, text, sizeof text, &ignored, nullptr);
    // Without an input method the bytes are Latin-1.
    std::string utf8;
    for (int i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else {
        utf8.push_back(static_cast<char>(0xC0 | c >> 6));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    n = static_cast<int>(std::min(utf8.size(), sizeof text));
    memcpy(text, utf8.data(), static_cast<size_t>(n));
  }
  if (sym == XK_Delete || sym == XK_KP_Delete) n = 0;  // the key, never a character
  for (char16_t u : utf16_of(text, n)) {
    wsys_message m = message_of(WSYS_CHAR);
    m.key = u;
    m.scan = scan;
    m.held = held_of(e.state);
    deliver(id, m);
  }
}

// The window of ours that gets the focus next, from the events already queued.
wsys_window queued_focus_in() {
  XEvent next;
  if (XCheckTypedEvent(xs->display, FocusIn, &next)) {
    XPutBackEvent(xs->display, &next);
    if (x_window* w = find_xid(next.xfocus.window)) return w->id;
  }
  return 0;
}

void handle_button(XButtonEvent& e, bool press) {
  if (!press && e.button == Button1 && xs->moving.window) {
    wsys_window w = xs->moving.window;
    step_size_move(e.x_root, e.y_root);
    xs->moving = size_move{};
    deliver_mouse(w, WSYS_NC_LBUTTON_UP, e.x_root, e.y_root, held_of(e.state) & ~WSYS_HELD_LEFT);
    return;
  }
  x_window* win = mouse_target(e.window);
  if (!win) return;
  wsys_window id = win->id;
  int32_t x, y;
  client_point(*win, e.x_root, e.y_root, x, y);
  uint32_t held = held_of(e.state);
  if (e.button == Button4 || e.button == Button5) {
    if (!press) return;
    wsys_window target = xs->focus && find_window(xs->focus) ? xs->focus : id;
    wsys_message m = message_of(WSYS_MOUSE_WHEEL);
    m.x = e.x_root;
    m.y = e.y_root;
    m.held = held;
    m.wheel = e.button == Button4 ? 120 : -120;
    deliver(target, m);
    return;
  }
  if (press && xs->focus != id && !xs->capture) take_focus(*win);
  if (e.button == Button1) {
    if (!press) {
      deliver_mouse(id, WSYS_LBUTTON_UP, x, y, held & ~WSYS_HELD_LEFT);
      return;
    }
    xs->press_x = e.x_root;
    xs->press_y = e.y_root;
    wsys_message hit_test = message_of(WSYS_HIT_TEST);
    hit_test.x = e.x_root;
    hit_test.y = e.y_root;
    hit_test.held = held;
    int64_t hit = deliver(id, hit_test);
    if (!find_window(id)) return;
    if (hit != WSYS_HIT_CLIENT && hit != 0) {
      deliver_mouse(id, WSYS_NC_LBUTTON_DOWN, e.x_root, e.y_root, held | WSYS_HELD_LEFT);
      // Our own move and resize loop (the pointer is held by the press's grab).
      if ((hit == WSYS_HIT_CAPTION || (hit >= WSYS_HIT_LEFT && hit <= WSYS_HIT_BOTTOM_RIGHT)) &&
          find_window(id))
        xs->moving = {id, static_cast<int32_t>(hit), e.x_root, e.y_root, find_window(id)->rect};
      return;
    }
    bool dbl = win->double_clicks && xs->last_click_window == id &&
               e.time - xs->last_click_time <= 500 && std::abs(e.x_root - xs->last_click_x) <= 2 &&
               std::abs(e.y_root - xs->last_click_y) <= 2;
    xs->last_click_window = dbl ? 0 : id;
    xs->last_click_time = e.time;
    xs->last_click_x = e.x_root;
    xs->last_click_y = e.y_root;
    deliver_mouse(id, dbl ? WSYS_LBUTTON_DOUBLE : WSYS_LBUTTON_DOWN, x, y, held | WSYS_HELD_LEFT);
  } else if (e.button == Button3) {
    deliver_mouse(id, press ? WSYS_RBUTTON_DOWN : WSYS_RBUTTON_UP, x, y,
                  press ? held | WSYS_HELD_RIGHT : held & ~WSYS_HELD_RIGHT);
  } else if (e.button == Button2) {
    deliver_mouse(id, press ? WSYS_MBUTTON_DOWN : WSYS_MBUTTON_UP, x, y,
                  press ? held | WSYS_HELD_MIDDLE : held & ~WSYS_HELD_MIDDLE);
  }
}

void handle_raw(XGenericEventCookie& cookie) {
  if (!XGetEventData(xs->display, &cookie)) return;
  const XIRawEvent* raw = static_cast<const XIRawEvent*>(cookie.data);
  x11_raw_mouse r{};
  if (cookie.evtype == XI_RawMotion) {
    const double* v = raw->raw_values;
    for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; i++) {
      if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
      (i == 0 ? r.dx : r.dy) = static_cast<int32_t>(*v++);
    }
  } else if (cookie.evtype == XI_RawButtonPress) {
    if (raw->detail == 1) r.button_flags = 0x1;
    if (raw->detail == 3) r.button_flags = 0x4;
    if (raw->detail == 4 || raw->detail == 5) {
      r.button_flags = 0x400;
      r.wheel = raw->detail == 4 ? 120 : -120;
    }
  }
  XFreeEventData(xs->display, &cookie);
  if (r.dx == 0 && r.dy == 0 && r.button_flags == 0) return;
  if (xs->raw_handler) xs->raw_handler(r);
}

void handle_event(XEvent& e) {
  if (e.type == GenericEvent) {
    if (e.xcookie.extension == xs->xi_opcode) handle_raw(e.xcookie);
    return;
  }
  if (x11_clipboard_event(xs->display, e)) return;
  if (xs->randr_event >= 0 && e.type == xs->randr_event + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&e);
    std::vector<wsys_window> ids;
    for (auto& [id, w] : xs->windows) ids.push_back(id);
    for (wsys_window id : ids) {
      wsys_message m = message_of(WSYS_DISPLAY_CHANGE);
      deliver(id, m);
    }
    return;
  }
  switch (e.type) {
    case KeyPress:
    case KeyRelease:
      handle_key(e.xkey, e.type == KeyPress);
      break;
    case ButtonPress:
    case ButtonRelease:
      handle_button(e.xbutton, e.type == ButtonPress);
      break;
    case MotionNotify: {
      // Only the newest position of a burst of moves matters.
      while (XEventsQueued(xs->display, QueuedAfterReading)) {
        XEvent next;
        XPeekEvent(xs->display, &next);
        if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window) break;
        XNextEvent(xs->display, &e);
      }
      if (xs->moving.window) {
        step_size_move(e.xmotion.x_root, e.xmotion.y_root);
        break;
      }
      x_window* win = mouse_target(e.xmotion.window);
      if (!win) break;
      int32_t x, y;
      client_point(*win, e.xmotion.x_root, e.xmotion.y_root, x, y);
      deliver_mouse(win->id, WSYS_MOUSE_MOVE, x, y, held_of(e.xmotion.state));
      break;
    }
    case LeaveNotify:
      if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior &&
          !xs->moving.window) {
        if (x_window* win = find_xid(e.xcrossing.window)) {
          wsys_message m = message_of(WSYS_MOUSE_LEAVE);
          deliver(win->id, m);
        }
      }
      break;
    case FocusIn: {
      if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab ||
          e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyInferior)
        break;
      x_window* win = find_xid(e.xfocus.window);
      if (!win || xs->focus == win->id) break;
      wsys_window old = xs->focus;
      xs->focus = win->id;
      if (win->ic) XSetICFocus(win->ic);
      wsys_message a = message_of(WSYS_ACTIVATE);
      a.active = 1;
      a.other = old;
      deliver(win->id, a);
      wsys_message f = message_of(WSYS_SET_FOCUS);
      f.other = old;
      deliver(win->id, f);
      break;
    }
    case FocusOut: {
      if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab ||
          e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyInferior)
        break;
      x_window* win = find_xid(e.xfocus.window);
      if (!win || xs->focus != win->id) break;
      wsys_window next = queued_focus_in();
      xs->focus = 0;
      if (win->ic) XUnsetICFocus(win->ic);
      wsys_message k = message_of(WSYS_KILL_FOCUS);
      k.other = next;
      deliver(win->id, k);
      wsys_message a = message_of(WSYS_ACTIVATE);
      a.active = 0;
      a.other = next;
      deliver(win->id, a);
      break;
    }
    case Expose:
      if (x_window* win = find_xid(e.xexpose.window))
        add_dirty(*win, {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                         e.xexpose.y + e.xexpose.height});
      break;
    case MapNotify:
      if (x_window* win = find_xid(e.xmap.window)) {
        win->mapped = true;
        add_dirty(*win, {0, 0, win->width, win->height});
        if (win->focus_on_map) {
          win->focus_on_map = false;
          XSetInputFocus(xs->display, win->xid, RevertToParent, CurrentTime);
        }
        if (win->minimized) {
          // Restored: the position change that follows a minimization.
          win->minimized = false;
          change_window_pos(*win, win->rect, 0);
        }
      }
      break;
    case UnmapNotify:
      if (x_window* win = find_xid(e.xunmap.window)) {
        win->mapped = false;
        if (win->decorated && win->visible && !win->minimized) {
          // Iconified by the manager: announced as the system's minimizing
          // request (x = -32000), never applied.
          win->minimized = true;
          wsys_message m = message_of(WSYS_POSITION_CHANGING);
          const int32_t w = win->rect.right - win->rect.left, h = win->rect.bottom - win->rect.top;
          m.rect = {-32000, -32000, -32000 + w, -32000 + h};
          deliver(win->id, m);
        }
      }
      break;
    case ConfigureNotify: {
      x_window* win = find_xid(e.xconfigure.window);
      if (!win || !win->decorated) break;
      // A framed window is placed by its window manager: learn where it is.
      read_frame_extents(*win);
      int x, y;
      Window child;
      XTranslateCoordinates(xs->display, win->xid, xs->root, 0, 0, &x, &y, &child);
      wsys_rect r{x - win->extent_left, y - win->extent_top,
                  x + e.xconfigure.width + win->extent_right,
                  y + e.xconfigure.height + win->extent_bottom};
      bool resized = e.xconfigure.width != win->width || e.xconfigure.height != win->height;
      win->width = e.xconfigure.width;
      win->height = e.xconfigure.height;
      if (resized) make_buffer(*win);
      if (r.left != win->rect.left || r.top != win->rect.top || r.right != win->rect.right ||
          r.bottom != win->rect.bottom) {
        // The manager moved it already; the procedure still has its say.
        change_window_pos(*win, r, 0);
      }
      break;
    }
    case PropertyNotify:
      if (x_window* win = find_xid(e.xproperty.window)) {
        if (e.xproperty.atom == xs->net_frame_extents) {
          read_frame_extents(*win);
          // Before the first map the frame's outside is still ours to keep.
          if (!win->mapped && win->decorated) apply_rect(*win, win->rect);
        }
      }
      break;
    case ClientMessage:
      if (static_cast<Atom>(e.xclient.message_type) == xs->wm_protocols &&
          static_cast<Atom>(e.xclient.data.l[0]) == xs->wm_delete) {
        if (x_window* win = find_xid(e.xclient.window)) {
          wsys_message m = message_of(WSYS_CLOSE);
          deliver(win->id, m);
        }
      }
      break;
    default:
      break;
  }
}

int paint_dirty() {
  int painted = 0;
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows)
    if (w->dirty && w->mapped) ids.push_back(id);
  for (wsys_window id : ids) {
    x_window* w = find_window(id);
    if (!w) continue;
    wsys_message m = message_of(WSYS_PAINT);
    m.rect = w->dirty_rect;
    w->dirty = false;  // what the handler does not present stays as it was
    deliver(id, m);
    painted++;
  }
  return painted;
}

Cursor cursor_of(uint32_t shape) {
  auto it = xs->cursors.find(shape);
  if (it != xs->cursors.end()) return it->second;
  bool ibeam = shape == WSYS_CURSOR_IBEAM;
  Cursor c = XcursorLibraryLoadCursor(xs->display, ibeam ? "xterm" : "left_ptr");
  if (!c) c = XCreateFontCursor(xs->display, ibeam ? XC_xterm : XC_left_ptr);
  xs->cursors[shape] = c;
  return c;
}

wsys_window create_x_window(wsys_rect rect, wsys_window owner_id, bool decorated,
                            const char* class_name) {
  if (!xs) return 0;
  auto win = std::make_unique<x_window>();
  win->id = ++xs->next_id;
  win->owner = owner_id;
  win->decorated = decorated;
  rect.right = rect.left + std::clamp(rect.right - rect.left, 1, SIDE_LIMIT);
  rect.bottom = rect.top + std::clamp(rect.bottom - rect.top, 1, SIDE_LIMIT);
  win->rect = rect;
  win->width = rect.right - rect.left;
  win->height = rect.bottom - rect.top;
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(xs->display, xs->screen);
  a.bit_gravity = NorthWestGravity;
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                 ExposureMask | StructureNotifyMask | PropertyChangeMask;
  unsigned long mask = CWEventMask | CWBitGravity | (decorated ? CWBackPixel : 0);
  win->xid = XCreateWindow(xs->display, xs->root, rect.left, rect.top,
                           static_cast<unsigned>(win->width), static_cast<unsigned>(win->height),
                           0, xs->depth, InputOutput, xs->visual, mask, &a);
  if (!win->xid) return 0;
  Display* d = xs->display;
  XSetWMProtocols(d, win->xid, &xs->wm_delete, 1);
  XClassHint cls;
  std::string name(class_name);
  cls.res_name = name.data();
  cls.res_class = name.data();
  XSetClassHint(d, win->xid, &cls);
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  XSetWMHints(d, win->xid, &wm);
  long pid = getpid();
  set_cardinal(win->xid, xs->net_wm_pid, &pid, 1);
  x_window* owner = find_window(owner_id);
  if (owner) XSetTransientForHint(d, win->xid, owner->xid);
  if (!decorated) {
    // An owned dialog draws its own frame and title: no decorations, no task-bar entry.
    long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
    XChangeProperty(d, win->xid, xs->motif_hints, xs->motif_hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    Atom type = xs->net_wm_type_dialog;
    XChangeProperty(d, win->xid, xs->net_wm_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom state[2] = {xs->net_wm_skip_taskbar, xs->net_wm_skip_pager};
    XChangeProperty(d, win->xid, xs->net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
  }
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PWinGravity;
  hints.x = rect.left;
  hints.y = rect.top;
  hints.width = win->width;
  hints.height = win->height;
  hints.win_gravity = NorthWestGravity;
  XSetWMNormalHints(d, win->xid, &hints);
  if (xs->im)
    win->ic = XCreateIC(xs->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                        XNClientWindow, win->xid, XNFocusWindow, win->xid, nullptr);
  XDefineCursor(d, win->xid, cursor_of(WSYS_CURSOR_ARROW));
  make_buffer(*win);
  wsys_window id = win->id;
  xs->by_xid[win->xid] = id;
  xs->windows.emplace(id, std::move(win));
  return id;
}

void destroy_x_window(wsys_window w) {
  x_window* win = find_window(w);
  if (!win) return;
  auto it = xs->windows.find(w);
  std::unique_ptr<x_window> owned = std::move(it->second);
  xs->windows.erase(it);
  xs->by_xid.erase(owned->xid);
  if (xs->focus == w) xs->focus = 0;
  if (xs->capture == w) xs->capture = 0;
  if (xs->moving.window == w) xs->moving = size_move{};
  if (xs->main == w) xs->main = 0;
  if (owned->ic) XDestroyIC(owned->ic);
  free_buffer(owned->buffer);
  XDestroyWindow(xs->display, owned->xid);
  xs->destroyed.push_back(std::move(owned));
}

int monitor_work_area(wsys_rect rect, wsys_rect& out) {
  if (!xs) return -1;
  std::vector<wsys_rect> monitors;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(xs->display, xs->root, True, &n);
  for (int i = 0; info && i < n; i++)
    monitors.push_back({info[i].x, info[i].y, info[i].x + info[i].width,
                        info[i].y + info[i].height});
  if (info) XRRFreeMonitors(info);
  if (monitors.empty())
    monitors.push_back({0, 0, DisplayWidth(xs->display, xs->screen),
                        DisplayHeight(xs->display, xs->screen)});
  // The nearest: the largest overlap, else the smallest distance.
  size_t best = 0;
  int64_t best_score = INT64_MIN;
  for (size_t i = 0; i < monitors.size(); i++) {
    const wsys_rect& m = monitors[i];
    int64_t w = std::min(rect.right, m.right) - std::max(rect.left, m.left);
    int64_t h = std::min(rect.bottom, m.bottom) - std::max(rect.top, m.top);
    int64_t score;
    if (w > 0 && h > 0) {
      score = w * h;
    } else {
      int64_t dx = std::max<int64_t>(0, std::max(m.left - rect.right, rect.left - m.right));
      int64_t dy = std::max<int64_t>(0, std::max(m.top - rect.bottom, rect.top - m.bottom));
      score = -(dx * dx + dy * dy) - 1;
    }
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  out = monitors[best];
  // The window manager's work area (without its panels), cut to the monitor.
  long desktop = 0;
  if (get_cardinals(xs->root, xs->net_current_desktop, &desktop, 1) != 1) desktop = 0;
  std::vector<long> areas(static_cast<size_t>(4 * (desktop + 1)));
  int got = get_cardinals(xs->root, xs->net_workarea, areas.data(), static_cast<int>(areas.size()));
  if (got >= 4 * (desktop + 1)) {
    const long* a = &areas[static_cast<size_t>(4 * desktop)];
    wsys_rect w{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                static_cast<int32_t>(a[0] + a[2]), static_cast<int32_t>(a[1] + a[3])};
    wsys_rect c{std::max(w.left, out.left), std::max(w.top, out.top),
                std::min(w.right, out.right), std::min(w.bottom, out.bottom)};
    if (c.right > c.left && c.bottom > c.top) out = c;
  }
  return 0;
}

// The caret: a solid bar over the picture where the toolkit put it.
void draw_caret(x_window& win) {
  const wsys_caret& c = win.caret;
  if (!c.shown || !win.caret_on || !win.mapped || c.width <= 0 || c.height <= 0) return;
  GC gc = DefaultGC(xs->display, xs->screen);
  XSetForeground(xs->display, gc, BlackPixel(xs->display, xs->screen));
  XFillRectangle(xs->display, win.xid, gc, c.x, c.y, static_cast<unsigned>(c.width),
                 static_cast<unsigned>(c.height));
}

// wsys back-end functions.
int backend_set_clipboard(uint32_t format, std::span<const uint8_t> block) {
  return xs ? x11_clipboard_set(xs->display, format, block) : -1;
}

int backend_get_window_rect(wsys_window w, wsys_rect& rect) {
  x_window* win = find_window(w);
  if (!win) return -1;
  rect = win->rect;
  return 0;
}

int backend_get_window_frame(wsys_window w, wsys_frame& frame) {
  x_window* win = find_window(w);
  if (!win) return -1;
  frame.border_x = win->extent_left;
  frame.border_y = win->extent_bottom;
  frame.caption = std::max(win->extent_top - win->extent_bottom, 0);
  return 0;
}

void backend_set_focus(wsys_window w) {
  if (x_window* win = find_window(w)) take_focus(*win);
}

wsys_window backend_main_window() { return xs ? xs->main : 0; }

int backend_run_file_dialog(const wsys_file_dialog_request&, std::u16string&) {
  return -1;  // no file dialog on X yet: the caller sees a cancel
}

wsys_window backend_create_window(const wsys_window_request& request) {
  if (!xs) return 0;
  return create_x_window(request.rect, request.owner, false, "child");
}

void backend_show_window(wsys_window w, bool visible) {
  x_window* win = find_window(w);
  if (!win || win->visible == visible) return;
  win->visible = visible;
  if (visible) {
    XMapRaised(xs->display, win->xid);
    take_focus(*win);  // a shown window is activated
  } else {
    XUnmapWindow(xs->display, win->xid);
  }
}

void backend_set_window_rect(wsys_window w, wsys_rect rect) {
  x_window* win = find_window(w);
  if (!win) return;
  if (rect.right <= rect.left) rect.right = rect.left + 1;
  if (rect.bottom <= rect.top) rect.bottom = rect.top + 1;
  apply_rect(*win, rect);
}

void backend_set_window_alpha(wsys_window w, uint8_t alpha) {
  x_window* win = find_window(w);
  if (!win) return;
  long value = static_cast<long>(static_cast<uint32_t>(alpha) * 0x01010101u);
  set_cardinal(win->xid, xs->net_wm_opacity, &value, 1);
}

void backend_invalidate(wsys_window w, wsys_rect rect) {
  if (x_window* win = find_window(w)) add_dirty(*win, rect);
}

void backend_present(wsys_window w, const uint32_t* pixels, int32_t width, int32_t height,
                     wsys_rect r) {
  x_window* win = find_window(w);
  if (!win || !pixels || width <= 0 || height <= 0) return;
  make_buffer(*win);
  back_buffer& b = win->buffer;
  uint32_t* dst = reinterpret_cast<uint32_t*>(b.image->data);
  int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
  int32_t rr = std::min({r.right, width, b.width}), bb = std::min({r.bottom, height, b.height});
  for (int32_t y = t; y < bb; y++)
    memcpy(dst + static_cast<size_t>(y) * b.width + l, pixels + static_cast<size_t>(y) * width + l,
           static_cast<size_t>(std::max(rr - l, 0)) * 4);
  put_pixels(*win, {l, t, rr, bb});
  draw_caret(*win);
}

void backend_set_caret(wsys_window w, const wsys_caret& caret) {
  x_window* win = find_window(w);
  if (!win) return;
  const wsys_caret old = win->caret;
  win->caret = caret;
  win->caret_on = caret.shown != 0;
  win->caret_toggle_at = now_ms() + CARET_BLINK_MS;
  // Where the old bar stood the picture shows again.
  if (old.shown) put_pixels(*win, {old.x, old.y, old.x + old.width, old.y + old.height});
  draw_caret(*win);
}

void backend_set_capture(wsys_window w) {
  if (!xs) return;
  x_window* win = find_window(w);
  xs->capture = win ? w : 0;
  // An active grab: presses and moves anywhere on the screen come to us.
  if (win && win->mapped)
    XGrabPointer(xs->display, win->xid, False,
                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
  else
    XUngrabPointer(xs->display, CurrentTime);
}

void backend_set_cursor(wsys_window w, uint32_t shape) {
  x_window* win = find_window(w);
  if (!win || win->cursor == shape) return;
  win->cursor = shape;
  XDefineCursor(xs->display, win->xid, cursor_of(shape));
}

int backend_get_work_area(wsys_rect near, wsys_rect& area) {
  return xs ? monitor_work_area(near, area) : -1;
}

const wsys_backend x11_functions = {
    backend_set_clipboard,   backend_get_window_rect,  backend_get_window_frame,
    backend_set_focus,       backend_main_window,      backend_run_file_dialog,
    backend_create_window,   destroy_x_window,         backend_show_window,
    backend_set_window_rect, backend_set_window_alpha, backend_invalidate,
    backend_present,         backend_set_caret,        backend_set_capture,
    backend_set_cursor,      backend_get_work_area};

}  // namespace

bool x11_open(const char* display_name) {
  if (xs) return true;
  Display* d = XOpenDisplay(display_name);
  if (!d) return false;
  xs = new x_state;
  xs->display = d;
  XSetErrorHandler(on_x_error);
  xs->screen = DefaultScreen(d);
  xs->root = RootWindow(d, xs->screen);
  xs->visual = DefaultVisual(d, xs->screen);
  xs->depth = DefaultDepth(d, xs->screen);
  xs->shm = XShmQueryExtension(d) == True;
  int event, error;
  if (!XQueryExtension(d, "XInputExtension", &xs->xi_opcode, &event, &error)) xs->xi_opcode = -1;
  if (xs->xi_opcode >= 0) {
    int major = 2, minor = 0;
    if (XIQueryVersion(d, &major, &minor) != Success) xs->xi_opcode = -1;
  }
  XSetLocaleModifiers("");
  xs->im = XOpenIM(d, nullptr, nullptr, nullptr);
  if (!xs->im) {
    XSetLocaleModifiers("@im=none");
    xs->im = XOpenIM(d, nullptr, nullptr, nullptr);
  }
  xs->wm_protocols = atom("WM_PROTOCOLS");
  xs->wm_delete = atom("WM_DELETE_WINDOW");
  xs->net_wm_opacity = atom("_NET_WM_WINDOW_OPACITY");
  xs->net_wm_type = atom("_NET_WM_WINDOW_TYPE");
  xs->net_wm_type_dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  xs->net_wm_state = atom("_NET_WM_STATE");
  xs->net_wm_skip_taskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
  xs->net_wm_skip_pager = atom("_NET_WM_STATE_SKIP_PAGER");
  xs->motif_hints = atom("_MOTIF_WM_HINTS");
  xs->net_frame_extents = atom("_NET_FRAME_EXTENTS");
  xs->net_workarea = atom("_NET_WORKAREA");
  xs->net_current_desktop = atom("_NET_CURRENT_DESKTOP");
  xs->net_wm_pid = atom("_NET_WM_PID");
  xs->net_wm_name = atom("_NET_WM_NAME");
  xs->utf8_string = atom("UTF8_STRING");
  int randr_error;
  if (XRRQueryExtension(d, &xs->randr_event, &randr_error))
    XRRSelectInput(d, xs->root, RRScreenChangeNotifyMask);
  else
    xs->randr_event = -1;
  x11_clipboard_open(d, xs->root);
  return true;
}

void x11_close() {
  if (!xs) return;
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows) ids.push_back(id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) destroy_x_window(*it);
  xs->destroyed.clear();
  for (auto& [id, c] : xs->cursors) XFreeCursor(xs->display, c);
  x11_clipboard_close(xs->display);
  if (xs->im) XCloseIM(xs->im);
  XCloseDisplay(xs->display);
  delete xs;
  xs = nullptr;
}

bool x11_is_open() { return xs != nullptr; }
const wsys_backend& x11_backend() { return x11_functions; }
int x11_connection_fd() { return xs ? ConnectionNumber(xs->display) : -1; }

wsys_window x11_create_main_window(wsys_rect rect, const char* title) {
  if (!xs) return 0;
  wsys_window w = create_x_window(rect, 0, true, "C");
  if (!w) return 0;
  x_window* win = find_window(w);
  XChangeProperty(xs->display, win->xid, xs->net_wm_name, xs->utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
  XStoreName(xs->display, win->xid, title);
  if (xs->main == 0) xs->main = w;
  return w;
}

bool x11_window_manager_running() {
  if (!xs) return false;
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool running = false;
  if (XGetWindowProperty(xs->display, xs->root, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    running = type == XA_WINDOW && count == 1;
    XFree(data);
  }
  return running;
}

bool x11_frame_known(wsys_window w) {
  x_window* win = find_window(w);
  if (!win) return false;
  long e[4];
  return get_cardinals(win->xid, xs->net_frame_extents, e, 4) == 4;
}

bool x11_window_exists(wsys_window w) { return find_window(w) != nullptr; }

wsys_window x11_window_owner(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->owner : 0;
}

int x11_get_client_rect(wsys_window w, wsys_rect& rect) {
  x_window* win = find_window(w);
  if (!win) return -1;
  int32_t l = win->rect.left + win->extent_left, t = win->rect.top + win->extent_top;
  rect = {l, t, l + win->width, t + win->height};
  return 0;
}

void x11_request_window_rect(wsys_window w, wsys_rect rect, uint32_t flags) {
  if (x_window* win = find_window(w)) change_window_pos(*win, rect, flags);
}

bool x11_set_raw_mouse(void (*handler)(const x11_raw_mouse& raw)) {
  if (!xs || xs->xi_opcode < 0) return false;
  xs->raw_handler = handler;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (handler) {
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
  }
  XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(xs->display, xs->root, &m, 1);
  return true;
}

void x11_warp_pointer(int32_t x, int32_t y) {
  if (xs) XWarpPointer(xs->display, None, xs->root, 0, 0, 0, 0, x, y);
}

// Carets blink: a bar due to change is drawn or taken away. How many changed.
int blink_carets() {
  uint64_t now = now_ms();
  int changed = 0;
  for (auto& [id, w] : xs->windows) {
    if (!w->caret.shown || !w->mapped || now < w->caret_toggle_at) continue;
    w->caret_on = !w->caret_on;
    w->caret_toggle_at = now + CARET_BLINK_MS;
    const wsys_caret& c = w->caret;
    if (w->caret_on)
      draw_caret(*w);
    else
      put_pixels(*w, {c.x, c.y, c.x + c.width, c.y + c.height});
    changed++;
  }
  return changed;
}

int x11_pump(int timeout_ms) {
  if (!xs) return 0;
  Display* d = xs->display;
  if (XPending(d) == 0 && timeout_ms > 0) {
    bool dirty = false;
    int64_t wait = timeout_ms;
    uint64_t now = now_ms();
    for (auto& [id, w] : xs->windows) {
      dirty = dirty || (w->dirty && w->mapped);
      if (w->caret.shown && w->mapped)
        wait = std::min<int64_t>(wait, w->caret_toggle_at > now ? w->caret_toggle_at - now : 0);
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (!dirty && wait > 0) poll(&p, 1, static_cast<int>(wait));
  }
  int handled = 0;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    handled++;
    if (XFilterEvent(&e, None)) continue;
    handle_event(e);
  }
  handled += paint_dirty();
  blink_carets();
  XFlush(d);
  xs->destroyed.clear();
  return handled;
}

void x11_sync() {
  if (xs) XSync(xs->display, False);
}

unsigned long x11_native_window(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->xid : 0;
}
