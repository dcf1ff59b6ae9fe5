// The X back end's own state, shared by its files (not a public header):
// the window records, the display connection and the helpers that both the
// window calls and the event loop use. Main thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/wsys/x11/x11.h"

namespace x11_internal {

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
  uint32_t damage = 0;          // exposes and maps so far
  back_buffer buffer;
  XIC ic = nullptr;
  uint32_t cursor = WSYS_CURSOR_ARROW;
  wsys_caret caret{};
  bool minimized = false;       // a framed window the manager iconified
  bool maximized = false;       // a framed window the manager maximised both ways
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
  std::unordered_map<uint32_t, Cursor> cursors;
  Atom wm_protocols, wm_delete, net_wm_opacity, net_wm_type, net_wm_type_dialog, net_wm_state,
      net_wm_skip_taskbar, net_wm_skip_pager, net_wm_max_vert, net_wm_max_horz, motif_hints, net_frame_extents, net_workarea,
      net_current_desktop, net_wm_pid, net_wm_name, utf8_string;
  int last_error = 0;
};

// The largest window side we make pictures for (a 256 MB back buffer).
constexpr int32_t SIDE_LIMIT = 8192;

// The open display; nullptr when closed.
extern x_state* xs;

uint64_t now_ms();
x_window* find_window(wsys_window w);
x_window* find_xid(Window xid);
// Hands a message to the toolkit when the window still exists.
int64_t deliver(wsys_window w, wsys_message& m);
wsys_message message_of(uint32_t kind);
void make_buffer(x_window& win);
void free_buffer(back_buffer& b);
// Shows the rectangle of the back buffer (cut to it).
void put_pixels(x_window& win, const wsys_rect& r);
void add_dirty(x_window& win, const wsys_rect& r);
Atom atom(const char* name);
int get_cardinals(Window xid, Atom property, long* values, int n);
void read_frame_extents(x_window& win);
// Applies an outer rectangle to the X window.
void apply_rect(x_window& win, wsys_rect r);
// The position hand-shake, then the rectangle the toolkit left is applied.
void change_window_pos(x_window& win, wsys_rect request, uint32_t flags);
void take_focus(x_window& win);
void draw_caret(x_window& win);

}  // namespace x11_internal
