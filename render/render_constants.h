// The frame and draw constants as the programs' std140 uniform blocks 0
// and 1 lay them out; matrices stored transposed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/render_ops.h"

struct frame_constants {
  float view_matrix[16];
  float projection_matrix[16];
  float shadow_matrix[16];
  float eye_position[3];
  float fog_inv_range;
  float fog_color[3];
  float fog_start;
  float camera_offset[3];
  float fog_inv_exponent;
  float filler1;
  int32_t test_indexing;
  int32_t nb_of_shadow_maps;
  int32_t indexes_supported;
  float ambient_light_color[3];
  float filler3;
  float sun_light_color[3];
  float filler2;
  float to_sun[3];
  int32_t nb_lights;
  light_record lights[128];
};
inline constexpr uint32_t FRAME_CONSTANTS_HEAD = 304;
static_assert(sizeof(frame_constants) == 6448 && offsetof(frame_constants, eye_position) == 192 &&
              offsetof(frame_constants, test_indexing) == 244 &&
              offsetof(frame_constants, ambient_light_color) == 256 &&
              offsetof(frame_constants, nb_lights) == 300 &&
              offsetof(frame_constants, lights) == FRAME_CONSTANTS_HEAD);

struct draw_constants {
  float world_matrix[16];
  float material_color[4];
  float emissive_light_color[3];
  float in_metallic;
  float fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v;
  float tclock;
  float in_smooth;
  int32_t is_ambiantlight_on;
  int32_t is_sunlight_on;
  int32_t is_ambiant_downwards;
  int32_t disable_ambiant_sun_underground;
  float ddummy1, ddummy2, ddummy3;
  float parallax_factor;
  float perlin_amplitude;
  float translucid;
  int32_t has_bump_texture;
  int32_t has_mro_texture;
  float object_id[4];
};
static_assert(sizeof(draw_constants) == 192 && offsetof(draw_constants, material_color) == 64 &&
              offsetof(draw_constants, tclock) == 120 &&
              offsetof(draw_constants, is_ambiantlight_on) == 128 &&
              offsetof(draw_constants, perlin_amplitude) == 160 &&
              offsetof(draw_constants, object_id) == 176);

inline constexpr uint32_t BONES_MAX = 192;
inline constexpr uint32_t BONE_BLOCK_SIZE = BONES_MAX * 64;

// The time effect's clock value for a frame tick (a triangle wave of
// period 2^26 ms).
float time_effect_clock(uint32_t tick, float scale);
