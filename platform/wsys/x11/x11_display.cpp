// The X back end as the platform's display: the record the layers above
// use, the render thread's second connection and the screen's refresh.
#include "platform/wsys/x11/x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/wsys/x11/x11_internal.h"

using namespace x11_internal;

void* x11_open_render_connection() {
  Display* d = static_cast<Display*>(x11_native_display());
  if (!d) return nullptr;
  return XOpenDisplay(DisplayString(d));
}

void x11_close_render_connection(void* connection) {
  if (connection) XCloseDisplay(static_cast<Display*>(connection));
}

uint32_t x11_refresh_millihertz() {
  if (!xs) return 0;
  XRRScreenResources* r = XRRGetScreenResourcesCurrent(xs->display, xs->root);
  if (!r) return 0;
  uint32_t refresh = 0;
  for (int i = 0; i < r->ncrtc && refresh == 0; ++i) {
    XRRCrtcInfo* c = XRRGetCrtcInfo(xs->display, r, r->crtcs[i]);
    if (!c) continue;
    for (int m = 0; c->mode != None && m < r->nmode; ++m) {
      const XRRModeInfo& mode = r->modes[m];
      if (mode.id != c->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
      refresh = uint32_t(double(mode.dotClock) * 1000.0 / (double(mode.hTotal) * mode.vTotal));
    }
    XRRFreeCrtcInfo(c);
  }
  XRRFreeScreenResources(r);
  return refresh;
}

uint32_t x11_damage_count(wsys_window window) {
  x_window* win = find_window(window);
  return win ? win->damage : 0;
}

namespace {

wsys_native_window native_window(void* connection, wsys_window window) {
  wsys_native_window n;
  n.display = connection ? connection : x11_native_display();
  n.window = x11_native_window(window);
  if (n.display && n.window) n.kind = WSYS_NATIVE_X11;
  return n;
}

const wsys_display display_functions = {
    x11_open,
    x11_close,
    x11_backend,
    x11_connection_fd,
    x11_create_main_window,
    x11_window_manager_running,
    x11_frame_known,
    x11_get_client_rect,
    x11_pump,
    x11_set_raw_mouse,
    x11_open_render_connection,
    x11_close_render_connection,
    native_window,
    [](wsys_window) { return x11_refresh_millihertz(); },
    x11_damage_count,
};

}  // namespace

const wsys_display& x11_display() { return display_functions; }
const wsys_display& wsys_platform_display() { return display_functions; }
