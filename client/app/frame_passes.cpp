// The full client's world passes of a frame (frame_passes.h).
#include "client/app/frame_passes.h"

#include "client/world/camera_placement.h"
#include "client/world/clouds.h"
#include "client/world/object_motion.h"
#include "client/world/particle_pass.h"
#include "client/world/sky_step.h"
#include "client/world/texture_detail.h"
#include "client/world/transparent_list.h"
#include "client/world/world_frame.h"
#include "platform/clock.h"
#include "render/render.h"

namespace {

uint32_t passes_tick = 0;  // render thread

}  // namespace

uint32_t frame_passes_tick() { return passes_tick; }

void start_frame_layers() { start_cloud_layers(); }

void release_frame_layers() {
  release_cloud_layers();
  release_transparent_resources();
}

void run_frame_world_passes(int state, uint32_t frame_tick, uint32_t frame_counter) {
  if (state != FRAME_STATE_IN_WORLD && state != FRAME_STATE_LEAVING) return;
  passes_tick = frame_tick;
  // The clouds are drawn over the sky without the shadow lookup.
  const matrix4 no_shadow{};
  render_set_projection(no_shadow);
  cloud_frame_inputs clouds;
  clouds.sky = &current_sky_state();
  clouds.viewpoint = current_sky_viewpoint();
  clouds.server_clock = current_server_clock();
  clouds.local_file_time = clock_read_stamp();
  clouds.frame_tick = frame_tick;
  clouds.light_factor = &sky_light_factor();
  update_clouds(clouds);
  begin_transparent_list();
  render_set_projection(current_shadow_view().matrix);
  run_particle_pass(1);
  draw_transparent_list();
  refresh_texture_detail(frame_counter % 64, camera_placement().eye);
  run_fetch_refresh();
}

void run_background_particle_pass(uint32_t frame_tick) {
  passes_tick = frame_tick;
  run_particle_pass(0);
}

void reset_frame_world(uint32_t frame_tick) {
  passes_tick = frame_tick;
  reset_sky_step();
  mark_all_emitters_for_release();
  run_particle_pass(0);
}
