// The full client's main window on an X display and the GL renderer that
// draws its frames into it. Without a display nothing opens here and the
// client keeps its headless main window with the null renderer.
#pragma once

#include "platform/wsys/wsys.h"

// Main thread. Opens $DISPLAY and shows the main window, whose input joins
// the client's main event queue; false when there is no display.
bool open_window_display();
bool window_display_open();
// The main window (0 while there is no display).
wsys_window window_main_handle();
// The display connection's descriptor for the main loop's wait (-1: none).
int window_display_fd();
// Handles the waiting window messages without blocking (their client input
// events are posted) and hands the main window's client size to the renderer.
void pump_window_display();
// Starts the renderer on the main window with the client's frame
// callbacks: 0, or -1 when no device could be made (traced).
int start_window_renderer();
// Ends the frames and releases the device and its connection.
void stop_window_renderer();
// Render thread: the window renderer's own frame callbacks (wired in
// client_wiring.cpp): the start-up with the built-in models and sky, the
// main draw with the sky first, the stop that releases them.
void window_frame_start_up();
void window_frame_draw_main();
void window_frame_stop();
void close_window_display();
