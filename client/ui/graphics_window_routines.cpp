// The Graphics window's refresh.
#include "client/ui/graphics_window_routines.h"

#include <cstdio>
#include <cstring>

#include "client/app/client_settings.h"
#include "gui/controls.h"
#include "render/render_ops.h"

bool graphics_use_d3d12 = false;
graphics_number_fields graphics_fields;

void init_graphics_number_fields() {
  graphics_fields.view_distance = {graphics_control::view_distance, 64, 1024, 0, 0};
  graphics_fields.max_lights = {graphics_control::max_lights, 0, 512, 0, 0};
  graphics_fields.max_particles = {graphics_control::max_particles, 0, 999999, 0, 0};
  graphics_fields.particle_distance = {graphics_control::particle_distance, 0, 1024, 0, 0};
  graphics_fields.hdr_brightness = {graphics_control::hdr_brightness, 1.0, 4.0, 1, 0};
}

void select_view_distance_item() {
  const uint32_t v = setting_u32(client_setting::max_view_distance);
  if (v < 64 || v > 1024) return;
  int32_t i = 0;
  while (i < 8 && uint32_t(view_distance_steps[size_t(i)]) < v) ++i;
  select_item(i + 1, true, graphics_control::view_distance);
}

namespace {

constexpr int32_t texture_levels = 13;  // exponents 0 .. 12

void show_texture_resolution() {
  const int32_t e = int32_t(setting_u32(client_setting::max_texture_level));
  if (e < 0 || e >= texture_levels) return;
  const int32_t item = e + 1;
  select_item(item, true, graphics_control::texture_resolution);
  char text[64];
  item_attributes attributes;
  get_item_string(item, text, sizeof text, attributes, graphics_control::texture_resolution);
  set_edit_text_cstr(text, graphics_control::texture_resolution);
  // The caret after the last character: position length + 1 is the one
  // past the text (one more would be outside the field).
  set_cursor_x(int32_t(std::strlen(text)) + 1, graphics_control::texture_resolution);
}

void check_from(uint32_t offset, int32_t id) { set_checked(setting_byte(offset) != 0, id); }

}  // namespace

void refresh_graphics_window() {
  set_checked(setting_byte(vsync_setting) == 0, graphics_control::unlimited_frames);
  number_field_set(graphics_fields.view_distance,
                   float(setting_u32(client_setting::max_view_distance)));
  select_view_distance_item();
  number_field_set(graphics_fields.max_lights,
                   float(int32_t(setting_u32(client_setting::max_lights))));
  number_field_set(graphics_fields.max_particles,
                   float(int32_t(setting_u32(client_setting::max_particles))));
  number_field_set(graphics_fields.particle_distance,
                   float(setting_u32(client_setting::max_particle_distance)));
  show_texture_resolution();
  if (graphics_use_d3d12) {
    check_from(client_setting::hdr_monitor, graphics_control::hdr_monitor);
    number_field_set(graphics_fields.hdr_brightness, setting_float(client_setting::hdr_brightness));
  } else {
    char text[4];
    std::snprintf(text, sizeof text, "%dx", int(render_get_msaa_samples()));
    set_edit_text_cstr(text, graphics_control::antialiasing);
  }
  check_from(client_setting::use_dxr_mirrors, graphics_control::mirrors);
  check_from(client_setting::shadows, graphics_control::shadows);
  check_from(client_setting::pbr_reflections, graphics_control::pbr_reflections);
  check_from(client_setting::media_streams, graphics_control::media_streams);
  check_from(client_setting::gpu_stream_decoding, graphics_control::gpu_decoding);
  check_from(client_setting::defragment_at_start, graphics_control::defragment_cache);
}
