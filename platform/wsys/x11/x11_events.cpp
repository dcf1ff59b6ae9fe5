// The X back end's event loop: X events become wsys messages for the
// toolkit (mouse, keys with their characters, focus and activation,
// exposure, the manager's moves, iconifies and closes, raw mouse), our own
// move and resize loop runs here, and invalid windows are painted.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wsys/x11/x11.h"
#include "platform/wsys/clipboard_text.h"
#include "platform/wsys/x11/x11_clipboard.h"
#include "platform/wsys/x11/x11_drop.h"
#include "platform/wsys/x11/x11_internal.h"

using namespace x11_internal;

namespace {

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

// The modifier bits after a key event: X's state is the one before it, so
// a Shift, Ctrl or Alt key's own press is not in it yet and its release still is.
uint32_t held_after_key(const XKeyEvent& e, KeySym sym, bool press) {
  uint32_t held = held_of(e.state);
  uint32_t own = 0;
  if (sym == XK_Shift_L || sym == XK_Shift_R) own = WSYS_HELD_SHIFT;
  if (sym == XK_Control_L || sym == XK_Control_R) own = WSYS_HELD_CTRL;
  if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
    own = WSYS_HELD_ALT;
  return press ? held | own : held & ~own;
}

void handle_key(XKeyEvent& e, bool press) {
  x_window* win = find_window(xs->focus);
  if (!win) win = find_xid(e.window);
  if (!win) return;
  wsys_window id = win->id;
  KeySym sym = XLookupKeysym(&e, 0);
  uint32_t vk = x11_virtual_key(sym);
  uint32_t scan = e.keycode >= 8 ? e.keycode - 8 : 0;
  const uint32_t held = held_after_key(e, sym, press);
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
    m.held = held;
    deliver(id, m);
    return;
  }
  if (vk != 0) {
    wsys_message m =
        message_of(alt || vk == 0x12 || vk == 0x79 ? WSYS_SYSKEY_DOWN : WSYS_KEY_DOWN);
    m.key = vk;
    m.scan = scan;
    m.held = held;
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
  for (char16_t u : utf16_units_of_utf8(std::string_view(text, static_cast<size_t>(n)))) {
    wsys_message m = message_of(WSYS_CHAR);
    m.key = u;
    m.scan = scan;
    m.held = held;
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

// True when the manager's _NET_WM_STATE of the window says maximised both ways.
bool state_maximized(Window xid) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool vert = false, horz = false;
  if (XGetWindowProperty(xs->display, xid, xs->net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; i++) {
        vert = vert || atoms[i] == xs->net_wm_max_vert;
        horz = horz || atoms[i] == xs->net_wm_max_horz;
      }
    }
    XFree(data);
  }
  return vert && horz;
}

void handle_event(XEvent& e) {
  if (e.type == GenericEvent) {
    if (e.xcookie.extension == xs->xi_opcode) handle_raw(e.xcookie);
    return;
  }
  if (x11_clipboard_event(xs->display, e)) return;
  if (x11_drop_event(e)) return;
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
      if (x_window* win = find_xid(e.xexpose.window)) {
        ++win->damage;
        add_dirty(*win, {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                         e.xexpose.y + e.xexpose.height});
      }
      break;
    case MapNotify:
      if (x_window* win = find_xid(e.xmap.window)) {
        win->mapped = true;
        ++win->damage;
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
        } else if (e.xproperty.atom == xs->net_wm_state && win->decorated) {
          const bool maximized = state_maximized(win->xid);
          if (maximized && !win->maximized) {
            // The manager maximised it (its geometry may have come first):
            // the procedure hears the maximise, then a position change it
            // answers with its own maximised rectangle.
            win->maximized = true;
            const wsys_window id = win->id;
            wsys_message m = message_of(WSYS_MAXIMIZE);
            deliver(id, m);
            if (x_window* w = find_window(id)) change_window_pos(*w, w->rect, 0);
          } else if (!maximized) {
            win->maximized = false;
          }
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

// The wake of the pump's wait: a counter other threads add to. It lives as
// long as the process, so a late wake never writes to a closed descriptor.
int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// Takes the wakes given so far (the work they announce is done after the pump).
void drain_wakes() {
  uint64_t count;
  if (wake_fd() >= 0) (void)!read(wake_fd(), &count, sizeof count);
}

}  // namespace

void x11_wake() {
  const uint64_t one = 1;
  if (wake_fd() >= 0) (void)!write(wake_fd(), &one, sizeof one);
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
    // The wakes are drained only after the wait: a post that the caller's
    // look at its queue missed has left the counter readable, so the poll
    // returns at once instead of sleeping past it.
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    if (!dirty && wait > 0) poll(p, wake_fd() >= 0 ? 2 : 1, static_cast<int>(wait));
  }
  drain_wakes();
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
