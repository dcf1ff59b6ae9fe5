// The Connect window without a display: it takes the pending link (from the
// command line or a move to another server) and connects at once; with no
// link there is no user to choose a server, so the client says so and
// closes; after a failed attempt it closes once the failure is told.
#pragma once

// Opens the window (state 9). With a display it is dialog 4
// (open_connect_dialog); without one the headless steps above.
void open_connect_window();
// Dialog 4: opened, or shown again with its list refilled; a pending link
// that connects at once is connected with the window hidden.
void open_connect_dialog();
// Code 100: the attempt failed (the server is dead or refused). On the
// main thread.
void connect_window_failed();
// Other threads post code 100 instead; the main thread runs what was
// posted (its loop calls this at every turn).
void post_connect_window_failed();
void run_posted_connect_window_codes();
