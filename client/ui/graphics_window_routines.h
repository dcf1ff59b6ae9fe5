// The Graphics window's (dialog 16) routines that show the settings: the
// refresh of its controls from the client settings and the preselection
// of the viewing-distance list. They run inside the window's handler, on
// the main thread; the window builds the controls and calls
// init_graphics_number_fields before the first refresh.
//
// Our renderer is GL; the "Direct3D 12 back end" of these controls is the
// ray-traced mode. With graphics_use_d3d12 the window has the HDR controls
// (850, 852) and no antialiasing choice (954); without it the reverse.
#pragma once

#include <array>
#include <cstdint>

#include "client/ui/number_field.h"

inline constexpr int32_t GRAPHICS_DIALOG = 16;

// The Graphics window's controls.
namespace graphics_control {
enum : int32_t {
  unlimited_frames = 110,   // checkbox, checked = no vertical sync
  view_distance = 210,      // combo with a number field, items view_distance_steps
  max_lights = 310,         // edit with a number field
  max_particles = 330,      // edit with a number field
  particle_distance = 341,  // edit with a number field
  hdr_monitor = 850,        // checkbox, only with the ray-traced mode
  hdr_brightness = 852,     // edit with a number field, only with the ray-traced mode
  mirrors = 900,            // checkbox "Mirors (DirectX 12 DXR)   (after restart)"
  pbr_reflections = 920,
  shadows = 952,
  antialiasing = 954,  // combo, only without the ray-traced mode
  media_streams = 955,
  gpu_decoding = 956,
  defragment_cache = 960,
  texture_resolution = 13001,  // combo, 13 items "2^e x 2^e"
  reset_defaults = 14000,
};
}  // namespace graphics_control

// The items of combo 210 in order, metres; shown "%4d ".
inline constexpr std::array<int16_t, 9> view_distance_steps = {64,  96,  128, 192, 256,
                                                               384, 512, 768, 1024};

// The Graphics window's byte of the settings record: 1 when frames are
// presented in step with the display (checkbox 110 shows its inverse).
inline constexpr uint32_t vsync_setting = 405;

// The ray-traced mode runs (the window's owner sets it when it starts the
// renderer; this program starts the GL device, so it stays false).
extern bool graphics_use_d3d12;

// The number fields of controls 210, 310, 330, 341 and 852.
struct graphics_number_fields {
  number_field view_distance, max_lights, max_particles, particle_distance, hdr_brightness;
};
extern graphics_number_fields graphics_fields;
// The fields' ids and ranges, as the window's creation sets them up.
void init_graphics_number_fields();

// Every control of the window from the current settings.
void refresh_graphics_window();
// Selects the item of combo 210 that is the smallest step not below the
// stored viewing distance; nothing outside 64..1024.
void select_view_distance_item();
