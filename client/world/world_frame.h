// The world-update frame callback of the render thread: the one place the
// client world changes. Outside the world it keeps the idle camera turning;
// in the world it runs the 21 steps below in this order. Steps whose
// subsystems live elsewhere are called through world_frame_hooks (a null
// hook is skipped), so that each lands here as it is built.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/world/command_queues.h"
#include "client/world/frame_steps.h"

// Client states the frame reads and moves.
inline constexpr int FRAME_STATE_WORLD_START = 7;
inline constexpr int FRAME_STATE_WORLD_STARTED = 8;
inline constexpr int FRAME_STATE_ENTERING = 15;
inline constexpr int FRAME_STATE_IN_WORLD = 16;
inline constexpr int FRAME_STATE_LEAVING = 17;
inline constexpr int FRAME_STATE_LEFT = 18;

// The in-world steps, in their order.
enum world_step {
  STEP_COUNT_FRAME,            // the 1800th frame resets the unconfirmed starts
  STEP_RENDER_RESOURCES,       // render_frame_resource_step
  STEP_CLOSE_VIEW,             // when the pending close-view flag changed
  STEP_TAKE_MOUSE_EVENT,
  STEP_MOUSE,                  // the mouse step with that event
  STEP_FLAGGED_WORLD_STEP,     // wakes the webcam preview worker
  STEP_ADVANCE_DRAW_LIST,
  STEP_AREA_COMMANDS,
  STEP_OBJECT_COMMANDS,
  STEP_WORLD_CLOCK,
  STEP_AVATAR_TABLE,
  STEP_AVATAR_MOVEMENT,
  STEP_VEHICLE,
  STEP_OWN_MOVES,
  STEP_AVATARS,
  STEP_REFRESH_TRACKED,
  STEP_CAMERA_PLACEMENT,
  STEP_REBASE_TRACKED,
  STEP_FRAME_TIME_AVERAGE,
  STEP_REFRESH_WINDOW,
  STEP_SKY_AND_SHADOW,
  WORLD_STEP_COUNT,
};
static_assert(WORLD_STEP_COUNT == 21);

struct world_frame_state;

struct world_frame_hooks {
  void (*world_start)(world_frame_state&) = nullptr;
  void (*reset_unconfirmed_starts)() = nullptr;  // and save the settings
  // The oldest mouse record of the input's queue, or the last position
  // with the held buttons; null: none.
  void (*take_mouse)(mouse_event& out) = nullptr;
  void (*mouse_step)(const mouse_event&) = nullptr;
  void (*wake_webcam_preview)() = nullptr;
  void (*apply_area_command)(area_command&) = nullptr;
  void (*apply_object_command)(object_command&) = nullptr;
  // The server's jobs for the world and the windows, taken after the
  // object commands; null releases them unhandled.
  void (*handle_world_job)(world_job&) = nullptr;
  // The steps of other subsystems, by world_step (counting, resources,
  // close view, mouse, draw list, commands and average are this file's).
  void (*step[WORLD_STEP_COUNT])(world_frame_state&) = {};
  void (*refresh_window)() = nullptr;  // posts code 200 to the People window
  uint32_t (*tick)() = nullptr;        // the millisecond tick count
  void (*sleep_ms)(uint32_t) = nullptr;
  void (*mix_object_sounds)(uint32_t now) = nullptr;
  void (*background_avatars_and_particles)(world_frame_state&) = nullptr;
};

// Raised by the People window (main thread) when it wants a refresh; the
// frame takes it at most once a second.
extern std::atomic<bool> people_refresh_asked;

struct world_frame_state {
  int state = 0;
  uint32_t frame_time = 0;
  uint32_t previous_frame_time = 0;
  uint32_t queue_budget = 0;
  bool pending_close_view = false;
  bool close_view = false;
  int shadow_setting = 0;
  uint32_t last_people_refresh = 0;
  mouse_event frame_mouse{};  // the event the frame's mouse step takes
  draw_list_ring draw_lists;
  frame_time_average average;
  in_world_frame_counter frames;
  uint64_t steps_run = 0;  // in-world steps, background passes included
  idle_camera camera;
  world_frame_hooks hooks;
};

// Copies the pending close-view flag and sets the depth range: 0.625 to
// 10240 mm close, else 62.5 to 1024000 mm.
void apply_close_view_flag(world_frame_state& s);
// The frame callback: state moves, then the idle camera or the 21 steps.
void run_world_update_frame(world_frame_state& s);
// After the frame's drawing: the main draw sets the budget for the next
// frame to half of this one's.
void finish_frame(world_frame_state& s);
// While keep_going() (minimised, or in the world and inactive): up to 30
// passes, each after a 33 ms sleep, with a 1000 ms budget, running the
// command, clock, avatar and camera steps without drawing. Returns the
// passes run.
int run_background_update(world_frame_state& s, bool (*keep_going)());
