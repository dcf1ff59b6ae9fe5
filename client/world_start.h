// The world (re)start and the client core's side of every frame: the frame
// callbacks the renderer runs (the null renderer without a window system)
// and the chat client's world step on its 100-ms timer.
#pragma once

#include <cstdint>

#include "client/null_renderer.h"

// The once-per-process steps, then the steps of every (re)start in order,
// for the parts of the world that exist: the view radius from the settings,
// the area-interest tables, the world command queues drained, the pending
// container animations and uploads dropped; the chat client's area report
// armed.
void start_world();

void frame_start();
void frame_update();
void frame_draw_shadows();
void frame_draw_main();
void frame_stop();
const frame_callbacks& client_frame_callbacks();

// State 16 of the chat client, every 100 ms.
void run_chat_client_frame();

// The render thread's values.
uint32_t frames_in_world();
// Where the chat client's area report goes (the server session, channel 6).
extern void (*report_area_job)(const uint8_t job[6]);
