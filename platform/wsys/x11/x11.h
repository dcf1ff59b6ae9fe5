// The X back end: one display connection used by the main thread only.
// Windows are our own numbers; each has a window procedure that receives
// the messages of wsys_messages.h. The back end keeps the toolkit's
// contracts without leaning on a window manager: dialogs are owned,
// undecorated windows (_NET_WM_* hints) moved and sized by our own loop,
// so every position goes through the procedure's WINDOWPOSCHANGING first
// and the window ends exactly where the procedure put it. Pixels reach the
// screen from a 32-bit back buffer per window (XShm when the server has it).
#pragma once

#include <cstdint>
#include <span>

#include "platform/wsys/wsys.h"
#include "platform/wsys/wsys_messages.h"

struct x11_window_params {
  wsys_window owner = 0;      // dialogs: the main window
  bool decorated = false;     // the main window: framed by the window manager
  wsys_rect rect{};           // screen rectangle (the frame's outside when decorated)
  const char* class_name = "";  // WM_CLASS
  wsys_window_proc proc = nullptr;
  void* user = nullptr;       // the window's extra slot
  bool double_clicks = true;  // presses within the double-click time give DBLCLK
};

// Opens the display (nullptr: $DISPLAY); false when there is none.
bool x11_open(const char* display_name);
// Destroys every window and closes the display.
void x11_close();
bool x11_is_open();
// The back end's wsys functions (valid while the display is open).
const wsys_backend& x11_backend();
// The connection's file descriptor, for waiting beside other sources.
int x11_connection_fd();

// Creates a window (hidden); its procedure gets WSYS_CREATE first, and a
// result of -1 refuses it (0 returned, nothing left behind).
wsys_window x11_create_window(const x11_window_params& params);
// WSYS_DESTROY and WSYS_NCDESTROY, then the window goes.
void x11_destroy_window(wsys_window window);
bool x11_window_exists(wsys_window window);
void* x11_window_user(wsys_window window);
void x11_set_window_user(wsys_window window, void* user);
wsys_window x11_window_owner(wsys_window window);
// Every window in creation order (EnumWindows).
void x11_for_each_window(void (*callback)(wsys_window window, void* context), void* context);

// Maps (visible) or unmaps the window; a shown dialog takes the focus.
void x11_show_window(wsys_window window, bool visible);
// The position change: the procedure sees WSYS_WINDOWPOSCHANGING with the
// request, then what it left is applied (SWP_NOMOVE / SWP_NOSIZE keep that part).
void x11_set_window_pos(wsys_window window, int32_t x, int32_t y, int32_t cx, int32_t cy,
                        uint32_t flags);
// Screen rectangle (the frame's outside for a decorated window); 0 or -1.
int x11_get_window_rect(wsys_window window, wsys_rect& rect);
// Client area's screen rectangle; 0 or -1.
int x11_get_client_rect(wsys_window window, wsys_rect& rect);
// The frame a window manager put around a decorated window (0 without one).
int x11_get_window_frame(wsys_window window, wsys_frame& frame);
// Whole-window opacity, 0..255 (_NET_WM_WINDOW_OPACITY, shown by a compositor).
void x11_set_opacity(wsys_window window, uint8_t alpha);
void x11_set_title(wsys_window window, const char* utf8);

// Marks a client rectangle (nullptr: all) for the next WSYS_PAINT.
void x11_invalidate(wsys_window window, const wsys_rect* rect);
// Inside WSYS_PAINT: the window's back buffer (0xAARRGGBB, rows top to
// bottom) and the rectangle to paint; end_paint shows that rectangle.
struct x11_paint {
  std::span<uint32_t> pixels;
  int32_t width, height;
  wsys_rect update;  // right and bottom excluded
};
bool x11_begin_paint(wsys_window window, x11_paint& paint);
void x11_end_paint(wsys_window window);
// Paints every invalid window now (the pump does it when idle).
void x11_update_windows();

// Keyboard focus and capture (the capture sends every mouse message to the window).
void x11_set_focus(wsys_window window);
wsys_window x11_focus();
void x11_set_capture(wsys_window window);
void x11_release_capture();
// The cursor shown over the window: the system's cursor numbers (32512 arrow,
// 32513 I-beam, 32514 wait, 32642..32646 sizing, 32649 hand), from the cursor theme.
void x11_set_cursor(wsys_window window, int32_t cursor_id);
// Raw mouse motion and buttons (XInput2) as WSYS_INPUT to the window; false
// when the server has no XInput2.
bool x11_set_raw_mouse(wsys_window window, bool enabled);
// Puts the pointer at a screen point.
void x11_warp_pointer(int32_t x, int32_t y);

// A one-shot or repeating timer: WSYS_TIMER with its number every ms until killed.
void x11_set_timer(wsys_window window, uint32_t timer, uint32_t ms);
void x11_kill_timer(wsys_window window, uint32_t timer);

// Queues a message for the window (returns 0 when the window does not exist).
int x11_post_message(wsys_window window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t x11_send_message(wsys_window window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// What a procedure calls for messages it does not handle: the move and
// resize loop after WSYS_NCLBUTTONDOWN, Alt+F4 and the close.
intptr_t x11_default_proc(wsys_window window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam);

// Handles every waiting X event, posted message and due timer, then paints;
// waits up to timeout_ms for the first (0: no wait). Returns how many it handled.
int x11_pump(int timeout_ms);
// Every X request sent and answered (tests: the server has seen it all).
void x11_sync();

// The work area (monitor without panels) of the monitor nearest to rect; 0 or -1.
int x11_monitor_work_area(const wsys_rect& rect, wsys_rect& work_area);
// The X window behind our window (tests and the renderer's surface).
unsigned long x11_native_window(wsys_window window);

// Keys: the virtual-key number of a keysym (0 when it has none).
uint32_t x11_virtual_key(unsigned long keysym);
