// The toolkit on an X display: the X back end installed, the client's main
// window made (class "C", the owner of every dialog) and the toolkit
// started against it on the calling thread, which becomes the main thread.
#pragma once

#include "platform/wsys/wsys.h"

// Opens the display (nullptr: $DISPLAY) and shows the main window at rect
// (the frame's outside; an empty rect: three quarters of the work area,
// centred); dialog positions are relative to its client area by the frame
// offset taken from it. 0 when there is no display.
wsys_window gui_start_on_x11(const char* display, wsys_rect rect, const char* title);
// One turn of the main loop: X events and paints, then the toolkit's queue
// and timers; waits up to timeout_ms (less when a dialog timer is due first)
// for something to do, and a post from another thread ends the wait. How
// many it handled.
int gui_x11_step(int timeout_ms);
// Forgets the toolkit's windows, closes the display and puts the headless
// back end back.
void gui_stop_x11();
// A second connection to the open display (a Display*, nullptr when none
// opens), for the render thread: the toolkit's connection belongs to the
// main thread, and window ids hold across connections.
void* gui_x11_open_render_display();
void gui_x11_close_render_display(void* display);
