// The two vertex formats the CPU side and the GPU programs share.
#pragma once

#include <cstddef>
#include <cstdint>

// GPU layout: position, normal, tangent, colour RGBA8, texture pair.
struct static_vertex {
  float position[3];
  float normal[3];
  float tangent[3];
  uint32_t color;
  float texture[2];
};
static_assert(sizeof(static_vertex) == 48 && offsetof(static_vertex, color) == 36 &&
              offsetof(static_vertex, texture) == 40);

// GPU layout: position, normal, tangent, texture pair, four bones, weights.
struct skinned_vertex {
  float position[3];
  float normal[3];
  float tangent[3];
  float texture[2];
  uint8_t bones[4];
  float weights[4];
};
static_assert(sizeof(skinned_vertex) == 64 && offsetof(skinned_vertex, texture) == 36 &&
              offsetof(skinned_vertex, bones) == 44 && offsetof(skinned_vertex, weights) == 48);
