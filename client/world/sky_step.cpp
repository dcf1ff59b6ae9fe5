// The world update's sky and shadow step.
#include "client/world/sky_step.h"

#include <cmath>
#include <cstring>

#include "client/world/camera_placement.h"
#include "client/world/clouds.h"
#include "client/world/world_frame.h"
#include "render/environment.h"
#include "render/render.h"

namespace {

// Render thread: the step's state for the world session.
struct sky_step_record {
  sky_step_hooks hooks;
  sky_settings settings = default_sky_settings();
  sky_state state{};
  sky_viewpoint viewpoint{};
  light_factor_state light_factor;
  shadow_view_state shadow{};
  int32_t last_second = -1;
};

sky_step_record& step_record() {
  static sky_step_record r;
  return r;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

void copy_colour(const float* from, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = finite_or_zero(from[i]);
}

sky_viewpoint viewpoint_of_camera() {
  sky_viewpoint v{};
  world_position eye;
  if (!camera_reference_point(eye)) return v;
  v.position = {eye.x, eye.y, eye.z};
  v.area_x = eye.area_x;
  v.area_z = eye.area_z;
  v.level = eye.level;
  return v;
}

// The sky loader's part: settings, the clouds' switch and the domain's
// cloud byte.
void load_sky_settings(sky_step_record& r, uint8_t& fixed_time) {
  const sky_step_hooks& h = r.hooks;
  sky_time_choice time{};
  if (h.read_time_choice) h.read_time_choice(time);
  environment_record record;
  cloud_manager& c = clouds();
  if (h.read_environment && h.read_environment(record)) {
    sky_settings_from_environment(record, time, r.settings);
    c.setting = record.bytes[1];
  } else {
    r.settings = default_sky_settings();
    apply_sky_time_choice(time, r.settings);
    c.setting = 0;
  }
  c.enabled = !h.clouds_enabled || h.clouds_enabled() ? 1 : 0;
  fixed_time = time.fixed_time ? 1 : 0;
}

void update_sky(sky_step_record& r) {
  const sky_step_hooks& h = r.hooks;
  sky_inputs in{};
  load_sky_settings(r, in.fixed_time);
  step_light_factor(r.light_factor);
  if (h.utc_now) {
    h.utc_now(in.utc);
  } else {
    get_utc_date_time(in.utc);
  }
  in.option_flags = h.option_flags ? h.option_flags() : 0;
  in.option_byte_31 = h.option_byte_31 ? h.option_byte_31() : 0;
  in.sky_option_word = h.sky_option_word ? h.sky_option_word() : 0;
  in.domain_underground = h.domain_underground && h.domain_underground() ? 1 : 0;
  r.viewpoint = viewpoint_of_camera();
  compute_sky_state(r.settings, in, r.viewpoint, r.light_factor.current, r.state);

  if (r.state.date_time.second == r.last_second) return;
  r.last_second = r.state.date_time.second;
  int32_t levels[2];
  automatic_cloud_levels(r.state.day_number, r.state, levels);
  cloud_manager& c = clouds();
  if (levels[0] == c.automatic_levels[0] && levels[1] == c.automatic_levels[1]) return;
  c.automatic_levels[0] = levels[0];
  c.automatic_levels[1] = levels[1];
  if (c.enabled) c.slow_transition = 1;
}

}  // namespace

void apply_sky_time_choice(const sky_time_choice& time, sky_settings& out) {
  out.preset_hour = time.preset_hour;
  out.preset_minute = time.preset_minute;
  out.fixed_time_of_day = wrap_unit(finite_or_zero(time.fixed_time_of_day));
  out.fixed_sun_time = wrap_unit(finite_or_zero(time.fixed_sun_time));
}

void sky_settings_from_environment(const environment_record& record, const sky_time_choice& time,
                                   sky_settings& out) {
  const float* b = record.blended;
  copy_colour(b + 0, out.ambient);
  copy_colour(b + 3, out.sun_light);
  copy_colour(b + 6, out.moon_light);
  for (int i = 0; i < 3; ++i) copy_colour(b + 9 + 3 * i, out.sky_colour[i]);
  copy_colour(b + 18, out.colour4);
  out.cloud_cover = finite_or_zero(b[21]);
  apply_sky_time_choice(time, out);
}

sky_settings default_sky_settings() {
  sky_settings s;
  const float ambient[3] = {0.45f, 0.45f, 0.5f}, sun[3] = {1.0f, 0.96f, 0.88f},
              moon[3] = {0.45f, 0.5f, 0.65f},
              sky[3][3] = {{0.42f, 0.6f, 0.88f}, {0.92f, 0.92f, 0.95f}, {0.82f, 0.83f, 0.87f}},
              horizon[3] = {0.72f, 0.8f, 0.9f};
  std::memcpy(s.ambient, ambient, sizeof ambient);
  std::memcpy(s.sun_light, sun, sizeof sun);
  std::memcpy(s.moon_light, moon, sizeof moon);
  std::memcpy(s.sky_colour, sky, sizeof sky);
  std::memcpy(s.colour4, horizon, sizeof horizon);
  return s;
}

void set_sky_step_hooks(const sky_step_hooks& hooks) { step_record().hooks = hooks; }

void sky_and_shadow_step(world_frame_state& frame) {
  sky_step_record& r = step_record();
  bool running = r.hooks.running ? r.hooks.running(frame) : frame.state == FRAME_STATE_IN_WORLD;
  if (!running) {
    render_set_shadow_level(0);
    return;
  }
  update_sky(r);
  render_set_shadow_level(r.hooks.shadow_setting ? r.hooks.shadow_setting() : frame.shadow_setting);
  const camera_placement_state& camera = camera_placement();
  const vector3 eye{camera.eye.x, camera.eye.y, camera.eye.z};
  update_shadow_view(r.state, camera.back_off, eye, r.shadow);
  render_set_projection(r.shadow.matrix);
}

void reset_sky_step() {
  sky_step_record& r = step_record();
  r.settings = default_sky_settings();
  r.state = {};
  r.viewpoint = {};
  r.light_factor = {};
  r.shadow = {};
  r.last_second = -1;
  clouds().automatic_levels[0] = clouds().automatic_levels[1] = 0;
}

const sky_state& current_sky_state() { return step_record().state; }
const sky_viewpoint& current_sky_viewpoint() { return step_record().viewpoint; }
light_factor_state& sky_light_factor() { return step_record().light_factor; }
const shadow_view_state& current_shadow_view() { return step_record().shadow; }
