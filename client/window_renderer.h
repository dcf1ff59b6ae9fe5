// The full client's main window on an X display and the GL renderer that
// draws its frames into it. Without a display nothing opens here and the
// client keeps its headless main window with the null renderer.
#pragma once

// Main thread. Opens $DISPLAY and shows the main window; false when there
// is no display.
bool open_window_display();
bool window_display_open();
// The display connection's descriptor for the main loop's wait (-1: none).
int window_display_fd();
// Handles the waiting window events without blocking and hands the main
// window's client size to the renderer.
void pump_window_display();
// Called on the main thread when the main window's close box is used.
void set_window_close_handler(void (*handler)());
// Starts the renderer on the main window with the client's frame
// callbacks: 0, or -1 when no device could be made (traced).
int start_window_renderer();
// Ends the frames and releases the device and its connection.
void stop_window_renderer();
void close_window_display();
