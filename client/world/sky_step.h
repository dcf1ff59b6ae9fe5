// The sky and shadow step of the world update (STEP_SKY_AND_SHADOW): the
// sky settings taken from the renderer's blended environment, the light
// factor moved toward the clouds' target, the frame's sky_state from the
// camera's viewpoint, the automatic weather once a second, then the shadow
// level, the shadow view and its matrix handed to the renderer.
//
// Render thread only. What belongs to the client core, the domain and the
// renderer comes through sky_step_hooks; a null hook reads as its default.
#pragma once

#include <cstdint>

#include "core/time.h"
#include "scene/shadow_view.h"
#include "scene/sky.h"

struct environment_record;
struct world_frame_state;

// The domain's choice of hour: a preset hour (0: follow the clock), or
// fixed fractions of a day while fixed_time is set.
struct sky_time_choice {
  uint8_t preset_hour = 0;
  uint8_t preset_minute = 0;
  uint8_t fixed_time = 0;
  float fixed_time_of_day = 0;
  float fixed_sun_time = 0;
};

struct sky_step_hooks {
  // The renderer's blended environment record; null or false: the
  // built-in sky (default_sky_settings).
  bool (*read_environment)(environment_record& out) = nullptr;
  void (*read_time_choice)(sky_time_choice& out) = nullptr;  // null: the clock
  uint32_t (*option_flags)() = nullptr;                      // the client option bits; null: 0
  uint8_t (*option_byte_31)() = nullptr;                     // null: 0
  uint16_t (*sky_option_word)() = nullptr;                   // the renderer's; null: 0
  bool (*domain_underground)() = nullptr;  // the current domain's flag; null: false
  bool (*clouds_enabled)() = nullptr;      // null: true
  // The user's shadow setting; null: the frame state's shadow_setting.
  int (*shadow_setting)() = nullptr;
  // The client's running state; null: the frame is in the world.
  bool (*running)(const world_frame_state&) = nullptr;
  void (*utc_now)(date_time_record& out) = nullptr;  // null: get_utc_date_time
};
void set_sky_step_hooks(const sky_step_hooks& hooks);

// The frame step.
void sky_and_shadow_step(world_frame_state& frame);
// The world start: light factor 1, the shadow centre at 0, the weather's
// second and pair forgotten.
void reset_sky_step();

// The sky loader's part: the settings from an environment record (the six
// colour triples ambient, sun, moon, sky 1 to 3; the vector colour 4; the
// byte value the cloud cover) and the time choice. Values that are not
// finite read as 0.
void sky_settings_from_environment(const environment_record& record, const sky_time_choice& time,
                                   sky_settings& out);
// The time choice into the settings (fractions brought into [0, 1]).
void apply_sky_time_choice(const sky_time_choice& time, sky_settings& out);
// The colours of the built-in sky.
sky_settings default_sky_settings();

const sky_state& current_sky_state();
const sky_viewpoint& current_sky_viewpoint();
// The clouds set its target (cloud_frame_inputs), this step moves it.
light_factor_state& sky_light_factor();
const shadow_view_state& current_shadow_view();
