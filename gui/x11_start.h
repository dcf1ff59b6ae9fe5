// The toolkit on the platform's display (the X one here, through
// wsys_platform_display): the display's windows installed, the client's
// main window made (class "C", the owner of every dialog) and the toolkit
// started against it on the calling thread, which becomes the main thread.
#pragma once

#include "platform/wsys/wsys.h"

// Opens the display (nullptr: $DISPLAY) and shows the main window at rect
// (the frame's outside; an empty rect: three quarters of the work area,
// centred); dialog positions are relative to its client area by the frame
// offset taken from it. 0 when there is no display.
wsys_window gui_start_on_x11(const char* display, wsys_rect rect, const char* title);
// One turn of the main loop: display events and paints, then the toolkit's
// queue and timers; waits up to timeout_ms (less when a dialog timer is due
// first) for something to do, and a post from another thread ends the
// wait. How many it handled.
int gui_x11_step(int timeout_ms);
// Forgets the toolkit's windows, closes the display and puts the headless
// back end back.
void gui_stop_x11();
// True while the display is open.
bool gui_display_open();
