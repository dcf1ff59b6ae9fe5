// What the client draws without loading it from the world, made once on
// the render thread at start-up: the identity bones, globe, sky dome, sea
// disc, sun, moon, star field, the two editing gizmos, the shared quad
// index buffer, the media screen and the square marker. The builders are
// plain CPU code; create_startup_resources puts their output on the GPU.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render/render_ops.h"

struct indexed_geometry {
  std::vector<static_vertex> vertices;
  std::vector<uint32_t> indices;
};

// rings x columns vertices (the last column repeats the first), polar angle
// from 0 at +y to pi, 6 indices per cell.
indexed_geometry build_uv_sphere(float radius, uint32_t rings, uint32_t columns);
// 17 x 25 vertices of radius 1,000,000, grey from the horizon up.
indexed_geometry build_sky_dome();
// The sky's grey at a polar angle: round((1 - |cos polar|) x 127) + 128.
uint8_t sky_grey(float polar);
// 24 sectors, each its triangle on both faces: 144 vertices.
std::vector<static_vertex> build_sea_disc();
// A square of side in the x-y plane, two triangles.
std::vector<static_vertex> build_square(float side);
// The double-sided rectangle of half sizes (12 vertices).
std::vector<static_vertex> build_panel(float half_width, float half_height);
// 6 indices per quad for 4096 quads.
std::vector<uint32_t> build_quad_indices();
std::vector<uint32_t> build_move_gizmo_indices();
std::vector<uint32_t> build_rotation_gizmo_indices();
// A star's colour (R low, alpha 255) from its brightness and colour value.
uint32_t star_colour(uint8_t brightness, uint8_t colour);
// Six vertices per whole 6-byte record of the catalogue.
std::vector<static_vertex> build_star_field(std::span<const uint8_t> catalogue);

struct sea_layer_record {
  float scale;
  int32_t repeat;
  float fade, strength, exponent;
};

struct startup_resources {
  uint64_t identity_bones = 0;
  uint64_t globe_vertices = 0, globe_indices = 0, globe_textures[2] = {};
  uint64_t sky_vertices = 0, sky_indices = 0, sky_texture = 0;
  uint64_t sea_vertices = 0;
  sea_layer_record sea_layers[2][2] = {};
  uint64_t sun_vertices = 0, sun_texture = 0;
  uint64_t moon_vertices = 0, moon_indices = 0, moon_texture = 0;
  uint64_t star_vertices = 0, star_texture = 0;
  uint32_t star_vertex_count = 0;
  uint64_t move_gizmo_vertices = 0, move_gizmo_indices = 0;
  uint64_t rotation_gizmo_vertices = 0, rotation_gizmo_indices = 0;
  uint64_t quad_indices = 0;
  uint64_t media_screen = 0;
  uint64_t marker_vertices = 0, marker_texture = 0;
};

inline constexpr uint32_t IDENTITY_BONE_COUNT = 159;

// Render thread. Items already made (handle not 0) are kept. An embedded
// picture that does not decode stops the process: it is part of the build.
// avatar_models, when given, makes the built-in avatar bodies at their
// place in the sequence (after the quad indices); the client world owns
// them.
void create_startup_resources(startup_resources& r, void (*avatar_models)() = nullptr);
void release_startup_resources(startup_resources& r);
