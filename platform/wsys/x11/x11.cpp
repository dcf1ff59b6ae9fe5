// The X back end's windows and their event loop: X events become window
// messages, the move and resize loop runs here, and the back buffers are
// shown with XShm (or XPutImage where the server cannot share memory).
//
// Everything here belongs to the main thread. A window's record stays
// alive until the end of the pump that destroyed it, so a procedure may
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
#include <cstdio>
#include <cstring>
#include <deque>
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
  wsys_window_proc proc = nullptr;
  void* user = nullptr;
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
  int32_t cursor_id = 32512;
  bool raw_mouse = false;
};

struct posted_message {
  wsys_window window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

struct x_timer {
  wsys_window window;
  uint32_t number;
  uint32_t interval;
  uint64_t due;
};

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
  wsys_window pointer_in = 0;
  std::deque<posted_message> posted;
  std::vector<x_timer> timers;
  size_move moving;
  wsys_window last_click_window = 0;
  Time last_click_time = 0;
  int32_t last_click_x = 0, last_click_y = 0;
  int32_t press_x = 0, press_y = 0;  // screen point of the last left press
  bool key_down[256] = {};
  std::unordered_map<int32_t, Cursor> cursors;
  Atom wm_protocols, wm_delete, net_wm_opacity, net_wm_type, net_wm_type_dialog, net_wm_state,
      net_wm_skip_taskbar, net_wm_skip_pager, motif_hints, net_frame_extents, net_workarea,
      net_current_desktop, net_wm_pid, net_wm_name, utf8_string;
  int last_error = 0;
};

x_state* xs = nullptr;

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

intptr_t deliver(wsys_window w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  x_window* win = find_window(w);
  if (!win || !win->proc) return 0;
  return win->proc(w, message, wparam, lparam);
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

// A back buffer of the client size, shared with the server when it can be.
void make_buffer(x_window& win) {
  back_buffer& b = win.buffer;
  if (b.image && b.width == win.width && b.height == win.height) return;
  free_buffer(b);
  int32_t w = std::max(win.width, 1), h = std::max(win.height, 1);
  b.width = win.width;
  b.height = win.height;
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
void apply_rect(x_window& win, const wsys_rect& r) {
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

// The position hand-shake: the procedure sees the request and may change
// it; what it leaves is applied. Returns the rectangle applied.
void change_window_pos(x_window& win, int32_t x, int32_t y, int32_t cx, int32_t cy,
                       uint32_t flags) {
  wsys_window_pos pos{win.id, x, y, cx, cy, flags};
  if (flags & WSYS_SWP_NOMOVE) {
    pos.x = win.rect.left;
    pos.y = win.rect.top;
  }
  if (flags & WSYS_SWP_NOSIZE) {
    pos.cx = win.rect.right - win.rect.left;
    pos.cy = win.rect.bottom - win.rect.top;
  }
  wsys_window id = win.id;
  deliver(id, WSYS_WINDOWPOSCHANGING, 0, reinterpret_cast<intptr_t>(&pos));
  x_window* w = find_window(id);
  if (!w) return;
  wsys_rect r = w->rect;
  if (!(pos.flags & WSYS_SWP_NOMOVE)) {
    int32_t width = r.right - r.left, height = r.bottom - r.top;
    r = {pos.x, pos.y, pos.x + width, pos.y + height};
  }
  if (!(pos.flags & WSYS_SWP_NOSIZE)) {
    r.right = r.left + std::max(pos.cx, 1);
    r.bottom = r.top + std::max(pos.cy, 1);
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

uint32_t mouse_keys(unsigned int state) {
  uint32_t k = 0;
  if (state & Button1Mask) k |= WSYS_MK_LBUTTON;
  if (state & Button3Mask) k |= WSYS_MK_RBUTTON;
  if (state & Button2Mask) k |= WSYS_MK_MBUTTON;
  if (state & ShiftMask) k |= WSYS_MK_SHIFT;
  if (state & ControlMask) k |= WSYS_MK_CONTROL;
  return k;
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
  if (m.hit == WSYS_HTCAPTION) {
    change_window_pos(*win, m.start.left + dx, m.start.top + dy, 0, 0,
                      WSYS_SWP_NOSIZE | WSYS_SWP_NOZORDER | WSYS_SWP_NOACTIVATE);
    return;
  }
  wsys_rect r = m.start;
  int32_t h = m.hit;
  if (h == WSYS_HTLEFT || h == WSYS_HTTOPLEFT || h == WSYS_HTBOTTOMLEFT)
    r.left = std::min(r.left + dx, r.right - 1);
  if (h == WSYS_HTRIGHT || h == WSYS_HTTOPRIGHT || h == WSYS_HTBOTTOMRIGHT)
    r.right = std::max(r.right + dx, r.left + 1);
  if (h == WSYS_HTTOP || h == WSYS_HTTOPLEFT || h == WSYS_HTTOPRIGHT)
    r.top = std::min(r.top + dy, r.bottom - 1);
  if (h == WSYS_HTBOTTOM || h == WSYS_HTBOTTOMLEFT || h == WSYS_HTBOTTOMRIGHT)
    r.bottom = std::max(r.bottom + dy, r.top + 1);
  change_window_pos(*win, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    WSYS_SWP_NOZORDER | WSYS_SWP_NOACTIVATE);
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
  unsigned kc = e.keycode & 0xFF;
  if (!press) {
    // X repeats a held key as release and press at one time: keep it down.
    if (XEventsQueued(xs->display, QueuedAfterReading)) {
      XEvent next;
      XPeekEvent(xs->display, &next);
      if (next.type == KeyPress && next.xkey.time == e.time && next.xkey.keycode == e.keycode)
        return;
    }
    xs->key_down[kc] = false;
    if (vk == 0) return;
    uint32_t m = alt || vk == 0x12 ? WSYS_SYSKEYUP : WSYS_KEYUP;
    deliver(id, m, vk, wsys_key_lparam(1, scan, alt, true, true));
    return;
  }
  bool was_down = xs->key_down[kc];
  xs->key_down[kc] = true;
  if (vk != 0) {
    uint32_t m = alt || vk == 0x12 || vk == 0x79 ? WSYS_SYSKEYDOWN : WSYS_KEYDOWN;
    deliver(id, m, vk, wsys_key_lparam(1, scan, alt, was_down, false));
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
  for (char16_t u : utf16_of(text, n))
    deliver(id, WSYS_CHAR, u, wsys_key_lparam(1, scan, false, was_down, false));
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
    deliver(w, WSYS_NCLBUTTONUP, 0, wsys_point_lparam(e.x_root, e.y_root));
    return;
  }
  x_window* win = mouse_target(e.window);
  if (!win) return;
  wsys_window id = win->id;
  int32_t x, y;
  client_point(*win, e.x_root, e.y_root, x, y);
  uint32_t keys = mouse_keys(e.state);
  if (press && (e.button == Button4 || e.button == Button5)) {
    uint32_t delta = static_cast<uint16_t>(e.button == Button4 ? 120 : -120);
    wsys_window target = xs->focus && find_window(xs->focus) ? xs->focus : id;
    deliver(target, WSYS_MOUSEWHEEL, delta << 16 | (keys & 0xFFFF),
            wsys_point_lparam(e.x_root, e.y_root));
    return;
  }
  if (press && xs->focus != id && !xs->capture) take_focus(*win);
  if (e.button == Button1) {
    if (!press) {
      deliver(id, WSYS_LBUTTONUP, keys & ~WSYS_MK_LBUTTON, wsys_point_lparam(x, y));
      return;
    }
    xs->press_x = e.x_root;
    xs->press_y = e.y_root;
    int32_t hit = static_cast<int32_t>(
        deliver(id, WSYS_NCHITTEST, 0, wsys_point_lparam(e.x_root, e.y_root)));
    if (!find_window(id)) return;
    if (hit != WSYS_HTCLIENT && hit != 0) {
      deliver(id, WSYS_NCLBUTTONDOWN, static_cast<uintptr_t>(hit),
              wsys_point_lparam(e.x_root, e.y_root));
      return;
    }
    bool dbl = win->double_clicks && xs->last_click_window == id &&
               e.time - xs->last_click_time <= 500 && std::abs(e.x_root - xs->last_click_x) <= 2 &&
               std::abs(e.y_root - xs->last_click_y) <= 2;
    xs->last_click_window = dbl ? 0 : id;
    xs->last_click_time = e.time;
    xs->last_click_x = e.x_root;
    xs->last_click_y = e.y_root;
    deliver(id, dbl ? WSYS_LBUTTONDBLCLK : WSYS_LBUTTONDOWN, keys | WSYS_MK_LBUTTON,
            wsys_point_lparam(x, y));
  } else if (e.button == Button3) {
    deliver(id, press ? WSYS_RBUTTONDOWN : WSYS_RBUTTONUP,
            press ? keys | WSYS_MK_RBUTTON : keys & ~WSYS_MK_RBUTTON, wsys_point_lparam(x, y));
  } else if (e.button == Button2) {
    deliver(id, press ? WSYS_MBUTTONDOWN : WSYS_MBUTTONUP,
            press ? keys | WSYS_MK_MBUTTON : keys & ~WSYS_MK_MBUTTON, wsys_point_lparam(x, y));
  }
}

void handle_raw(XGenericEventCookie& cookie) {
  if (!XGetEventData(xs->display, &cookie)) return;
  const XIRawEvent* raw = static_cast<const XIRawEvent*>(cookie.data);
  wsys_raw_mouse r{};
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
      r.wheel_delta = raw->detail == 4 ? 120 : -120;
    }
  }
  XFreeEventData(xs->display, &cookie);
  if (r.dx == 0 && r.dy == 0 && r.button_flags == 0) return;
  for (auto& [id, w] : xs->windows) {
    if (!w->raw_mouse) continue;
    deliver(id, WSYS_INPUT, 0, reinterpret_cast<intptr_t>(&r));
    break;
  }
}

void handle_event(XEvent& e) {
  if (e.type == GenericEvent) {
    if (e.xcookie.extension == xs->xi_opcode) handle_raw(e.xcookie);
    return;
  }
  if (x11_clipboard_event(xs->display, e)) return;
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
      xs->pointer_in = win->id;
      deliver(win->id, WSYS_MOUSEMOVE, mouse_keys(e.xmotion.state), wsys_point_lparam(x, y));
      break;
    }
    case LeaveNotify:
      if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior &&
          !xs->moving.window) {
        if (x_window* win = find_xid(e.xcrossing.window)) {
          if (xs->pointer_in == win->id) xs->pointer_in = 0;
          deliver(win->id, WSYS_MOUSELEAVE, 0, 0);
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
      deliver(win->id, WSYS_ACTIVATE, 1, static_cast<intptr_t>(old));
      deliver(win->id, WSYS_SETFOCUS, old, 0);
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
      deliver(win->id, WSYS_KILLFOCUS, next, 0);
      deliver(win->id, WSYS_ACTIVATE, 0, static_cast<intptr_t>(next));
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
      }
      break;
    case UnmapNotify:
      if (x_window* win = find_xid(e.xunmap.window)) win->mapped = false;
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
        change_window_pos(*win, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          WSYS_SWP_NOZORDER | WSYS_SWP_NOACTIVATE);
      }
      break;
    }
    case PropertyNotify:
      if (x_window* win = find_xid(e.xproperty.window))
        if (e.xproperty.atom == xs->net_frame_extents) read_frame_extents(*win);
      break;
    case ClientMessage:
      if (static_cast<Atom>(e.xclient.message_type) == xs->wm_protocols &&
          static_cast<Atom>(e.xclient.data.l[0]) == xs->wm_delete) {
        if (x_window* win = find_xid(e.xclient.window))
          deliver(win->id, WSYS_SYSCOMMAND, WSYS_SC_CLOSE, 0);
      }
      break;
    default:
      break;
  }
}

int deliver_posted() {
  std::deque<posted_message> batch;
  batch.swap(xs->posted);
  for (const posted_message& m : batch) deliver(m.window, m.message, m.wparam, m.lparam);
  return static_cast<int>(batch.size());
}

int run_timers() {
  uint64_t now = now_ms();
  std::vector<x_timer> due;
  for (x_timer& t : xs->timers)
    if (t.due <= now) {
      due.push_back(t);
      t.due = now + std::max<uint32_t>(t.interval, 1);
    }
  for (const x_timer& t : due) deliver(t.window, WSYS_TIMER, t.number, 0);
  return static_cast<int>(due.size());
}

int paint_dirty() {
  int painted = 0;
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows)
    if (w->dirty && w->mapped) ids.push_back(id);
  for (wsys_window id : ids) {
    deliver(id, WSYS_PAINT, 0, 0);
    painted++;
    if (x_window* w = find_window(id)) w->dirty = false;  // a procedure that did not paint
  }
  return painted;
}

const char* cursor_name(int32_t id) {
  switch (id) {
    case 32513: return "xterm";
    case 32514: return "watch";
    case 32642: return "bottom_right_corner";
    case 32643: return "bottom_left_corner";
    case 32644: return "sb_h_double_arrow";
    case 32645: return "sb_v_double_arrow";
    case 32646: return "fleur";
    case 32649: return "hand2";
    default: return "left_ptr";
  }
}

unsigned int cursor_font_shape(int32_t id) {
  switch (id) {
    case 32513: return XC_xterm;
    case 32514: return XC_watch;
    case 32642: return XC_bottom_right_corner;
    case 32643: return XC_bottom_left_corner;
    case 32644: return XC_sb_h_double_arrow;
    case 32645: return XC_sb_v_double_arrow;
    case 32646: return XC_fleur;
    case 32649: return XC_hand2;
    default: return XC_left_ptr;
  }
}

Cursor cursor_of(int32_t id) {
  auto it = xs->cursors.find(id);
  if (it != xs->cursors.end()) return it->second;
  Cursor c = XcursorLibraryLoadCursor(xs->display, cursor_name(id));
  if (!c) c = XCreateFontCursor(xs->display, cursor_font_shape(id));
  xs->cursors[id] = c;
  return c;
}

// wsys back-end functions.
int backend_set_clipboard(uint32_t format, std::span<const uint8_t> block) {
  return x11_clipboard_set(xs->display, format, block);
}
int backend_get_window_rect(wsys_window w, wsys_rect& r) { return x11_get_window_rect(w, r); }
int backend_get_window_frame(wsys_window w, wsys_frame& f) { return x11_get_window_frame(w, f); }
void backend_set_focus(wsys_window w) { x11_set_focus(w); }
wsys_window backend_main_window() { return xs ? xs->main : 0; }
int backend_run_file_dialog(const wsys_file_dialog_request&, std::u16string&) {
  return -1;  // no file dialog on X yet: the caller sees a cancel
}

const wsys_backend x11_functions = {backend_set_clipboard, backend_get_window_rect,
                                    backend_get_window_frame, backend_set_focus,
                                    backend_main_window, backend_run_file_dialog};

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
  x11_clipboard_open(d, xs->root);
  return true;
}

void x11_close() {
  if (!xs) return;
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows) ids.push_back(id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) x11_destroy_window(*it);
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

wsys_window x11_create_window(const x11_window_params& p) {
  if (!xs) return 0;
  auto win = std::make_unique<x_window>();
  win->id = ++xs->next_id;
  win->owner = p.owner;
  win->decorated = p.decorated;
  win->double_clicks = p.double_clicks;
  win->proc = p.proc;
  win->user = p.user;
  win->rect = p.rect;
  win->width = std::max(p.rect.right - p.rect.left, 1);
  win->height = std::max(p.rect.bottom - p.rect.top, 1);
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(xs->display, xs->screen);
  a.bit_gravity = NorthWestGravity;
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                 ExposureMask | StructureNotifyMask | PropertyChangeMask;
  unsigned long mask = CWEventMask | CWBitGravity | (p.decorated ? CWBackPixel : 0);
  win->xid = XCreateWindow(xs->display, xs->root, p.rect.left, p.rect.top,
                           static_cast<unsigned>(win->width), static_cast<unsigned>(win->height),
                           0, xs->depth, InputOutput, xs->visual, mask, &a);
  if (!win->xid) return 0;
  Display* d = xs->display;
  XSetWMProtocols(d, win->xid, &xs->wm_delete, 1);
  XClassHint cls;
  std::string name(p.class_name ? p.class_name : "");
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
  x_window* owner = find_window(p.owner);
  if (owner) XSetTransientForHint(d, win->xid, owner->xid);
  if (!p.decorated) {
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
  hints.x = p.rect.left;
  hints.y = p.rect.top;
  hints.width = win->width;
  hints.height = win->height;
  hints.win_gravity = NorthWestGravity;
  XSetWMNormalHints(d, win->xid, &hints);
  if (xs->im)
    win->ic = XCreateIC(xs->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                        XNClientWindow, win->xid, XNFocusWindow, win->xid, nullptr);
  XDefineCursor(d, win->xid, cursor_of(32512));
  make_buffer(*win);
  wsys_window id = win->id;
  xs->by_xid[win->xid] = id;
  xs->windows.emplace(id, std::move(win));
  if (p.decorated && xs->main == 0 && p.owner == 0) xs->main = id;
  if (deliver(id, WSYS_CREATE, 0, 0) == -1) {
    x11_destroy_window(id);
    return 0;
  }
  return find_window(id) ? id : 0;
}

void x11_destroy_window(wsys_window w) {
  x_window* win = find_window(w);
  if (!win) return;
  deliver(w, WSYS_DESTROY, 0, 0);
  deliver(w, WSYS_NCDESTROY, 0, 0);
  win = find_window(w);
  if (!win) return;
  auto it = xs->windows.find(w);
  std::unique_ptr<x_window> owned = std::move(it->second);
  xs->windows.erase(it);
  xs->by_xid.erase(owned->xid);
  std::erase_if(xs->timers, [w](const x_timer& t) { return t.window == w; });
  std::erase_if(xs->posted, [w](const posted_message& m) { return m.window == w; });
  if (xs->focus == w) xs->focus = 0;
  if (xs->capture == w) xs->capture = 0;
  if (xs->pointer_in == w) xs->pointer_in = 0;
  if (xs->moving.window == w) xs->moving = size_move{};
  if (xs->main == w) xs->main = 0;
  if (owned->ic) XDestroyIC(owned->ic);
  free_buffer(owned->buffer);
  XDestroyWindow(xs->display, owned->xid);
  xs->destroyed.push_back(std::move(owned));
}

bool x11_window_exists(wsys_window w) { return find_window(w) != nullptr; }

void* x11_window_user(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->user : nullptr;
}

void x11_set_window_user(wsys_window w, void* user) {
  if (x_window* win = find_window(w)) win->user = user;
}

wsys_window x11_window_owner(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->owner : 0;
}

void x11_for_each_window(void (*callback)(wsys_window, void*), void* context) {
  if (!xs) return;
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows) ids.push_back(id);
  for (wsys_window id : ids)
    if (find_window(id)) callback(id, context);
}

void x11_show_window(wsys_window w, bool visible) {
  x_window* win = find_window(w);
  if (!win || win->visible == visible) return;
  win->visible = visible;
  if (visible) {
    XMapRaised(xs->display, win->xid);
    take_focus(*win);
  } else {
    XUnmapWindow(xs->display, win->xid);
  }
}

void x11_set_window_pos(wsys_window w, int32_t x, int32_t y, int32_t cx, int32_t cy,
                        uint32_t flags) {
  if (x_window* win = find_window(w)) change_window_pos(*win, x, y, cx, cy, flags);
}

int x11_get_window_rect(wsys_window w, wsys_rect& rect) {
  x_window* win = find_window(w);
  if (!win) return -1;
  rect = win->rect;
  return 0;
}

int x11_get_client_rect(wsys_window w, wsys_rect& rect) {
  x_window* win = find_window(w);
  if (!win) return -1;
  int32_t l = win->rect.left + win->extent_left, t = win->rect.top + win->extent_top;
  rect = {l, t, l + win->width, t + win->height};
  return 0;
}

int x11_get_window_frame(wsys_window w, wsys_frame& frame) {
  x_window* win = find_window(w);
  if (!win) return -1;
  frame.border_x = win->extent_left;
  frame.border_y = win->extent_bottom;
  frame.caption = std::max(win->extent_top - win->extent_bottom, 0);
  return 0;
}

void x11_set_opacity(wsys_window w, uint8_t alpha) {
  x_window* win = find_window(w);
  if (!win) return;
  long value = static_cast<long>(static_cast<uint32_t>(alpha) * 0x01010101u);
  set_cardinal(win->xid, xs->net_wm_opacity, &value, 1);
}

void x11_set_title(wsys_window w, const char* utf8) {
  x_window* win = find_window(w);
  if (!win) return;
  XChangeProperty(xs->display, win->xid, xs->net_wm_name, xs->utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8), static_cast<int>(strlen(utf8)));
  XStoreName(xs->display, win->xid, utf8);
}

void x11_invalidate(wsys_window w, const wsys_rect* rect) {
  x_window* win = find_window(w);
  if (!win) return;
  add_dirty(*win, rect ? *rect : wsys_rect{0, 0, win->width, win->height});
}

bool x11_begin_paint(wsys_window w, x11_paint& paint) {
  x_window* win = find_window(w);
  if (!win || !win->buffer.image) return false;
  make_buffer(*win);
  back_buffer& b = win->buffer;
  size_t count = static_cast<size_t>(std::max(b.width, 1)) * std::max(b.height, 1);
  paint.pixels = std::span<uint32_t>(reinterpret_cast<uint32_t*>(b.image->data), count);
  paint.width = std::max(b.width, 1);
  paint.height = std::max(b.height, 1);
  paint.update = win->dirty ? win->dirty_rect : wsys_rect{0, 0, 0, 0};
  win->painting = true;
  return true;
}

void x11_end_paint(wsys_window w) {
  x_window* win = find_window(w);
  if (!win || !win->painting) return;
  win->painting = false;
  if (win->dirty) put_pixels(*win, win->dirty_rect);
  win->dirty = false;
}

void x11_update_windows() {
  if (xs) paint_dirty();
}

void x11_set_focus(wsys_window w) {
  if (x_window* win = find_window(w)) take_focus(*win);
}

wsys_window x11_focus() { return xs ? xs->focus : 0; }

void x11_set_capture(wsys_window w) {
  if (find_window(w)) xs->capture = w;
}

void x11_release_capture() {
  if (xs) xs->capture = 0;
}

void x11_set_cursor(wsys_window w, int32_t cursor_id) {
  x_window* win = find_window(w);
  if (!win || win->cursor_id == cursor_id) return;
  win->cursor_id = cursor_id;
  XDefineCursor(xs->display, win->xid, cursor_of(cursor_id));
}

bool x11_set_raw_mouse(wsys_window w, bool enabled) {
  x_window* win = find_window(w);
  if (!win || xs->xi_opcode < 0) return false;
  win->raw_mouse = enabled;
  bool any = false;
  for (auto& [id, other] : xs->windows) any = any || other->raw_mouse;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (any) {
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

void x11_set_timer(wsys_window w, uint32_t timer, uint32_t ms) {
  if (!find_window(w)) return;
  x11_kill_timer(w, timer);
  xs->timers.push_back({w, timer, ms, now_ms() + ms});
}

void x11_kill_timer(wsys_window w, uint32_t timer) {
  if (!xs) return;
  std::erase_if(xs->timers,
                [&](const x_timer& t) { return t.window == w && t.number == timer; });
}

int x11_post_message(wsys_window w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!find_window(w)) return 0;
  xs->posted.push_back({w, message, wparam, lparam});
  return 1;
}

intptr_t x11_send_message(wsys_window w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return deliver(w, message, wparam, lparam);
}

intptr_t x11_default_proc(wsys_window w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  x_window* win = find_window(w);
  if (!win) return 0;
  switch (message) {
    case WSYS_NCHITTEST:
      return WSYS_HTCLIENT;
    case WSYS_NCLBUTTONDOWN: {
      int32_t hit = static_cast<int32_t>(wparam);
      if (hit == WSYS_HTCAPTION || (hit >= WSYS_HTLEFT && hit <= WSYS_HTBOTTOMRIGHT)) {
        // From the press itself: the pointer may be elsewhere by now.
        xs->moving = {w, hit, xs->press_x, xs->press_y, win->rect};
      }
      return 0;
    }
    case WSYS_SYSKEYDOWN:
      if (wparam == 0x73) deliver(w, WSYS_SYSCOMMAND, WSYS_SC_CLOSE, 0);  // Alt+F4
      return 0;
    case WSYS_SYSCOMMAND:
      if ((wparam & 0xFFF0) == WSYS_SC_CLOSE) deliver(w, WSYS_CLOSE, 0, 0);
      return 0;
    case WSYS_CLOSE:
      x11_destroy_window(w);
      return 0;
    case WSYS_PAINT:
      win->dirty = false;
      return 0;
    default:
      return 0;
  }
}

int x11_pump(int timeout_ms) {
  if (!xs) return 0;
  Display* d = xs->display;
  bool idle = XPending(d) == 0 && xs->posted.empty();
  if (idle && timeout_ms > 0) {
    bool dirty = false;
    for (auto& [id, w] : xs->windows) dirty = dirty || (w->dirty && w->mapped);
    if (!dirty) {
      int64_t wait = timeout_ms;
      uint64_t now = now_ms();
      for (const x_timer& t : xs->timers)
        wait = std::min<int64_t>(wait, t.due > now ? static_cast<int64_t>(t.due - now) : 0);
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (wait > 0) poll(&p, 1, static_cast<int>(wait));
    }
  }
  int handled = 0;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    handled++;
    if (XFilterEvent(&e, None)) continue;
    handle_event(e);
  }
  handled += deliver_posted();
  handled += run_timers();
  handled += paint_dirty();
  XFlush(d);
  xs->destroyed.clear();
  return handled;
}

void x11_sync() {
  if (xs) XSync(xs->display, False);
}

int x11_monitor_work_area(const wsys_rect& rect, wsys_rect& out) {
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

unsigned long x11_native_window(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->xid : 0;
}
