// The world-update frame callback and the background update.
#include "client/world/world_frame.h"

#include "render/render.h"

std::atomic<bool> people_refresh_asked{false};

namespace {

void run_hook(world_frame_state& s, world_step step) {
  if (s.hooks.step[step]) s.hooks.step[step](s);
}

void skip_area(area_command&) {}
void skip_object(object_command&) {}

// The drains read the tick through a plain function pointer: the hook's.
uint32_t (*drain_tick)() = nullptr;
uint32_t read_drain_tick() { return drain_tick ? drain_tick() : 0; }

void drain_commands(world_frame_state& s, world_step step) {
  drain_tick = s.hooks.tick;
  if (step == STEP_AREA_COMMANDS) {
    process_area_commands(s.hooks.apply_area_command ? s.hooks.apply_area_command : skip_area,
                          read_drain_tick, s.frame_time, s.queue_budget);
  } else {
    process_object_commands(
        s.hooks.apply_object_command ? s.hooks.apply_object_command : skip_object, read_drain_tick,
        s.frame_time, s.queue_budget);
    (void)process_world_jobs(s.hooks.handle_world_job);
  }
}

void refresh_window_each_second(world_frame_state& s) {
  if (s.frame_time - s.last_people_refresh < 1000 || !people_refresh_asked.exchange(false)) return;
  s.last_people_refresh = s.frame_time;
  if (s.hooks.refresh_window) s.hooks.refresh_window();
}

void run_in_world_step(world_frame_state& s, world_step step) {
  switch (step) {
    case STEP_COUNT_FRAME:
      if (count_in_world_frame(s.frames) && s.hooks.reset_unconfirmed_starts) {
        s.hooks.reset_unconfirmed_starts();
      }
      break;
    case STEP_RENDER_RESOURCES:
      render_frame_resource_step();
      break;
    case STEP_CLOSE_VIEW:
      if (s.pending_close_view != s.close_view) apply_close_view_flag(s);
      break;
    case STEP_TAKE_MOUSE_EVENT: {
      mouse_event e{};
      if (s.hooks.take_mouse) s.hooks.take_mouse(e);
      s.frame_mouse = e;
      break;
    }
    case STEP_MOUSE:
      if (s.hooks.mouse_step) s.hooks.mouse_step(s.frame_mouse);
      break;
    case STEP_FLAGGED_WORLD_STEP:
      if (s.hooks.wake_webcam_preview) s.hooks.wake_webcam_preview();
      break;
    case STEP_ADVANCE_DRAW_LIST:
      advance_draw_list(s.draw_lists);
      break;
    case STEP_AREA_COMMANDS:
    case STEP_OBJECT_COMMANDS:
      drain_commands(s, step);
      break;
    case STEP_FRAME_TIME_AVERAGE:
      update_frame_time_average(s.average, s.frame_time);
      break;
    case STEP_REFRESH_WINDOW:
      refresh_window_each_second(s);
      break;
    default:
      break;
  }
  run_hook(s, step);
  ++s.steps_run;
}

}  // namespace

void apply_close_view_flag(world_frame_state& s) {
  s.close_view = s.pending_close_view;
  if (s.close_view) {
    render_set_depth_range(0.625f, 10240.0f);
  } else {
    render_set_depth_range(62.5f, 1024000.0f);
  }
}

void run_world_update_frame(world_frame_state& s) {
  if (s.hooks.tick) s.frame_time = s.hooks.tick();
  if (s.state == FRAME_STATE_WORLD_START) {
    if (s.hooks.world_start) s.hooks.world_start(s);
    s.state = FRAME_STATE_WORLD_STARTED;
  }
  if (s.state == FRAME_STATE_ENTERING) {
    s.state = FRAME_STATE_IN_WORLD;
  } else if (s.state == FRAME_STATE_LEAVING) {
    s.state = FRAME_STATE_LEFT;
  }
  if (s.state != FRAME_STATE_IN_WORLD) {
    if (s.pending_close_view) {
      s.pending_close_view = false;
      apply_close_view_flag(s);  // now the far range
    }
    render_set_shadow_level(0);
    vector3 eye;
    quaternion orientation;
    orbit_idle_camera(s.camera, s.frame_time, eye, orientation);
    render_set_camera(eye, orientation, {0, 0, 0});
    rt_frame_record none{};
    none.draw_list = NO_DRAW_LIST;
    render_set_rt_frame_record(none);
    return;
  }
  for (int step = 0; step < WORLD_STEP_COUNT; ++step) run_in_world_step(s, world_step(step));
}

void finish_frame(world_frame_state& s) {
  s.queue_budget = next_queue_budget(s.frame_time, s.previous_frame_time);
  s.previous_frame_time = s.frame_time;
}

int run_background_update(world_frame_state& s, bool (*keep_going)()) {
  int passes = 0;
  for (; passes < 30 && keep_going(); ++passes) {
    s.queue_budget = 1000;
    if (s.hooks.sleep_ms) s.hooks.sleep_ms(33);
    if (s.state != FRAME_STATE_IN_WORLD) continue;
    if (s.hooks.tick) s.frame_time = s.hooks.tick();
    if (s.hooks.mix_object_sounds) s.hooks.mix_object_sounds(s.frame_time);
    for (world_step step : {STEP_AREA_COMMANDS, STEP_OBJECT_COMMANDS, STEP_WORLD_CLOCK,
                            STEP_AVATAR_TABLE, STEP_AVATAR_MOVEMENT, STEP_VEHICLE, STEP_OWN_MOVES,
                            STEP_AVATARS, STEP_CAMERA_PLACEMENT}) {
      run_in_world_step(s, step);
    }
    if (s.hooks.background_avatars_and_particles) s.hooks.background_avatars_and_particles(s);
  }
  return passes;
}
