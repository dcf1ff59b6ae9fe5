// The X back end: one display connection used by the main thread only.
// Windows are our own numbers; their input becomes wsys_message records
// handed to the installed message handler (wsys_deliver). The back end
// keeps the toolkit's contracts without leaning on a window manager:
// dialogs are owned, undecorated windows (_NET_WM_* hints) moved and sized
// by our own loop, so every step goes through WSYS_POSITION_CHANGING first
// and the window ends exactly where the handler put it. Pixels reach the
// screen from a 32-bit back buffer per window (XShm when the server has it).
#pragma once

#include <cstdint>

#include "platform/wsys/wsys.h"

// Opens the display (nullptr: $DISPLAY); false when there is none.
bool x11_open(const char* display_name);
// Destroys every window and closes the display.
void x11_close();
bool x11_is_open();
// The back end's functions (install with wsys_set_backend while open).
const wsys_backend& x11_backend();
// The connection's file descriptor, for waiting beside other sources.
int x11_connection_fd();

// The client's main window: framed by the window manager, WM_CLASS "C";
// it becomes the back end's main window. rect is the frame's outside.
wsys_window x11_create_main_window(wsys_rect rect, const char* title);
// True when an EWMH window manager runs on the display.
bool x11_window_manager_running();
// True once the manager has said which frame it puts around the window.
bool x11_frame_known(wsys_window window);
bool x11_window_exists(wsys_window window);
wsys_window x11_window_owner(wsys_window window);
// Client area's screen rectangle; 0 or -1.
int x11_get_client_rect(wsys_window window, wsys_rect& rect);
// A position change as the user's move would make it: the handler sees
// WSYS_POSITION_CHANGING and what it leaves is applied.
void x11_request_window_rect(wsys_window window, wsys_rect rect, uint32_t flags);

// Raw mouse motion and buttons (XInput2), relative, to the handler below;
// false when the server has no XInput2. Button flags: 0x1 left down, 0x4
// right down, 0x400 wheel (delta in wheel).
using x11_raw_mouse = wsys_raw_mouse;
bool x11_set_raw_mouse(void (*handler)(const x11_raw_mouse& raw));
// Puts the pointer at a screen point.
void x11_warp_pointer(int32_t x, int32_t y);

// Handles every waiting X event, then paints the invalid windows (WSYS_PAINT);
// waits up to timeout_ms for the first (0: no wait) or for a wake. How many
// it handled.
int x11_pump(int timeout_ms);
// Any thread: ends the pump's current or next wait (the back end's wsys
// wake while the display is open).
void x11_wake();
// Every X request sent and answered (tests: the server has seen it all).
void x11_sync();

// The X window behind our window and the connection it lives on (tests,
// and the renderer's surface on the main window).
unsigned long x11_native_window(wsys_window window);
void* x11_native_display();
// A second connection to the open display (a Display*, nullptr when none
// opens), for a render thread: window ids hold across connections.
void* x11_open_render_connection();
void x11_close_render_connection(void* connection);
// The refresh of the screen's first active output (RandR), millihertz; 0
// when unknown.
uint32_t x11_refresh_millihertz();
// How often the window was exposed or mapped so far.
uint32_t x11_damage_count(wsys_window window);
// The X back end as the platform's display (wsys_platform_display).
const wsys_display& x11_display();

// Keys: the virtual-key number of a keysym (0 when it has none).
uint32_t x11_virtual_key(unsigned long keysym);
