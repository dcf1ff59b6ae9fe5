// The X back end's windows: the display connection, window records with
// their hints, opacity, caret and cursor, the back buffers shown with XShm
// (or XPutImage where the server cannot share memory), work areas from
// XRandR, and the back-end table. The event loop is x11_events.cpp.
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
#include "platform/wsys/x11/x11_drop.h"
#include "platform/wsys/x11/x11_internal.h"

namespace x11_internal {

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

// The caret: a solid bar over the picture where the toolkit put it.
void draw_caret(x_window& win) {
  const wsys_caret& c = win.caret;
  if (!c.shown || !win.caret_on || !win.mapped || c.width <= 0 || c.height <= 0) return;
  GC gc = DefaultGC(xs->display, xs->screen);
  XSetForeground(xs->display, gc, BlackPixel(xs->display, xs->screen));
  XFillRectangle(xs->display, win.xid, gc, c.x, c.y, static_cast<unsigned>(c.width),
                 static_cast<unsigned>(c.height));
}

}  // namespace x11_internal

using namespace x11_internal;

namespace {

// A cursor of no visible pixel (a 1 x 1 pixmap with an empty mask).
Cursor empty_cursor() {
  Pixmap p = XCreatePixmap(xs->display, xs->root, 1, 1, 1);
  if (!p) return 0;
  GC gc = XCreateGC(xs->display, p, 0, nullptr);
  XSetForeground(xs->display, gc, 0);
  XFillRectangle(xs->display, p, gc, 0, 0, 1, 1);
  XFreeGC(xs->display, gc);
  XColor black{};
  Cursor c = XCreatePixmapCursor(xs->display, p, p, &black, &black, 0, 0);
  XFreePixmap(xs->display, p);
  return c;
}

Cursor cursor_of(uint32_t shape) {
  auto it = xs->cursors.find(shape);
  if (it != xs->cursors.end()) return it->second;
  // The theme's names first (Xcursor), then the core font's shape.
  struct named {
    const char* names[2];
    unsigned int font_shape;
  };
  named n;
  switch (shape) {
    case WSYS_CURSOR_IBEAM: n = {{"xterm", nullptr}, XC_xterm}; break;
    case WSYS_CURSOR_WAIT: n = {{"watch", nullptr}, XC_watch}; break;
    case WSYS_CURSOR_NO: n = {{"not-allowed", "crossed_circle"}, XC_circle}; break;
    case WSYS_CURSOR_HAND: n = {{"hand2", nullptr}, XC_hand2}; break;
    default: n = {{"left_ptr", nullptr}, XC_left_ptr}; break;
  }
  Cursor c = 0;
  if (shape == WSYS_CURSOR_NONE) {
    c = empty_cursor();
  } else {
    for (const char* name : n.names)
      if (name && !c) c = XcursorLibraryLoadCursor(xs->display, name);
    if (!c) c = XCreateFontCursor(xs->display, n.font_shape);
  }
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
  x11_drop_forget(w);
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

// X has no file dialog of its own: the toolkit's runs.
int backend_run_file_dialog(const wsys_file_dialog_request& request, std::u16string& chosen) {
  return wsys_run_file_dialog_runner(request, chosen);
}

int backend_get_clipboard(uint32_t format, std::vector<uint8_t>& block) {
  return xs ? x11_clipboard_get(xs->display, format, block) : -1;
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
    backend_set_cursor,      backend_get_work_area,    backend_get_clipboard,
    x11_drop_register,       x11_warp_pointer};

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
  xs->net_wm_max_vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
  xs->net_wm_max_horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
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
  wsys_set_wake(x11_wake);
  return true;
}

void x11_close() {
  if (!xs) return;
  wsys_set_wake(nullptr);
  std::vector<wsys_window> ids;
  for (auto& [id, w] : xs->windows) ids.push_back(id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) destroy_x_window(*it);
  xs->destroyed.clear();
  for (auto& [id, c] : xs->cursors) XFreeCursor(xs->display, c);
  x11_clipboard_close(xs->display);
  x11_drop_close();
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

void x11_sync() {
  if (xs) XSync(xs->display, False);
}

unsigned long x11_native_window(wsys_window w) {
  x_window* win = find_window(w);
  return win ? win->xid : 0;
}

void* x11_native_display() { return xs ? xs->display : nullptr; }
