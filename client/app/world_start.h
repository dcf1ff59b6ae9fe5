// The world (re)start and the client core's side of every frame: the frame
// callbacks the renderer runs (the null renderer without a window system;
// wired in client_wiring.cpp) and the chat client's world step on its
// 100-ms timer.
#pragma once

#include <cstdint>

// The once-per-process steps, then the steps of every (re)start in order,
// for the parts of the world that exist: the view radius from the settings,
// the area-interest tables, the world command queues drained, the pending
// container animations and uploads dropped; the chat client's area report
// armed.
void start_world();

// The start-up every renderer's first callback makes (the cached-texture
// loader, the cloud layers); frame_start attaches the null renderer's back
// end before it.
void frame_start_up();
void frame_start();
// Render thread: the depth range of the frame's current close-view mode
// (the far range while it is off). The frame itself sets it only when the
// mode changes, so a renderer sets it once at start-up.
void apply_frame_close_view();
// The frame counter, then the world-update frame callback.
void frame_update();
// The world-update frame of the render thread over the client's state:
// the world start of state 7, states 15 and 17, outside the world the idle
// camera, in it the 21 world steps with the world tables' appliers.
void world_update_frame();
void frame_draw_shadows();
// The world passes of states 16 and 17 (clouds, particles, transparent
// list, texture detail: frame_passes.h), then while the window is
// minimised, or in the world and not the active window, the background
// update (up to 30 passes of 33 ms).
void frame_draw_main();
// The main thread's news of the main window, read by the render thread.
void note_main_window_minimized(bool minimized);
void note_main_window_active(bool active);
void frame_stop();

// State 16 of the chat client, every 100 ms.
void run_chat_client_frame();

// The render thread's values: in-world frames since the world start, and
// since the process started with the world steps they ran.
uint32_t frames_in_world();
struct world_frame_counts {
  uint32_t frames;
  uint64_t steps;
};
world_frame_counts world_frame_totals();
// Where the chat client's area report goes (the server session, channel 6).
extern void (*report_area_job)(const uint8_t job[6]);
